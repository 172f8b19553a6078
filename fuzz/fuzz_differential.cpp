// The fast decoder, scans and renderers against their straightforward
// reference versions over the same bytes: any difference in a decoded word,
// a value, a statistic, an index entry or a rendered byte is a finding.
//
// Input: 28 control bytes (flags, scan chunk size, alpha, widening of the
// renderers' range, five arguments for scale), then bytes that are read as
// a raw frame, as a movie and a fusion recording, and as pixel values.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bitmap/colour_ramp.h"
#include "bitmap/gray_rgb_render.h"
#include "bitmap/palette_render.h"
#include "bitmap/scale.h"
#include "decode/krm_parser.h"
#include "fuzz_support.h"
#include "reference.h"
#include "stream/chunked_input.h"
#include "stream/frame_scan.h"
#include "stream/fusion_scan.h"

namespace ref = zivudurod::reference;

namespace {

constexpr size_t kControlBytes = 28;

// --- frames -------------------------------------------------------------------

void compareParser(const zivfuzz::Input& in)
{
    bool refThrew = false, libThrew = false;
    ref::ParsedFrame p;
    try {
        p = ref::parseFrame(in.bytes(), in.size());
    } catch (const std::out_of_range&) {
        refThrew = true;
    }
    std::unique_ptr<KRMParser> k;
    try {
        k.reset(new KRMParser(in.bytes(), in.size()));
    } catch (const std::out_of_range&) {
        libThrew = true;
    }
    FUZZ_CHECK(refThrew == libThrew);
    if (refThrew)
        return;

    FUZZ_CHECK(k->getWidth() == p.lines.width && k->getHeight() == p.lines.height);
    FUZZ_CHECK(k->getRawMin() == p.lines.minimum && k->getRawMax() == p.lines.maximum);
    FUZZ_CHECK(k->getRawMean() == p.lines.mean);
    FUZZ_CHECK(k->getRawHotspotX() == p.lines.hotspotX && k->getRawHotspotY() == p.lines.hotspotY);
    FUZZ_CHECK(k->getHorizontalAdjustment() == static_cast<uint32_t>(p.horizontalAdjustment));
    FUZZ_CHECK(k->getVerticalAdjustment() == static_cast<uint32_t>(p.verticalAdjustment));
    FUZZ_CHECK(k->getLumivexScale() == static_cast<int32_t>(p.lumivexScale));
    FUZZ_CHECK((k->getSerialData() != nullptr) == p.hasSerialData);
    if (p.hasSerialData)
        FUZZ_CHECK(*k->getSerialData() == p.serialData);
    if (!p.signatureValid)
        return; // nothing decoded; the buffers' contents are not reported
    FUZZ_CHECK(k->getImageCounter() == p.imageCounter);
    FUZZ_CHECK(k->getDecodedWordCount() == p.decodedWords.size());
    FUZZ_CHECK(std::equal(p.decodedWords.begin(), p.decodedWords.end(), k->getDecodedWords()));
    FUZZ_CHECK(k->getRawDataSize() == p.rawData.size());
    FUZZ_CHECK(std::equal(p.rawData.begin(), p.rawData.end(), k->getRawData()));
}

// What getSerialData copies out of `serial` into `capacity` bytes: up to the
// first zero byte, then zeros.
std::vector<char> boundedCopy(const std::vector<char>& serial, size_t capacity)
{
    const size_t n = std::min(serial.size(), capacity);
    std::vector<char> out(serial.begin(), serial.begin() + static_cast<std::ptrdiff_t>(n));
    const auto zero = std::find(out.begin(), out.end(), '\0');
    std::fill(zero, out.end(), '\0');
    return out;
}

template <class Fn>
void compareBuffer(const unsigned char* lib, size_t libSize, size_t bytesPerPixel, const ref::RawFrame& r, Fn render)
{
    const size_t count = r.values.size();
    FUZZ_CHECK(lib != nullptr && libSize == count * bytesPerPixel);
    std::vector<unsigned char> expected(count * bytesPerPixel);
    render(r.values.data(), count, expected.data());
    FUZZ_CHECK(std::memcmp(lib, expected.data(), expected.size()) == 0);
}

void compareFrame(const zivfuzz::Input& in, unsigned char alpha)
{
    bool refThrew = false, libThrew = false;
    ref::RawFrame r;
    try {
        r = ref::buildRawFrame(in.bytes(), in.size());
    } catch (const std::out_of_range&) {
        refThrew = true;
    }
    std::unique_ptr<TauBitmapRaw> t;
    try {
        t.reset(new TauBitmapRaw(in.bytes(), in.size()));
    } catch (const std::out_of_range&) {
        libThrew = true;
    }
    FUZZ_CHECK(refThrew == libThrew);
    if (refThrew)
        return;

    FUZZ_CHECK((t->getDataRaw() != nullptr) == r.hasData);
    FUZZ_CHECK(t->getWidth() == r.width && t->getHeight() == r.height);
    FUZZ_CHECK(t->getMinVal() == r.minimum && t->getMaxVal() == r.maximum && t->getMeanVal() == r.mean);
    FUZZ_CHECK(t->getHorizontalAdjustment() == r.horizontalAdjustment);
    FUZZ_CHECK(t->getVerticalAdjustment() == r.verticalAdjustment);
    FUZZ_CHECK(t->getLumivexScale() == r.lumivexScale);
    FUZZ_CHECK(t->getDataRawSize() == (r.hasData ? r.values.size() : 0));
    FUZZ_CHECK(std::equal(r.values.begin(), r.values.end(), t->getDataRaw()));

    const size_t capacity = r.serialData.size() + 3;
    std::vector<char> serial(capacity, 0x5A);
    const unsigned int copied = t->getSerialData(serial.data(), static_cast<unsigned int>(capacity));
    const std::vector<char> expected = boundedCopy(r.serialData, capacity);
    FUZZ_CHECK(copied == expected.size());
    FUZZ_CHECK(std::equal(expected.begin(), expected.end(), serial.begin()));

    if (!ref::isSupportedPixelCount(static_cast<int>(r.width * r.height)))
        return;
    const unsigned int lo = r.minimum, hi = r.maximum;
    TauBitmapGrayScale gray(t.get());
    compareBuffer(gray.getDataGrayScale(), gray.getDataGrayScaleSize(), 1, r,
                  [&](const unsigned int* v, size_t n, unsigned char* o) { ref::renderGrayPixels(v, n, lo, hi, o); });
    TauBitmapRGB rgb(t.get());
    compareBuffer(rgb.getDataRGB(), rgb.getDataRGBSize(), 3, r,
                  [&](const unsigned int* v, size_t n, unsigned char* o) { ref::renderGrayRGBPixels(v, n, lo, hi, o); });
    auto ramp = [&](const unsigned int* v, size_t n, unsigned char* o) { ref::renderRampRGBPixels(v, n, lo, hi, o); };
    auto argb = [&](const unsigned int* v, size_t n, unsigned char* o) {
        ref::renderRampARGBPixels(v, n, lo, hi, alpha, o);
    };
    TauBitmapRGBFusion rgbFusion(t.get());
    compareBuffer(rgbFusion.getDataRGB(), rgbFusion.getDataRGBSize(), 3, r, ramp);
    TauBitmapRGBRainbow rgbRainbow(t.get());
    compareBuffer(rgbRainbow.getDataRGB(), rgbRainbow.getDataRGBSize(), 3, r, ramp);
    TauBitmapARGBFusion argbFusion(t.get(), alpha);
    compareBuffer(argbFusion.getDataARGB(), argbFusion.getDataARGBSize(), 4, r, argb);
    TauBitmapARGBRainbow argbRainbow(t.get(), alpha);
    compareBuffer(argbRainbow.getDataARGB(), argbRainbow.getDataARGBSize(), 4, r, argb);
}

// --- renderers on arbitrary values ----------------------------------------------

// The payload read as 14-bit values, rendered between bounds at or beyond
// their own minimum and maximum (a frame's bounds also cover dropped lines).
void compareRenderers(const zivfuzz::Input& in)
{
    const std::vector<char>& p = in.payload();
    const size_t count = std::min<size_t>(p.size() / 2, 8192);
    if (count == 0)
        return;
    std::vector<unsigned int> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = (static_cast<unsigned char>(p[2 * i]) | (static_cast<unsigned char>(p[2 * i + 1]) << 8)) & 0x3FFF;
    const unsigned int vmin = *std::min_element(values.begin(), values.end());
    const unsigned int vmax = *std::max_element(values.begin(), values.end());
    const unsigned int lo = vmin - in.u16(3) % (vmin + 1);
    const unsigned int hi = vmax + in.u16(5) % (16384 - vmax);
    const unsigned char alpha = in.u8(2);

    std::vector<unsigned char> a(count * 4), b(count * 4);
    renderGrayPixels(values.data(), count, lo, hi, a.data());
    ref::renderGrayPixels(values.data(), count, lo, hi, b.data());
    FUZZ_CHECK(std::memcmp(a.data(), b.data(), count) == 0);
    renderGrayRGBPixels(values.data(), count, lo, hi, a.data());
    ref::renderGrayRGBPixels(values.data(), count, lo, hi, b.data());
    FUZZ_CHECK(std::memcmp(a.data(), b.data(), count * 3) == 0);
    renderRampRGBPixels(values.data(), count, lo, hi, a.data());
    ref::renderRampRGBPixels(values.data(), count, lo, hi, b.data());
    FUZZ_CHECK(std::memcmp(a.data(), b.data(), count * 3) == 0);
    renderRampARGBPixels(values.data(), count, lo, hi, alpha, a.data());
    ref::renderRampARGBPixels(values.data(), count, lo, hi, alpha, b.data());
    FUZZ_CHECK(std::memcmp(a.data(), b.data(), count * 4) == 0);
}

// scale() and the ramp take any arguments at all.
void compareMapping(const zivfuzz::Input& in)
{
    const unsigned int v = in.u32(8), lo = in.u32(12), hi = in.u32(16), outMin = in.u32(20), outMax = in.u32(24);
    FUZZ_CHECK(scale(v, lo, hi, outMin, outMax) == ref::scale(v, lo, hi, outMin, outMax));
    FUZZ_CHECK(scale(v & 0x3FFF, lo & 0x3FFF, hi & 0x3FFF, 0, 255) == ref::scale(v & 0x3FFF, lo & 0x3FFF, hi & 0x3FFF, 0, 255));
    FUZZ_CHECK(scale(v & 0x3FFF, lo & 0x3FFF, hi & 0x3FFF, 0, 799) == ref::scale(v & 0x3FFF, lo & 0x3FFF, hi & 0x3FFF, 0, 799));
    uint8_t x[3], y[3];
    rampColour(v, x);
    ref::rampColour(v, y);
    FUZZ_CHECK(std::memcmp(x, y, 3) == 0);
    FUZZ_CHECK(isSupportedPixelCount(static_cast<int>(lo)) == ref::isSupportedPixelCount(static_cast<int>(lo)));
}

// --- scans ------------------------------------------------------------------------

// Hands the payload to a scanner `chunk` bytes at a time.
template <class Scanner>
void feedPayload(Scanner& scanner, const std::vector<char>& payload, size_t chunk)
{
    size_t at = 0;
    zivudurod::feedInChunks(
        scanner,
        [&](unsigned char* dest, size_t maxBytes) {
            const size_t n = std::min(maxBytes, payload.size() - at);
            if (n)
                std::memcpy(dest, payload.data() + at, n);
            at += n;
            return n;
        },
        chunk);
}

void checkMovieIndex(const zivudurod::FrameIndex& lib, const ref::FrameIndex& r)
{
    FUZZ_CHECK(lib.offsets == r.offsets);
    FUZZ_CHECK(lib.sizes == r.sizes);
    FUZZ_CHECK(lib.headerVersion == r.headerVersion && lib.headerSize == r.headerSize);
}

void checkFusionIndex(const zivudurod::FusionIndex& lib, const ref::FusionIndex& r)
{
    FUZZ_CHECK(lib.idxKRM == r.idxKRM && lib.idxJPEG == r.idxJPEG);
    FUZZ_CHECK(lib.sizeKRM == r.sizeKRM && lib.sizeJPEG == r.sizeJPEG);
    FUZZ_CHECK(lib.headerVersion == r.headerVersion && lib.headerSize == r.headerSize);
    FUZZ_CHECK(static_cast<int>(lib.state) == r.state);
}

void compareScans(const zivfuzz::Input& in)
{
    const std::vector<char>& p = in.payload();
    const unsigned char* data = reinterpret_cast<const unsigned char*>(in.bytes());
    const size_t size = p.size();
    const size_t chunk = 1 + in.u8(1) % 64;

    const ref::FrameIndex movie = ref::scanFramesInMemory(data, size);
    checkMovieIndex(zivudurod::scanFramesInMemory(data, size), movie);
    zivudurod::FrameScanner pieces;
    feedPayload(pieces, p, chunk);
    pieces.finish(size);
    checkMovieIndex(pieces.index(), movie);

    const ref::FusionIndex fusion = ref::scanFusionInMemory(data, size);
    zivudurod::FusionScanner whole;
    whole.scan(data, size, 0, true);
    checkFusionIndex(whole.index(), fusion);
    zivudurod::FusionScanner fusionPieces;
    feedPayload(fusionPieces, p, chunk);
    checkFusionIndex(fusionPieces.index(), fusion);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zivfuzz::silenceDiagnostics();
    const zivfuzz::Input in(data, size, kControlBytes);
    compareMapping(in);
    compareScans(in);
    compareRenderers(in);
    compareParser(in);
    compareFrame(in, in.u8(2));
    return 0;
}
