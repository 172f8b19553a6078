// One raw frame through TauBitmapRaw: parse, copy, both kinds of assignment,
// serial data copied out into buffers of random capacity, and every renderer.
//
// Input: 8 control bytes (two serial-data capacities, the alpha of the ARGB
// renderers), then the frame's bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr size_t kControlBytes = 8;

bool isRenderableCount(uint64_t count)
{
    return count == 160 * 128 || count == 324 * 256 || count == 336 * 256 || count == 640 * 512;
}

void checkDecodedFrame(const TauBitmapRaw& f)
{
    FUZZ_CHECK(f.getDataRaw() != nullptr);
    const uint64_t count = static_cast<uint64_t>(f.getWidth()) * f.getHeight();
    FUZZ_CHECK(f.getDataRawSize() == count);
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned int v = f.getDataRaw()[i];
        FUZZ_CHECK(v <= 16383);
        FUZZ_CHECK(v >= f.getMinVal() && v <= f.getMaxVal());
    }
}

// Width, height, minimum, maximum and values: what an assignment copies.
bool sameImage(const TauBitmapRaw& a, const TauBitmapRaw& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight() ||
        a.getMinVal() != b.getMinVal() || a.getMaxVal() != b.getMaxVal() ||
        a.getDataRawSize() != b.getDataRawSize())
        return false;
    const size_t n = a.getDataRawSize();
    return n == 0 || std::memcmp(a.getDataRaw(), b.getDataRaw(), n * sizeof(unsigned int)) == 0;
}

// Copies the serial data into a heap buffer of exactly `capacity` bytes.
void checkSerialCopy(const TauBitmapRaw& f, const TauBitmapRaw& copy, unsigned int capacity)
{
    std::unique_ptr<char[]> a(capacity ? new char[capacity] : nullptr);
    std::unique_ptr<char[]> b(capacity ? new char[capacity] : nullptr);
    const unsigned int la = f.getSerialData(a.get(), capacity);
    const unsigned int lb = copy.getSerialData(b.get(), capacity);
    FUZZ_CHECK(la <= capacity);
    FUZZ_CHECK(la == lb);
    FUZZ_CHECK(la == 0 || std::memcmp(a.get(), b.get(), la) == 0);
}

template <class Renderer>
void checkScanLines(const Renderer& r, const unsigned char* data, size_t bytesPerPixel)
{
    FUZZ_CHECK(r.scanLine(r.getHeight()) == nullptr);
    if (data) {
        FUZZ_CHECK(r.scanLine(0) == data);
        FUZZ_CHECK(r.scanLine(r.getHeight() - 1) ==
                   data + static_cast<size_t>(r.getHeight() - 1) * r.getWidth() * bytesPerPixel);
    } else {
        FUZZ_CHECK(r.scanLine(0) == nullptr);
    }
}

void checkRenderers(TauBitmapRaw& f, unsigned char alpha)
{
    const uint64_t count = static_cast<uint64_t>(f.getWidth()) * f.getHeight();
    const bool renderable = isRenderableCount(count);

    TauBitmapGrayScale gray(&f);
    TauBitmapRGB rgb(&f);
    TauBitmapRGBFusion rgbFusion(&f);
    TauBitmapARGBFusion argbFusion(&f, alpha);
    TauBitmapRGBRainbow rgbRainbow(&f);
    TauBitmapARGBRainbow argbRainbow(&f, alpha);

    FUZZ_CHECK((gray.getDataGrayScale() != nullptr) == renderable);
    FUZZ_CHECK((rgb.getDataRGB() != nullptr) == renderable);
    FUZZ_CHECK((rgbFusion.getDataRGB() != nullptr) == renderable);
    FUZZ_CHECK((argbFusion.getDataARGB() != nullptr) == renderable);
    FUZZ_CHECK((rgbRainbow.getDataRGB() != nullptr) == renderable);
    FUZZ_CHECK((argbRainbow.getDataARGB() != nullptr) == renderable);
    checkScanLines(rgb, rgb.getDataRGB(), 3);
    checkScanLines(rgbFusion, rgbFusion.getDataRGB(), 3);
    checkScanLines(argbFusion, argbFusion.getDataARGB(), 4);
    checkScanLines(rgbRainbow, rgbRainbow.getDataRGB(), 3);
    checkScanLines(argbRainbow, argbRainbow.getDataARGB(), 4);
    if (!renderable) {
        FUZZ_CHECK(gray.getDataGrayScaleSize() == 0 && rgb.getDataRGBSize() == 0 &&
                   argbFusion.getDataARGBSize() == 0 && rgbRainbow.getDataRGBSize() == 0);
        return;
    }

    FUZZ_CHECK(gray.getDataGrayScaleSize() == count);
    FUZZ_CHECK(rgb.getDataRGBSize() == count * 3);
    FUZZ_CHECK(rgbFusion.getDataRGBSize() == count * 3);
    FUZZ_CHECK(argbFusion.getDataARGBSize() == count * 4);
    const unsigned char* g = gray.getDataGrayScale();
    const unsigned char* c = rgb.getDataRGB();
    const unsigned char* fusion = rgbFusion.getDataRGB();
    const unsigned char* afusion = argbFusion.getDataARGB();
    const unsigned int* raw = f.getDataRaw();
    for (uint64_t i = 0; i < count; ++i) {
        // Gray RGB repeats the gray byte; a reading of 0 is black everywhere.
        FUZZ_CHECK(c[3 * i] == g[i] && c[3 * i + 1] == g[i] && c[3 * i + 2] == g[i]);
        FUZZ_CHECK(afusion[4 * i] == alpha);
        FUZZ_CHECK(std::memcmp(afusion + 4 * i + 1, fusion + 3 * i, 3) == 0);
        if (raw[i] == 0 || f.getMinVal() == f.getMaxVal())
            FUZZ_CHECK(g[i] == 0 && fusion[3 * i] == 0 && fusion[3 * i + 1] == 0 && fusion[3 * i + 2] == 0);
        if (raw[i] != 0 && raw[i] == f.getMaxVal() && f.getMinVal() != f.getMaxVal())
            FUZZ_CHECK(g[i] == 255);
    }
    // Fusion and Rainbow are two names for one ramp.
    FUZZ_CHECK(std::memcmp(fusion, rgbRainbow.getDataRGB(), count * 3) == 0);
    FUZZ_CHECK(std::memcmp(afusion, argbRainbow.getDataARGB(), count * 4) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zivfuzz::silenceDiagnostics();
    const zivfuzz::Input in(data, size, kControlBytes);

    std::unique_ptr<TauBitmapRaw> frame;
    try {
        frame.reset(new TauBitmapRaw(in.bytes(), in.size()));
    } catch (const std::out_of_range&) {
        return 0; // a line too long for the parser: refused as a whole
    }
    TauBitmapRaw& f = *frame;
    if (in.size() > 0)
        checkDecodedFrame(f);

    // Copy construction keeps everything.
    TauBitmapRaw copy(f);
    FUZZ_CHECK(zivfuzz::sameFrame(&f, &copy));

    // Assignment into an empty frame, into a frame of the same size, and onto
    // itself copies the image and keeps the target's own fields.
    TauBitmapRaw empty;
    empty = f;
    FUZZ_CHECK(sameImage(empty, f));
    FUZZ_CHECK(empty.getMeanVal() == 0 && empty.getLumivexScale() == 0);
    TauBitmapRaw sameSize(f);
    sameSize = f;
    FUZZ_CHECK(zivfuzz::sameFrame(&sameSize, &f));
    TauBitmapRaw& alias = copy;
    copy = alias;
    FUZZ_CHECK(zivfuzz::sameFrame(&f, &copy));
    // And back to an empty frame again.
    TauBitmapRaw none;
    empty = none;
    FUZZ_CHECK(empty.getWidth() == 0 && empty.getHeight() == 0 && empty.getDataRawSize() == 0);

    checkSerialCopy(f, copy, in.u16(0));
    checkSerialCopy(f, copy, in.u16(2) & 0xFF);
    checkSerialCopy(f, copy, 0);

    checkRenderers(f, in.u8(4));
    return 0;
}
