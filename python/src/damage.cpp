// The damage examination for the Python layer: the report as the JSON text
// every face gives (zivudurod/__init__.py turns it into a dict) and the
// salvage plan. Pictures are checked with the tool's libjpeg-turbo check.
#include "common.h"

#include <picture_check.h>

#include <optional>

namespace zvpy {

namespace {

// Examines with the built-in picture check, or with `check` (a callable
// taking the JPEG bytes, giving None when the picture is whole, else the
// reason). An exception from the callable ends the examination and is
// raised again here.
zd::DamageReport examineWith(const zd::Recording& rec, const py::object& check)
{
    if (check.is_none()) {
        py::gil_scoped_release nogil;
        return zd::examine(rec, zpicture::checkPicture);
    }
    std::optional<py::error_already_set> raised;
    zd::DamageReport report;
    {
        py::gil_scoped_release nogil;
        report = zd::examine(rec, [&](const std::vector<std::uint8_t>& jpeg, std::string& why) {
            py::gil_scoped_acquire gil;
            if (raised)
                return true;
            try {
                const py::object answer =
                    check(py::bytes(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
                if (answer.is_none())
                    return true;
                why = py::str(answer);
                return false;
            } catch (py::error_already_set& e) {
                raised = std::move(e);
                return true;
            }
        });
    }
    if (raised)
        throw std::move(*raised);
    return report;
}

} // namespace

void bindDamage(py::module_& m)
{
    m.def("_damage_json", [](const PyRecording& r, const std::string& file, const py::object& check) {
            SourcePtr src = r.get();
            return zd::damageJson(examineWith(src->rec, check), file);
        }, py::arg("recording"), py::arg("file"), py::arg("picture_check"));
    // The report's JSON and the salvage plan: (raw offset, raw length, image
    // offset, image length) per kept frame, in order.
    m.def("_salvage_plan", [](const PyRecording& r, const std::string& file) {
            SourcePtr src = r.get();
            const zd::DamageReport report = examineWith(src->rec, py::none());
            py::list plan;
            for (const zd::SalvagedFrame& kept : report.salvage)
                plan.append(py::make_tuple(kept.raw.offset, kept.raw.length, kept.image.offset, kept.image.length));
            return py::make_tuple(zd::damageJson(report, file), plan, report.frames + report.uncountedFrames);
        }, py::arg("recording"), py::arg("file"));
    m.def("_read_bytes", [](const PyRecording& r, std::uint64_t offset, std::uint64_t length) {
            SourcePtr src = r.get();
            std::vector<std::uint8_t> bytes;
            {
                py::gil_scoped_release nogil;
                bytes = src->rec.readBytes(offset, length);
            }
            return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }, py::arg("recording"), py::arg("offset"), py::arg("length"));
}

} // namespace zvpy
