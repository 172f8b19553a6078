// Measurements: zivudurod.Calibration, zivudurod.roi_stats and
// Recording.roi_series, on the library's regions, statistics and
// calibrations.
#include "common.h"

#include <pybind11/stl.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <utility>

namespace zvpy {
namespace {

// The statistics' columns, as the tool names them, without frame/timestamp/region.
std::vector<std::string> statColumns(bool above, bool calibrated) {
    std::vector<std::string> cols;
    for (const std::string& c : zd::statsColumns(above, calibrated))
        if (c != "frame" && c != "timestamp" && c != "region") cols.push_back(c);
    return cols;
}

double statValue(const zd::Stats& s, const std::string& c) {
    if (c == "count") return double(s.count);
    if (c == "min") return s.min;
    if (c == "max") return s.max;
    if (c == "mean") return s.mean;
    if (c == "sd") return s.sd;
    if (c == "median") return s.median;
    if (c == "hot_x") return s.hotX;
    if (c == "hot_y") return s.hotY;
    if (c == "cold_x") return s.coldX;
    if (c == "cold_y") return s.coldY;
    if (c == "above_count") return double(s.aboveCount);
    if (c == "above_fraction") return s.aboveFraction;
    if (c == "min_c") return s.minC;
    if (c == "max_c") return s.maxC;
    if (c == "mean_c") return s.meanC;
    if (c == "sd_c") return s.sdC;
    if (c == "median_c") return s.medianC;
    return std::numeric_limits<double>::quiet_NaN();
}

bool integerColumn(const std::string& c) {
    return c == "count" || c == "min" || c == "max" || c == "hot_x" || c == "hot_y" || c == "cold_x" ||
           c == "cold_y" || c == "above_count";
}

// A calibration argument: None, a Calibration, or its text / JSON file path.
std::optional<zd::Calibration> calibrationArg(py::handle arg) {
    if (arg.is_none()) return std::nullopt;
    if (py::isinstance<zd::Calibration>(arg)) return arg.cast<zd::Calibration>();
    if (py::isinstance<py::str>(arg)) {
        return zd::loadCalibration(arg.cast<std::string>());
    }
    throw py::type_error(std::string("calibration must be a zivudurod.Calibration, its text or None, not ") +
                         Py_TYPE(arg.ptr())->tp_name);
}

py::array_t<std::uint16_t, py::array::c_style> frameArray(py::handle values) {
    if (!py::isinstance<py::array>(values))
        throw py::type_error(std::string("values must be a numpy.ndarray, not ") + Py_TYPE(values.ptr())->tp_name);
    const py::dtype dt = py::reinterpret_borrow<py::array>(values).dtype();
    if (dt.kind() != 'u' || dt.itemsize() != 2)
        throw py::type_error("values must have dtype uint16, not " + py::str(static_cast<const py::handle&>(dt)).cast<std::string>());
    auto a = py::array_t<std::uint16_t, py::array::c_style>::ensure(values);
    if (!a) throw py::error_already_set();
    return a;
}

zd::MeasureOptions measureOptions(const std::optional<zd::Calibration>& cal, py::object above) {
    zd::MeasureOptions o;
    if (cal && cal->kind() != zd::CalibrationKind::raw) o.calibration = &*cal;
    if (!above.is_none()) o.above = above.cast<double>();
    return o;
}

py::dict statsDict(const zd::Stats& s, bool above, bool calibrated) {
    py::dict d;
    for (const std::string& c : statColumns(above, calibrated)) {
        if (integerColumn(c))
            d[c.c_str()] = py::int_(static_cast<long long>(statValue(s, c)));
        else
            d[c.c_str()] = statValue(s, c);
    }
    return d;
}

} // namespace

py::dict roiSeries(const SourcePtr& src, py::object regions, py::object calibration, py::object above,
                   py::object start, py::object stop, py::object step, int threads);

void bindMeasure(py::module_& m) {
    auto recording = py::reinterpret_borrow<py::class_<PyRecording, std::shared_ptr<PyRecording>>>(m.attr("Recording"));
    py::class_<zd::Calibration>(m, "Calibration", R"(Raw counts to degrees Celsius.

Made by Calibration.linear(gain, offset), Calibration.planck(R, B, F, O,
emissivity=1.0, reflected_c=20.0) or Calibration.parse(text) (option text
such as "linear:0.04,-273.15", or the path of a JSON calibration file). Values
that cannot convert become NaN, never a wrong temperature.)")
        .def_static("linear", &zd::Calibration::linear, py::arg("gain"), py::arg("offset"),
            "value = gain x raw + offset, in degrees Celsius.")
        .def_static("planck", [](double R, double B, double F, double O, double emissivity, double reflected) {
                zd::PlanckParameters p;
                p.R = R; p.B = B; p.F = F; p.O = O; p.emissivity = emissivity; p.reflectedC = reflected;
                return zd::Calibration::planck(p);
            }, py::arg("R"), py::arg("B"), py::arg("F"), py::arg("O"), py::arg("emissivity") = 1.0,
            py::arg("reflected_c") = 20.0,
            "The radiometric conversion with emissivity (0, 1] and reflected temperature in degrees Celsius.")
        .def_static("parse", [](py::object text) { return *calibrationArg(text); }, py::arg("text"),
            "From option text (raw, linear:G,O, planck:R,B,F,O[,E[,TR]]) or a JSON file's path.")
        .def("to_celsius", [](const zd::Calibration& c, py::object values) {
                auto a = frameArray(values);
                std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
                py::array_t<float> out(shape);
                const std::uint16_t* in = a.data();
                float* dst = out.mutable_data();
                const std::size_t n = std::size_t(a.size());
                {
                    py::gil_scoped_release nogil;
                    for (std::size_t i = 0; i < n; ++i) dst[i] = c(in[i]);
                }
                return out;
            }, py::arg("values"), "Raw uint16 values of any shape as float32 degrees Celsius (NaN where none).")
        .def("to_raw", &zd::Calibration::toRaw, py::arg("celsius"),
            "The raw value of a temperature (a float; NaN where there is none).")
        .def_property_readonly("kind", [](const zd::Calibration& c) {
                return c.kind() == zd::CalibrationKind::raw ? "raw" : c.kind() == zd::CalibrationKind::linear ? "linear" : "planck";
            })
        .def_property_readonly("text", &zd::Calibration::text, "Option text that parses back to this calibration.")
        .def("__repr__", [](const zd::Calibration& c) { return "<zivudurod.Calibration " + c.text() + ">"; });

    m.def("roi_stats", [](py::object values, const std::string& region, py::object calibration, py::object above) {
            const std::optional<zd::Calibration> cal = calibrationArg(calibration);
            const zd::MeasureOptions o = measureOptions(cal, above);
            const zd::Region r = zd::parseRegion(region);
            auto a = frameArray(values);
            if (a.ndim() != 2)
                throw py::value_error("values must be (height, width), not " + std::to_string(a.ndim()) + "-dimensional");
            const zd::ImageView view{a.data(), std::uint32_t(a.shape(1)), std::uint32_t(a.shape(0)), 0};
            zd::Stats s;
            {
                py::gil_scoped_release nogil;
                s = zd::measure(view, zd::RegionMask(r, view.width, view.height), o);
            }
            return statsDict(s, o.above.has_value(), o.calibration != nullptr);
        }, py::arg("values"), py::arg("region") = "frame", py::arg("calibration") = py::none(),
        py::arg("above") = py::none(),
        R"(Statistics of one region of a uint16 frame (height, width), as a dict.

``region`` is "spot:X,Y[,R]", "rect:X,Y,W,H", "ellipse:CX,CY,RX,RY",
"poly:X1,Y1,X2,Y2,..." or "frame", 0-based from the top-left. Keys: count,
min, max, mean, sd, median, hot_x, hot_y, cold_x, cold_y; with ``above`` also
above_count, above_fraction; with a calibration also min_c, max_c, mean_c,
sd_c, median_c. Malformed text raises ValueError naming it; a region with no
pixel in the frame IndexError.)");

    recording.def("roi_series", [](const PyRecording& r, py::object regions, py::object calibration, py::object above,
                                   py::object start, py::object stop, py::object step, int threads) {
            return roiSeries(r.get(), regions, calibration, above, start, stop, step, threads);
        }, py::arg("regions") = py::none(), py::arg("calibration") = py::none(), py::arg("above") = py::none(),
        py::arg("start") = 0, py::arg("stop") = py::none(), py::arg("step") = 1, py::arg("threads") = 0,
        R"(Each region's statistics over frames range(start, stop, step).

``regions`` is one region text or a list ("[NAME=]KIND:..."; default the
whole frame). Returns {name: {column: numpy array over the frames}} with the
columns of zivudurod.roi_stats plus ``index`` (from 0, as ``rec[index]``),
``frame`` (from 1, as the tool and viewer count) and ``timestamp``; statistics are float64, NaN for a frame that does not decode.
Frames are decoded and measured on ``threads`` threads (0: every core).)");
}

py::dict roiSeries(const SourcePtr& src, py::object regionArg, py::object calibration, py::object above,
                   py::object start, py::object stop, py::object step, int threads) {
    std::vector<std::string> texts;
    if (regionArg.is_none()) texts = {"frame"};
    else if (py::isinstance<py::str>(regionArg)) texts = {regionArg.cast<std::string>()};
    else texts = regionArg.cast<std::vector<std::string>>();
    const zd::RegionSet regionSet(zd::parseRegions(texts));
    const std::vector<zd::Region>& regions = regionSet.regions();
    const std::optional<zd::Calibration> cal = calibrationArg(calibration);
    const zd::MeasureOptions o = measureOptions(cal, above);
    const std::vector<std::string> cols = statColumns(o.above.has_value(), o.calibration != nullptr);

    const zd::Recording& rec = src->rec;
    py::ssize_t first = 0, last = 0, by = 0, count = 0;
    if (!py::slice(start, stop, step).compute(static_cast<py::ssize_t>(rec.frameCount()), &first, &last, &by, &count))
        throw py::error_already_set();
    const std::size_t n = std::size_t(count), nr = regions.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<zd::Stats> stats(n * nr);
    std::vector<char> decoded(n, 0);
    std::vector<double> stamps(n, nan);
    {
        py::gil_scoped_release nogil;
        parallelFor(n, workerCount(threads, n), [&](std::size_t k) {
            const std::size_t index = std::size_t(first + py::ssize_t(k) * by);
            const zd::Metadata md = rec.metadata(index);
            if (md.timestamp) stamps[k] = *md.timestamp;
            zd::Frame f;
            try {
                f = rec.read(index);
            } catch (const zd::Error& e) {
                if (e.code() != zd::Errc::format) throw;
                return; // NaN for this frame
            }
            if (!zd::frameServes(f.info, zd::FrameUse::figures)) return; // nor for one decoded incomplete
            for (std::size_t j = 0; j < nr; ++j)
                stats[k * nr + j] = zd::measure(f.view(), regionSet.mask(j, f.info.width, f.info.height), o);
            decoded[k] = 1;
        });
    }
    py::dict out;
    for (std::size_t j = 0; j < nr; ++j) {
        py::dict series;
        py::array_t<std::int64_t> indices(static_cast<py::ssize_t>(n));
        py::array_t<std::int64_t> frames(static_cast<py::ssize_t>(n));
        py::array_t<double> ts(static_cast<py::ssize_t>(n));
        for (std::size_t k = 0; k < n; ++k) {
            indices.mutable_data()[k] = first + py::ssize_t(k) * by;
            frames.mutable_data()[k] = indices.mutable_data()[k] + 1;
            ts.mutable_data()[k] = stamps[k];
        }
        series["index"] = indices;
        series["frame"] = frames;
        series["timestamp"] = ts;
        for (const std::string& c : cols) {
            py::array_t<double> col(static_cast<py::ssize_t>(n));
            for (std::size_t k = 0; k < n; ++k)
                col.mutable_data()[k] = decoded[k] ? statValue(stats[k * nr + j], c) : nan;
            series[c.c_str()] = col;
        }
        out[regions[j].name.c_str()] = series;
    }
    return out;
}

} // namespace zvpy
