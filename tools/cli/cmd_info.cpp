// `zivudurod info FILE`: what the file is, and with --frames one row per frame.
#include "commands.h"

#include "console.h"
#include "decode/krm_parser.h"
#include "recording.h"

#include <cstdint>
#include <iomanip>
#include <new>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zcli {

namespace {

struct FrameRow {
    unsigned int number = 0;
    const FrameLocation* where = nullptr; // null when the index has no entry
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int minimum = 0;
    unsigned int maximum = 0;
    unsigned int mean = 0;
    uint32_t hotspotX = 0; // counted from 1; 0 when the frame has none
    uint32_t hotspotY = 0;
};

// Length of the well-formed UTF-8 sequence at p (no overlong forms, no
// surrogates, nothing past U+10FFFF), or 0 when none starts there.
std::size_t utf8SequenceAt(const unsigned char* p, std::size_t left)
{
    const unsigned char c = p[0];
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || left < length || p[1] < low || p[1] > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF)
            return 0;
    return length;
}

// A JSON string, always valid UTF-8: a byte that starts no well-formed
// sequence (file names need not be UTF-8) becomes U+FFFD. The tool's only
// JSON quoting, kept in this one place.
std::string jsonString(const std::string& text)
{
    std::ostringstream s;
    s << '"';
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            if (c == '"' || c == '\\')
                s << '\\' << c;
            else if (c < 0x20)
                s << "\\u" << std::hex << std::setw(4) << std::setfill('0') << static_cast<int>(c) << std::dec;
            else
                s << c;
            ++i;
            continue;
        }
        const std::size_t length = utf8SequenceAt(bytes + i, text.size() - i);
        if (length == 0) {
            s << "\xEF\xBF\xBD";
            ++i;
        } else {
            s.write(text.data() + i, static_cast<std::streamsize>(length));
            i += length;
        }
    }
    s << '"';
    return s.str();
}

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

std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\n\r") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// Statistics from the decoded frame; the hotspot, which the frame object does
// not carry, from the parser over the same bytes.
FrameRow describeFrame(const Recording& recording, unsigned int number)
{
    FrameRow row;
    row.number = number;
    row.where = recording.location(number);
    const std::string which = recording.path() + ": frame " + std::to_string(number);
    try {
        const std::unique_ptr<TauBitmapRaw> frame = recording.decodeFrame(number);
        if (frame) {
            row.width = frame->getWidth();
            row.height = frame->getHeight();
            row.minimum = frame->getMinVal();
            row.maximum = frame->getMaxVal();
            row.mean = frame->getMeanVal();
            const Recording::Block raw = recording.rawBlock(number);
            KRMParser parser(raw.data, static_cast<int>(raw.size));
            row.hotspotX = parser.getRawHotspotX();
            row.hotspotY = parser.getRawHotspotY();
        }
    } catch (const std::out_of_range&) {
        Console::get().note(which + ": malformed (a line longer than the decoder takes)");
    } catch (const std::bad_array_new_length&) {
        Console::get().note(which + ": malformed (its lines never set a width)");
    }
    return row;
}

void printText(std::ostream& out, const Recording& recording, const FrameRow& first, const std::vector<FrameRow>& rows,
               bool withFrames)
{
    out << "file            " << recording.path() << '\n'
        << "kind            " << kindLabel(recording.kind()) << '\n'
        << "header version  " << recording.headerVersion() << '\n'
        << "frames          " << recording.frameCount() << '\n'
        << "frame size      " << first.width << " x " << first.height << '\n';
    if (!withFrames)
        return;

    const bool fusion = recording.kind() == RecordingKind::Fusion;
    out << '\n'
        << std::setw(6) << "frame" << std::setw(12) << "offset" << std::setw(10) << "bytes" << std::setw(12)
        << "pixels" << std::setw(7) << "min" << std::setw(7) << "max" << std::setw(7) << "mean" << "  "
        << "hotspot";
    if (fusion)
        out << "    " << std::setw(12) << "image at" << std::setw(12) << "image bytes";
    out << '\n';
    for (const FrameRow& row : rows) {
        std::ostringstream size, hotspot;
        size << row.width << 'x' << row.height;
        if (row.hotspotX || row.hotspotY)
            hotspot << row.hotspotX << ',' << row.hotspotY;
        else
            hotspot << '-';
        out << std::setw(6) << row.number;
        if (row.where)
            out << Column(row.where->offset, 12) << Column(row.where->size, 10);
        else
            out << std::setw(12) << '-' << std::setw(10) << '-';
        out << Column(size.str(), 12) << Column(row.minimum, 7) << Column(row.maximum, 7) << Column(row.mean, 7)
            << "  ";
        // The hotspot column is padded only when more columns follow it.
        if (fusion)
            out << std::left << std::setw(11) << hotspot.str() << std::right;
        else
            out << hotspot.str();
        if (fusion) {
            if (row.where)
                out << Column(row.where->imageOffset, 12);
            else
                out << std::setw(12) << '-';
            if (row.where && row.where->hasImageSize)
                out << Column(row.where->imageSize, 12);
            else
                out << std::setw(12) << "incomplete";
        }
        out << '\n';
    }
}

void printJson(std::ostream& out, const Recording& recording, const FrameRow& first, const std::vector<FrameRow>& rows,
               bool withFrames)
{
    const bool fusion = recording.kind() == RecordingKind::Fusion;
    out << "{\n"
        << "  \"file\": " << jsonString(recording.path()) << ",\n"
        << "  \"kind\": \"" << kindName(recording.kind()) << "\",\n"
        << "  \"header_version\": " << recording.headerVersion() << ",\n"
        << "  \"frame_count\": " << recording.frameCount() << ",\n"
        << "  \"frame_width\": " << first.width << ",\n"
        << "  \"frame_height\": " << first.height;
    if (withFrames) {
        out << ",\n  \"frames\": [";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const FrameRow& row = rows[i];
            out << (i ? ",\n" : "\n") << "    {\"number\": " << row.number;
            if (row.where)
                out << ", \"offset\": " << row.where->offset << ", \"size\": " << row.where->size;
            else
                out << ", \"offset\": null, \"size\": null";
            out << ", \"width\": " << row.width << ", \"height\": " << row.height << ", \"min\": " << row.minimum
                << ", \"max\": " << row.maximum << ", \"mean\": " << row.mean;
            if (row.hotspotX || row.hotspotY)
                out << ", \"hotspot_x\": " << row.hotspotX << ", \"hotspot_y\": " << row.hotspotY;
            else
                out << ", \"hotspot_x\": null, \"hotspot_y\": null";
            if (fusion) {
                if (row.where)
                    out << ", \"image_offset\": " << row.where->imageOffset;
                else
                    out << ", \"image_offset\": null";
                if (row.where && row.where->hasImageSize)
                    out << ", \"image_size\": " << row.where->imageSize;
                else
                    out << ", \"image_size\": null";
            }
            out << '}';
        }
        out << "\n  ]";
    }
    out << "\n}\n";
}

void printCsv(std::ostream& out, const Recording& recording, const FrameRow& first, const std::vector<FrameRow>& rows,
              bool withFrames)
{
    if (!withFrames) {
        out << "file,kind,header_version,frame_count,frame_width,frame_height\n"
            << csvField(recording.path()) << ',' << kindName(recording.kind()) << ',' << recording.headerVersion()
            << ',' << recording.frameCount() << ',' << first.width << ',' << first.height << '\n';
        return;
    }
    const bool fusion = recording.kind() == RecordingKind::Fusion;
    out << "frame,offset,size,width,height,min,max,mean,hotspot_x,hotspot_y";
    if (fusion)
        out << ",image_offset,image_size";
    out << '\n';
    for (const FrameRow& row : rows) {
        out << row.number << ',';
        if (row.where)
            out << row.where->offset << ',' << row.where->size;
        else
            out << ',';
        out << ',' << row.width << ',' << row.height << ',' << row.minimum << ',' << row.maximum << ','
            << row.mean << ',';
        if (row.hotspotX || row.hotspotY)
            out << row.hotspotX << ',' << row.hotspotY;
        else
            out << ',';
        if (fusion) {
            out << ',';
            if (row.where)
                out << row.where->imageOffset;
            out << ',';
            if (row.where && row.where->hasImageSize)
                out << row.where->imageSize;
        }
        out << '\n';
    }
}

} // namespace

int runInfo(const InfoOptions& options)
{
    Recording recording(options.file);

    // Without --frames only the first frame is decoded: its size stands for
    // the recording's.
    const FrameRow first = describeFrame(recording, 1);
    std::vector<FrameRow> rows;
    if (options.frames) {
        rows.reserve(recording.frameCount());
        rows.push_back(first);
        Progress progress("reading frames", recording.frameCount());
        progress.advance();
        for (unsigned int n = 2; n <= recording.frameCount(); ++n) {
            rows.push_back(describeFrame(recording, n));
            progress.advance();
        }
    }

    std::ostream& out = Console::get().out();
    if (options.json)
        printJson(out, recording, first, rows, options.frames);
    else if (options.csv)
        printCsv(out, recording, first, rows, options.frames);
    else
        printText(out, recording, first, rows, options.frames);
    out.flush();
    if (!out)
        throw ToolError("standard output", "write error");
    return 0;
}

} // namespace zcli
