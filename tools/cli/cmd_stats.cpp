// `zivudurod stats FILE`: statistics of regions, frame after frame, in raw
// counts and with a calibration in degrees Celsius.
#include "commands.h"

#include "console.h"
#include "frame_selection.h"
#include "measure_options.h"
#include "recording.h"

#include <zivudurod/damage.hpp>
#include <zivudurod/measure.hpp>
#include <zivudurod/parallel.hpp>
#include <zivudurod/recording.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace zcli {

namespace {

namespace zv = zivudurod;

// A plain decimal number: sign, digits, fraction, exponent; no hex, no
// infinity, no NaN, the same in every locale.
std::optional<double> readThreshold(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    const std::string bad = "--above: expected a decimal number, not '" + text + "'";
    if (text.find_first_not_of("+-0123456789.eE") != std::string::npos)
        throw UsageError(bad);
    // strtod's decimal point follows the locale; the tool never changes it
    // from "C", so '.' is it.
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value))
        throw UsageError(bad);
    return value;
}

struct FrameResult {
    std::string problem; // the frame does not decode, or not whole: where and why
    bool incomplete = false; // it decodes, but its data ends before its picture does
    std::optional<std::uint32_t> timestamp;
    std::shared_ptr<const zv::RegionSet::Masks> masks;
    std::vector<zv::Stats> stats; // one per region that has a mask
};

// Display width of UTF-8 text: one column per code point.
std::size_t textWidth(const std::string& text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The readable table: the library's fields under the library's column names,
// numbers right-aligned, the region name left-aligned, "-" for an empty
// field. Column widths are minimums: a wider value keeps a space in front.
class Table {
public:
    Table(std::vector<std::string> columns, const std::vector<zv::Region>& regions) : mColumns(std::move(columns))
    {
        for (const std::string& name : mColumns) {
            std::size_t width = name.size();
            if (name == "region") {
                for (const zv::Region& region : regions)
                    width = std::max(width, textWidth(region.name));
            } else if (name == "mean" || name == "sd" || name == "median" || name == "above_fraction") {
                width = std::max<std::size_t>(width, 11);
            } else if (name.size() > 2 && name.compare(name.size() - 2, 2, "_c") == 0) {
                width = std::max<std::size_t>(width, 9);
            } else {
                width = std::max<std::size_t>(width, name == "timestamp" ? 10 : 5);
            }
            mWidths.push_back(width);
        }
    }

    void header(std::ostream& out) const { line(out, mColumns); }
    void row(std::ostream& out, const zv::StatsRow& row) const { line(out, zv::statsFields(row)); }

private:
    void line(std::ostream& out, const std::vector<std::string>& fields) const
    {
        std::string text;
        for (std::size_t k = 0; k < fields.size(); ++k) {
            const std::string field = fields[k].empty() ? "-" : fields[k];
            const std::size_t width = textWidth(field);
            const std::size_t pad = width < mWidths[k] ? mWidths[k] - width : 0;
            if (k > 0)
                text += "  ";
            if (mColumns[k] == "region") {
                text += field;
                if (k + 1 < fields.size())
                    text.append(pad, ' ');
            } else {
                text.append(pad, ' ');
                text += field;
            }
        }
        out << text << '\n';
    }

    std::vector<std::string> mColumns;
    std::vector<std::size_t> mWidths;
};

} // namespace

int runStats(const StatsOptions& options)
{
    // Everything the user wrote is checked before the file is opened and
    // before anything is printed.
    const std::vector<zv::Region> regions =
        readRegions(options.regions.empty() ? std::vector<std::string>{"frame"} : options.regions);
    const zv::Calibration calibration = readCalibration(options.calibration);
    const bool calibrated = calibration.kind() != zv::CalibrationKind::raw;
    zv::MeasureOptions measureOptions;
    measureOptions.above = readThreshold(options.above);
    measureOptions.calibration = calibrated ? &calibration : nullptr;

    Console& console = Console::get();
    const zv::Recording recording = openRecording(options.file, console.verbose());
    const std::string input = inputName(options.file);
    const std::size_t frameCount = std::min<std::size_t>(recording.frameCount(), 0xFFFFFFFFu);
    const std::vector<unsigned int> frames =
        selectFrames(options.frames, static_cast<unsigned int>(frameCount), input);

    std::ostream& out = console.out();
    const Table table(zv::statsColumns(measureOptions.above.has_value(), calibrated), regions);
    const zv::RegionSet regionSet(regions);

    // Frames are measured in batches on the workers and printed in order
    // after each batch, so memory stays bounded on long recordings.
    const unsigned int workers = zivudurod::workerCount(options.jobs, frames.size());
    const std::size_t batchSize = std::size_t(workers) * 16;
    std::vector<std::unique_ptr<FrameBuffer>> buffers;
    for (unsigned int w = 0; w < workers; ++w)
        buffers.emplace_back(new FrameBuffer(recording.limits()));
    std::vector<FrameResult> results;
    std::size_t rows = 0;
    unsigned int undecodable = 0, incomplete = 0, outside = 0;
    bool checkedFirst = false;
    {
        Progress progress("measuring", frames.size());
        for (std::size_t start = 0; start < frames.size(); start += batchSize) {
            const std::size_t count = std::min(batchSize, frames.size() - start);
            results.assign(count, FrameResult());
            zivudurod::parallelFor(count, workers, [&](unsigned w, std::size_t item) {
                const std::size_t index = frames[start + item] - 1;
                FrameResult& result = results[item];
                try {
                    const zv::FrameInfo info = buffers[w]->decode(recording, index);
                    if (!zv::frameServes(info, zv::FrameUse::figures)) {
                        result.problem = "frame " + std::to_string(index + 1) + ": " +
                                         zv::frameShortfall(info, zv::FrameUse::figures);
                        result.incomplete = true;
                        progress.advance();
                        return;
                    }
                    const zv::ImageView view{buffers[w]->data(), info.width, info.height, 0};
                    result.timestamp = recording.metadata(index).timestamp;
                    result.masks = regionSet.masks(info.width, info.height);
                    for (const std::optional<zv::RegionMask>& mask : result.masks->masks)
                        if (mask)
                            result.stats.push_back(zv::measure(view, *mask, measureOptions));
                } catch (const zv::Error& e) {
                    if (isInputFailure(e))
                        throw toolError(e, options.file);
                    result.problem = errorReason(e);
                    result.masks.reset();
                }
                progress.advance();
            });

            for (std::size_t item = 0; item < count; ++item) {
                const unsigned int number = frames[start + item];
                const FrameResult& result = results[item];
                const std::string which = input + ": frame " + std::to_string(number);
                if (!result.masks) {
                    console.note(input + ": " + result.problem + "; skipped");
                    ++(result.incomplete ? incomplete : undecodable);
                    continue;
                }
                // A region outside the first frame measured is wrong usage;
                // outside a later frame of another size, that row is skipped.
                if (!checkedFirst) {
                    for (const std::string& problem : result.masks->problems)
                        if (!problem.empty())
                            throw UsageError("--roi: " + problem);
                    checkedFirst = true;
                }
                std::size_t next = 0;
                for (std::size_t r = 0; r < regions.size(); ++r) {
                    if (!result.masks->masks[r]) {
                        console.note(which + ": " + result.masks->problems[r] + "; skipped");
                        ++outside;
                        continue;
                    }
                    const zv::StatsRow row{number, result.timestamp, regions[r].name, result.stats[next++]};
                    if (rows == 0) {
                        if (options.json)
                            out << "[\n";
                        else if (options.csv)
                            out << zv::statsCsvHeader(measureOptions.above.has_value(), calibrated) << '\n';
                        else
                            table.header(out);
                    }
                    if (options.json)
                        out << (rows ? ",\n" : "") << zv::statsJsonObject(row);
                    else if (options.csv)
                        out << zv::statsCsvLine(row) << '\n';
                    else
                        table.row(out, row);
                    ++rows;
                }
            }
            out.flush();
            if (!out)
                throw ToolError("standard output", "write error");
        }
    }
    if (options.json && rows > 0)
        out << "\n]\n";
    out.flush();
    if (!out)
        throw ToolError("standard output", "write error");

    const std::string skipped = skippedSummary(
        {{undecodable, undecodable == 1 ? "frame undecodable" : "frames undecodable"},
         {incomplete, incomplete == 1 ? "frame incomplete" : "frames incomplete"},
         {outside, outside == 1 ? "row of a region outside its frame" : "rows of regions outside their frames"}});
    if (rows == 0 && !frames.empty())
        throw ToolError(input, "nothing measured: " + skipped);
    if (!skipped.empty() && !console.quiet())
        console.note("measured " + std::to_string(rows) + (rows == 1 ? " row" : " rows") + ", " + skipped);
    return 0;
}

} // namespace zcli
