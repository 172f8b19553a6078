#include "recording/frame_decode.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "decode/compressed_stream.h"
#include "decode/krm_parser.h"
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
                           const FramePlace& where, std::uint16_t* out, std::size_t capacity)
{
    checkFrameSize(size, limits, where);
    // The parser prints and allocates its full array for a frame it refuses;
    // those are refused here first.
    if (size < kPixelStreamOffset)
        fail(Errc::format, "frame of " + std::to_string(size) + " bytes is shorter than a raw frame header (2048)",
             where);
    if (!hasFrameSignature(bytes, size))
        fail(Errc::format, "no VORN signature at the start of the frame", where);

    std::unique_ptr<KRMParser> parser;
    try {
        parser.reset(new KRMParser(reinterpret_cast<const char*>(bytes), static_cast<int>(size)));
    } catch (const std::out_of_range&) {
        fail(Errc::format, "does not decode: an image line longer than 350000 values", where);
    }
    FrameInfo info;
    info.width = parser->getWidth();
    info.height = parser->getHeight();
    // Lines kept but no width found (all narrower than 160): no usable shape.
    if (info.width == 0xFFFFFFFFu || info.width == 0 || info.height == 0)
        fail(Errc::format, "does not decode: no image lines in the frame", where);
    if (info.width > limits.maxWidth || info.height > limits.maxHeight)
        fail(Errc::limit,
             "frame of " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                 " pixels is larger than the limit of " + std::to_string(limits.maxWidth) + " x " +
                 std::to_string(limits.maxHeight),
             where);
    info.min = static_cast<std::uint16_t>(parser->getRawMin());
    info.max = static_cast<std::uint16_t>(parser->getRawMax());
    info.mean = parser->getRawMean();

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
    const std::uint32_t words = parser->getDecodedWordCount();
    if (camera)
        info.complete = info.height == camera->height;
    else
        info.complete = words != 0 && isMarkerWord(parser->getDecodedWords()[words - 1]);

    if (out == nullptr)
        return info;
    const std::size_t count = info.pixelCount();
    if (capacity < count)
        fail(Errc::buffer_too_small,
             "the buffer holds " + std::to_string(capacity) + " values, the frame needs " + std::to_string(count),
             where);
    const std::uint32_t* values = parser->getRawData();
    const std::size_t available = std::min<std::size_t>(count, parser->getRawDataSize());
    std::uint16_t best = 0;
    std::size_t bestAt = 0;
    for (std::size_t k = 0; k < available; ++k) {
        const std::uint16_t v = static_cast<std::uint16_t>(values[k]);
        out[k] = v;
        if (v > best) {
            best = v;
            bestAt = k;
        }
    }
    std::fill(out + available, out + count, std::uint16_t(0));
    info.hotspotX = static_cast<std::uint32_t>(bestAt % info.width);
    info.hotspotY = static_cast<std::uint32_t>(bestAt / info.width);
    return info;
}

} // namespace zivudurod
