// `zivudurod info FILE`: what the file is, and with --frames one row per frame.
#include "commands.h"

#include "console.h"
#include "recording.h"

#include <zivudurod/json.hpp>
#include <zivudurod/parallel.hpp>

#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

namespace zcli {

namespace {

// One frame as info shows it: its place, what decoding found (nothing when
// it does not decode) and its header fields.
struct FrameRow {
    std::size_t number = 0; // counted from 1
    zivudurod::FrameEntry entry;
    std::optional<zivudurod::FrameInfo> info;
    std::optional<zivudurod::Metadata> metadata;
    std::vector<std::string> notes; // said in frame order, whichever worker read the frame
};

// A right-aligned table cell: as wide as the column, and never without a
// space in front, so that long numbers do not run into the column before.
struct Column {
    Column(std::string text, int width) : text(std::move(text)), width(width) {}
    Column(uint64_t value, int width) : Column(std::to_string(value), width) {}
    std::string text;
    int width;
};

std::ostream& operator<<(std::ostream& out, const Column& cell)
{
    if (cell.text.size() < static_cast<std::size_t>(cell.width))
        return out << std::setw(cell.width) << cell.text;
    return out << ' ' << cell.text;
}

// Degrees with the digits they are stored with (tenths, hundredths).
std::string degrees(const std::optional<double>& value, int decimals)
{
    if (!value)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, *value);
    return text;
}

template <class T>
std::string optionalText(const std::optional<T>& value)
{
    return value ? std::to_string(*value) : std::string();
}

std::string orDash(const std::string& text)
{
    return text.empty() ? "-" : text;
}

// Decodes the frame once (statistics, hotspot, completeness) and reads its
// header. A frame that does not decode is noted and shown without figures;
// a read that fails ends the run.
FrameRow describeFrame(const zivudurod::Recording& recording, std::size_t index, FrameBuffer& buffer,
                       const std::string& file)
{
    FrameRow row;
    row.number = index + 1;
    try {
        row.entry = recording.entry(index);
        try {
            row.info = buffer.decode(recording, index);
        } catch (const zivudurod::Error& e) {
            if (isInputFailure(e))
                throw;
            row.notes.push_back(inputName(file) + ": " + errorReason(e));
        }
        row.metadata = recording.metadata(index);
    } catch (const zivudurod::Error& e) {
        throw toolError(e, file);
    }
    if (row.info && !row.info->complete)
        row.notes.push_back(inputName(file) + ": frame " + std::to_string(row.number) +
                            ": incomplete (its data ends before the picture does)");
    return row;
}

void printText(std::ostream& out, const std::string& file, const zivudurod::Recording& recording,
               const FrameRow& first, const std::vector<FrameRow>& rows, bool withFrames)
{
    out << "file            " << file << '\n'
        << "kind            " << kindLabel(recording.kind()) << '\n'
        << "header version  " << recording.headerVersion() << '\n'
        << "frames          " << recording.frameCount() << '\n'
        << "frame size      ";
    if (first.info)
        out << first.info->width << " x " << first.info->height << '\n';
    else
        out << "-\n";
    if (first.metadata) {
        const zivudurod::Metadata& m = *first.metadata;
        if (m.cameraSerial)
            out << "camera serial   " << *m.cameraSerial << '\n';
        if (m.sensorSerial)
            out << "sensor serial   " << *m.sensorSerial << '\n';
        if (m.partNumber && !m.partNumber->empty())
            out << "part number     " << *m.partNumber << '\n';
    }
    if (!withFrames)
        return;

    const bool fusion = recording.kind() == zivudurod::Kind::fusion;
    out << '\n'
        << std::setw(6) << "frame" << std::setw(12) << "offset" << std::setw(10) << "bytes" << std::setw(12)
        << "pixels" << std::setw(7) << "min" << std::setw(7) << "max" << std::setw(7) << "mean" << "  "
        << std::left << std::setw(11) << "hotspot" << std::right << std::setw(8) << "complete" << std::setw(11)
        << "timestamp" << std::setw(9) << "FPA C" << std::setw(11) << "housing C";
    if (fusion)
        out << std::setw(12) << "image at" << std::setw(12) << "image bytes";
    out << '\n';
    for (const FrameRow& row : rows) {
        out << Column(row.number, 6) << Column(row.entry.offset, 12) << Column(row.entry.size, 10);
        std::string hotspot = "-";
        if (row.info) {
            const zivudurod::FrameInfo& f = *row.info;
            out << Column(std::to_string(f.width) + "x" + std::to_string(f.height), 12) << Column(f.min, 7)
                << Column(f.max, 7) << Column(f.mean, 7);
            hotspot = std::to_string(f.hotspotX) + "," + std::to_string(f.hotspotY);
        } else {
            out << Column("-", 12) << Column("-", 7) << Column("-", 7) << Column("-", 7);
        }
        out << "  " << std::left << std::setw(11) << hotspot << std::right;
        if (hotspot.size() >= 11)
            out << ' ';
        out << Column(row.info ? (row.info->complete ? "yes" : "no") : "-", 8);
        const zivudurod::Metadata m = row.metadata.value_or(zivudurod::Metadata());
        out << Column(orDash(optionalText(m.timestamp)), 11) << Column(orDash(degrees(m.fpaTemperatureC, 1)), 9)
            << Column(orDash(degrees(m.housingTemperatureC, 2)), 11);
        if (fusion) {
            out << Column(row.entry.hasImage ? std::to_string(row.entry.imageOffset) : "-", 12)
                << Column(row.entry.hasImage && row.entry.imageComplete ? std::to_string(row.entry.imageSize)
                                                                        : "incomplete",
                          12);
        }
        out << '\n';
    }
}

void printJson(std::ostream& out, const std::string& file, const zivudurod::Recording& recording,
               const FrameRow& first, const std::vector<FrameRow>& rows, bool withFrames)
{
    const bool fusion = recording.kind() == zivudurod::Kind::fusion;
    out << "{\n"
        << "  \"file\": " << zivudurod::jsonQuote(file) << ",\n"
        << "  \"kind\": \"" << zivudurod::kindName(recording.kind()) << "\",\n"
        << "  \"header_version\": " << recording.headerVersion() << ",\n"
        << "  \"frame_count\": " << recording.frameCount() << ",\n";
    if (first.info)
        out << "  \"frame_width\": " << first.info->width << ",\n  \"frame_height\": " << first.info->height;
    else
        out << "  \"frame_width\": null,\n  \"frame_height\": null";
    out << ",\n  \"metadata\": " << (first.metadata ? zivudurod::metadataJson(*first.metadata) : "null");
    if (withFrames) {
        out << ",\n  \"frames\": [";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const FrameRow& row = rows[i];
            out << (i ? ",\n" : "\n") << "    {\"number\": " << row.number << ", \"offset\": " << row.entry.offset
                << ", \"size\": " << row.entry.size;
            if (row.info) {
                const zivudurod::FrameInfo& f = *row.info;
                out << ", \"width\": " << f.width << ", \"height\": " << f.height << ", \"min\": " << f.min
                    << ", \"max\": " << f.max << ", \"mean\": " << f.mean << ", \"hotspot_x\": " << f.hotspotX
                    << ", \"hotspot_y\": " << f.hotspotY << ", \"complete\": " << (f.complete ? "true" : "false");
            } else {
                out << ", \"width\": null, \"height\": null, \"min\": null, \"max\": null, \"mean\": null"
                       ", \"hotspot_x\": null, \"hotspot_y\": null, \"complete\": null";
            }
            if (fusion) {
                out << ", \"image_offset\": ";
                if (row.entry.hasImage)
                    out << row.entry.imageOffset;
                else
                    out << "null";
                out << ", \"image_size\": ";
                if (row.entry.hasImage && row.entry.imageComplete)
                    out << row.entry.imageSize;
                else
                    out << "null";
            }
            out << ", \"metadata\": " << (row.metadata ? zivudurod::metadataJson(*row.metadata) : "null") << '}';
        }
        out << "\n  ]";
    }
    out << "\n}\n";
}

void printCsv(std::ostream& out, const std::string& file, const zivudurod::Recording& recording,
              const FrameRow& first, const std::vector<FrameRow>& rows, bool withFrames)
{
    if (!withFrames) {
        const zivudurod::Metadata m = first.metadata.value_or(zivudurod::Metadata());
        out << "file,kind,header_version,frame_count,frame_width,frame_height,camera_serial,sensor_serial,"
               "part_number\n"
            << zivudurod::csvField(file) << ',' << zivudurod::kindName(recording.kind()) << ',' << recording.headerVersion()
            << ',' << recording.frameCount() << ',';
        if (first.info)
            out << first.info->width << ',' << first.info->height;
        else
            out << ',';
        out << ',' << optionalText(m.cameraSerial) << ',' << optionalText(m.sensorSerial) << ','
            << zivudurod::csvField(m.partNumber.value_or(std::string())) << '\n';
        return;
    }
    const bool fusion = recording.kind() == zivudurod::Kind::fusion;
    out << "frame,offset,size,width,height,min,max,mean,hotspot_x,hotspot_y,complete,timestamp,"
           "fpa_temperature_c,housing_temperature_c";
    if (fusion)
        out << ",image_offset,image_size";
    out << '\n';
    for (const FrameRow& row : rows) {
        out << row.number << ',' << row.entry.offset << ',' << row.entry.size << ',';
        if (row.info) {
            const zivudurod::FrameInfo& f = *row.info;
            out << f.width << ',' << f.height << ',' << f.min << ',' << f.max << ',' << f.mean << ',' << f.hotspotX
                << ',' << f.hotspotY << ',' << (f.complete ? "true" : "false");
        } else {
            out << ",,,,,,,";
        }
        const zivudurod::Metadata m = row.metadata.value_or(zivudurod::Metadata());
        out << ',' << optionalText(m.timestamp) << ',' << degrees(m.fpaTemperatureC, 1) << ','
            << degrees(m.housingTemperatureC, 2);
        if (fusion) {
            out << ',';
            if (row.entry.hasImage)
                out << row.entry.imageOffset;
            out << ',';
            if (row.entry.hasImage && row.entry.imageComplete)
                out << row.entry.imageSize;
        }
        out << '\n';
    }
}

} // namespace

int runInfo(const InfoOptions& options)
{
    Console& console = Console::get();
    const zivudurod::Recording recording = openRecording(options.file, console.verbose());
    FrameBuffer buffer(recording.limits());

    // Without --frames only the first frame is decoded: its size stands for
    // the recording's.
    const FrameRow first = describeFrame(recording, 0, buffer, options.file);
    for (const std::string& note : first.notes)
        console.note(note);
    std::vector<FrameRow> rows;
    if (options.frames) {
        const std::size_t count = recording.frameCount();
        rows.resize(count);
        rows[0] = first;
        // The other frames spread over the workers, each row in its place.
        const unsigned int workers = zivudurod::workerCount(options.jobs, count - 1);
        std::vector<std::unique_ptr<FrameBuffer>> buffers;
        for (unsigned int w = 1; w < workers; ++w)
            buffers.emplace_back(new FrameBuffer(recording.limits()));
        Progress progress("reading frames", count);
        progress.advance();
        zivudurod::parallelFor(count - 1, workers, [&](unsigned w, std::size_t item) {
            rows[item + 1] = describeFrame(recording, item + 1, w == 0 ? buffer : *buffers[w - 1], options.file);
            progress.advance();
        });
        for (std::size_t i = 1; i < count; ++i)
            for (const std::string& note : rows[i].notes)
                console.note(note);
    }

    const std::string file = options.file;
    std::ostream& out = console.out();
    if (options.json)
        printJson(out, file, recording, first, rows, options.frames);
    else if (options.csv)
        printCsv(out, file, recording, first, rows, options.frames);
    else
        printText(out, file, recording, first, rows, options.frames);
    out.flush();
    if (!out)
        throw ToolError("standard output", "write error");
    return 0;
}

} // namespace zcli
