#include "recording/frame_decode.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "decode/compressed_stream.h"
#include "decode/line_assembly.h"
#include "decode/thermo_raw_header.h"

namespace zivudurod {

namespace {

struct CameraSize {
    std::uint32_t width;
    std::uint32_t height;
};
constexpr CameraSize kCameraSizes[] = {{160, 128}, {324, 256}, {336, 256}, {640, 512}};

[[noreturn]] void fail(Errc code, const std::string& reason, const FramePlace& where)
{
    throw Error(code, reason, where.path ? *where.path : std::string(), where.frame, where.offset);
}

} // namespace

void checkFrameSize(std::uint64_t size, const Limits& limits, const FramePlace& where)
{
    if (size > limits.maxFrameBytes || size > static_cast<std::uint64_t>(INT_MAX))
        fail(Errc::limit,
             "frame of " + std::to_string(size) + " bytes is larger than the limit of " +
                 std::to_string(std::min<std::uint64_t>(limits.maxFrameBytes, INT_MAX)) + " bytes",
             where);
}

FrameInfo decodeFrameBytes(const unsigned char* bytes, std::size_t size, const Limits& limits,
                           const FramePlace& where, std::uint16_t* out, std::size_t capacity,
                           DecodeScratch& scratch)
{
    checkFrameSize(size, limits, where);
    if (size < kPixelStreamOffset)
        fail(Errc::format, "frame of " + std::to_string(size) + " bytes is shorter than a raw frame header (2048)",
             where);
    if (!hasFrameSignature(bytes, size))
        fail(Errc::format, "no VORN signature at the start of the frame", where);

    // The parser's steps (stream, then lines), without its header fields and
    // 32-bit array: the shape first, then the values where they belong.
    const std::uint32_t frameWords = static_cast<std::uint32_t>(size / 2);
    const std::size_t room = decodedWordRoom(frameWords);
    if (scratch.words.size() < room)
        scratch.words.resize(room);
    const std::uint16_t* words = scratch.words.data();
    const DecodedStream decoded = decodeCompressedStream(bytes, frameWords, scratch.words.data());
    const std::uint32_t wordCount = decoded.wordCount;
    LineLayout layout;
    try {
        layout = layoutLines(words, wordCount);
    } catch (const std::out_of_range&) {
        fail(Errc::format, "does not decode: an image line longer than 350000 values", where);
    }

    FrameInfo info;
    info.width = layout.width;
    info.height = layout.height;
    // Lines kept but no width found (all narrower than 160): no usable shape.
    if (info.width == 0xFFFFFFFFu || info.width == 0 || info.height == 0)
        fail(Errc::format, "does not decode: no image lines in the frame", where);
    if (info.width > limits.maxWidth || info.height > limits.maxHeight)
        fail(Errc::limit,
             "frame of " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                 " pixels is larger than the limit of " + std::to_string(limits.maxWidth) + " x " +
                 std::to_string(limits.maxHeight),
             where);

    const CameraSize* camera = nullptr;
    bool cameraShape = false;
    for (const CameraSize& c : kCameraSizes) {
        if (info.width == c.width)
            camera = &c;
        cameraShape = cameraShape || (info.width == c.width && info.height == c.height);
    }
    info.nonstandard = !cameraShape;
    // A camera width: whole once its last line is there (that line completes
    // by its length). Any other size: the stream must end with a marker, not
    // inside a line.
    if (camera)
        info.complete = info.height == camera->height;
    else
        info.complete = wordCount != 0 && isMarkerWord(words[wordCount - 1]);

    const std::size_t count = info.pixelCount();
    if (out != nullptr && capacity < count)
        fail(Errc::buffer_too_small,
             "the buffer holds " + std::to_string(capacity) + " values, the frame needs " + std::to_string(count),
             where);

    // Straight into the caller's buffer when the assembly stores nothing
    // past the frame's values; else into scratch, then copied.
    const bool direct = out != nullptr && layout.extent <= count;
    std::uint16_t* values = out;
    if (!direct) {
        const std::size_t need = std::max<std::size_t>(layout.extent, 1);
        if (scratch.values.size() < need)
            scratch.values.resize(need);
        values = scratch.values.data();
    }
    FirstMaximum firstMax;
    const AssembledLines lines = assembleLines16(words, wordCount, values, firstMax);
    info.min = static_cast<std::uint16_t>(lines.minimum);
    info.max = static_cast<std::uint16_t>(lines.maximum);
    info.mean = lines.mean;
    if (out == nullptr)
        return info;

    const std::size_t available = std::min<std::size_t>(count, layout.valueCount);
    if (!direct)
        std::copy(values, values + available, out);
    std::fill(out + available, out + count, std::uint16_t(0));
    // The hotspot is the first maximum of the frame's values; the assembly
    // found it unless a line was overwritten or values lie past the kept ones.
    std::size_t bestAt = firstMax.at;
    if (!direct || layout.dropped || layout.extent > layout.valueCount) {
        std::uint16_t best = 0;
        bestAt = 0;
        for (std::size_t k = 0; k < available; ++k) {
            if (out[k] > best) {
                best = out[k];
                bestAt = k;
            }
        }
    }
    info.hotspotX = static_cast<std::uint32_t>(bestAt % info.width);
    info.hotspotY = static_cast<std::uint32_t>(bestAt / info.width);
    return info;
}

} // namespace zivudurod
