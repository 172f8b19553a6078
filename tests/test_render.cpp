// Gray, RGB and false-colour renderers over frames made by the writer and
// read back through the parser.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "krm_writer.h"
#include "zivudurod.h"

namespace {

using Pixels = std::vector<uint16_t>;

std::unique_ptr<TauBitmapRaw> makeFrame(uint32_t width, uint32_t height, const Pixels& pixels)
{
    const zivwriter::Bytes bytes =
        zivwriter::buildImageFrame(zivwriter::FrameHeader{}, width, height, pixels);
    return std::unique_ptr<TauBitmapRaw>(
        new TauBitmapRaw(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
}

struct Rgb {
    unsigned r, g, b;
};

// Colour of pixel i in an RGB buffer, or of the colour part in an ARGB one.
Rgb colourAt(const unsigned char* data, size_t i, size_t bytesPerPixel)
{
    const unsigned char* p = data + i * bytesPerPixel + (bytesPerPixel - 3);
    return {p[0], p[1], p[2]};
}

// Pixels are placed at scattered indices so that a renderer mixing up rows
// or positions shows; all of them stay clear of the last line's tail.
size_t scatteredIndex(size_t k) { return k * 1103; }

TEST(GrayRender, StretchesTheFrameRangeOntoGray)
{
    const struct {
        uint16_t raw;
        unsigned gray;
    } cases[] = {{1000, 0}, {1001, 0}, {1500, 127}, {1999, 254}, {2000, 255}, {1250, 63}};
    Pixels pixels(160 * 128, 1700);
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k)
        pixels[scatteredIndex(k)] = cases[k].raw;
    auto frame = makeFrame(160, 128, pixels);
    ASSERT_EQ(1000u, frame->getMinVal());
    ASSERT_EQ(2000u, frame->getMaxVal());

    TauBitmapGrayScale gray(frame.get());
    TauBitmapRGB rgb(frame.get());
    ASSERT_NE(nullptr, gray.getDataGrayScale());
    ASSERT_NE(nullptr, rgb.getDataRGB());
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const size_t i = scatteredIndex(k);
        EXPECT_EQ(cases[k].gray, gray.getDataGrayScale()[i]) << "raw " << cases[k].raw;
        const Rgb c = colourAt(rgb.getDataRGB(), i, 3);
        EXPECT_EQ(cases[k].gray, c.r) << "raw " << cases[k].raw;
        EXPECT_EQ(cases[k].gray, c.g) << "raw " << cases[k].raw;
        EXPECT_EQ(cases[k].gray, c.b) << "raw " << cases[k].raw;
    }
}

TEST(PaletteRender, ColoursEveryScaledValueByTheRamp)
{
    // Range 1000..1799 makes the scaled value raw - 1000.
    const struct {
        unsigned s;
        Rgb colour;
    } cases[] = {
        {0, {0, 0, 0}},         {1, {2, 0, 2}},          {50, {108, 0, 106}},
        {99, {213, 0, 209}},    {100, {216, 0, 212}},    {150, {119, 1, 188}},
        {199, {23, 2, 164}},    {250, {13, 110, 198}},   {299, {6, 215, 233}},
        {350, {3, 151, 117}},   {399, {1, 86, 3}},       {450, {114, 155, 2}},
        {499, {226, 225, 4}},   {550, {175, 118, 3}},    {599, {123, 12, 1}},
        {650, {165, 27, 21}},   {699, {208, 44, 42}},    {750, {232, 150, 149}},
        {799, {254, 252, 252}},
    };
    Pixels pixels(160 * 128, 1400);
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k)
        pixels[scatteredIndex(k)] = static_cast<uint16_t>(1000 + cases[k].s);
    auto frame = makeFrame(160, 128, pixels);
    ASSERT_EQ(1000u, frame->getMinVal());
    ASSERT_EQ(1799u, frame->getMaxVal());

    TauBitmapRGBFusion rgb(frame.get());
    TauBitmapARGBFusion argb(frame.get(), 128);
    ASSERT_NE(nullptr, rgb.getDataRGB());
    ASSERT_NE(nullptr, argb.getDataARGB());
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const size_t i = scatteredIndex(k);
        const Rgb want = cases[k].colour;
        for (const Rgb got : {colourAt(rgb.getDataRGB(), i, 3), colourAt(argb.getDataARGB(), i, 4)}) {
            EXPECT_EQ(want.r, got.r) << "s " << cases[k].s;
            EXPECT_EQ(want.g, got.g) << "s " << cases[k].s;
            EXPECT_EQ(want.b, got.b) << "s " << cases[k].s;
        }
        EXPECT_EQ(128, argb.getDataARGB()[4 * i]);
    }
}

TEST(Render, FlatFrameRendersBlack)
{
    auto frame = makeFrame(160, 128, Pixels(160 * 128, 1500));
    ASSERT_EQ(frame->getMinVal(), frame->getMaxVal());

    TauBitmapGrayScale gray(frame.get());
    TauBitmapRGB rgb(frame.get());
    TauBitmapRGBRainbow rainbow(frame.get());
    TauBitmapARGBFusion argb(frame.get(), 77);
    const std::vector<unsigned char> zeros1(gray.getDataGrayScaleSize(), 0);
    const std::vector<unsigned char> zeros3(rgb.getDataRGBSize(), 0);
    ASSERT_EQ(20480u, zeros1.size());
    EXPECT_EQ(zeros1, std::vector<unsigned char>(gray.getDataGrayScale(),
                                                 gray.getDataGrayScale() + zeros1.size()));
    EXPECT_EQ(zeros3, std::vector<unsigned char>(rgb.getDataRGB(), rgb.getDataRGB() + zeros3.size()));
    EXPECT_EQ(zeros3, std::vector<unsigned char>(rainbow.getDataRGB(),
                                                 rainbow.getDataRGB() + zeros3.size()));
    std::vector<unsigned char> alphaBlack(argb.getDataARGBSize(), 0);
    for (size_t i = 0; i < alphaBlack.size(); i += 4)
        alphaBlack[i] = 77;
    EXPECT_EQ(alphaBlack, std::vector<unsigned char>(argb.getDataARGB(),
                                                     argb.getDataARGB() + alphaBlack.size()));
}

// Every supported size, random values: gray follows scale() pixel by pixel,
// RGB repeats gray, Rainbow equals Fusion and ARGB is alpha plus RGB.
TEST(Render, RandomFramesOfEverySupportedSize)
{
    const struct {
        uint32_t width, height;
    } sizes[] = {{160, 128}, {324, 256}, {336, 256}, {640, 512}};
    std::mt19937 random(20240611);
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const size_t count = size_t(size.width) * size.height;
        std::uniform_int_distribution<int> value(2, 16383);
        Pixels pixels(count);
        for (uint16_t& p : pixels)
            p = static_cast<uint16_t>(value(random));
        auto frame = makeFrame(size.width, size.height, pixels);
        const Pixels readBack = zivwriter::readBackImage(size.width, size.height, pixels);
        ASSERT_EQ(count, frame->getDataRawSize());

        const unsigned char alpha = static_cast<unsigned char>(random());
        TauBitmapGrayScale gray(frame.get());
        TauBitmapRGB rgb(frame.get());
        TauBitmapRGBFusion rgbFusion(frame.get());
        TauBitmapRGBRainbow rgbRainbow(frame.get());
        TauBitmapARGBFusion argbFusion(frame.get(), alpha);
        TauBitmapARGBRainbow argbRainbow(frame.get(), alpha);
        ASSERT_EQ(count, gray.getDataGrayScaleSize());
        ASSERT_EQ(count * 3, rgb.getDataRGBSize());
        ASSERT_EQ(count * 3, rgbFusion.getDataRGBSize());
        ASSERT_EQ(count * 3, rgbRainbow.getDataRGBSize());
        ASSERT_EQ(count * 4, argbFusion.getDataARGBSize());
        ASSERT_EQ(count * 4, argbRainbow.getDataARGBSize());
        EXPECT_EQ(size.width, argbRainbow.getWidth());
        EXPECT_EQ(size.height, argbRainbow.getHeight());

        const unsigned lo = frame->getMinVal(), hi = frame->getMaxVal();
        size_t mismatches = 0;
        for (size_t i = 0; i < count && mismatches < 5; ++i) {
            const unsigned char g = gray.getDataGrayScale()[i];
            const unsigned char* c = rgb.getDataRGB() + 3 * i;
            const unsigned char* f = rgbFusion.getDataRGB() + 3 * i;
            const unsigned char* a = argbFusion.getDataARGB() + 4 * i;
            const bool ok = g == scale(readBack[i], lo, hi, 0, 255) && c[0] == g && c[1] == g &&
                            c[2] == g && a[0] == alpha && a[1] == f[0] && a[2] == f[1] && a[3] == f[2];
            if (!ok) {
                ++mismatches;
                ADD_FAILURE() << "pixel " << i << " raw " << readBack[i];
            }
        }
        EXPECT_EQ(0, memcmp(rgbFusion.getDataRGB(), rgbRainbow.getDataRGB(), count * 3));
        EXPECT_EQ(0, memcmp(argbFusion.getDataARGB(), argbRainbow.getDataARGB(), count * 4));
    }
}

// Only the pixel count is checked: 256 x 80 has that of 160 x 128.
TEST(Render, AcceptsAnyShapeWithASupportedPixelCount)
{
    auto frame = makeFrame(256, 80, Pixels(256 * 80, 3000));
    ASSERT_EQ(256u, frame->getWidth());
    ASSERT_EQ(80u, frame->getHeight());
    testing::internal::CaptureStdout();
    TauBitmapGrayScale gray(frame.get());
    TauBitmapRGB rgb(frame.get());
    TauBitmapARGBRainbow argb(frame.get(), 255);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(20480u, gray.getDataGrayScaleSize());
    EXPECT_EQ(20480u * 3, rgb.getDataRGBSize());
    EXPECT_EQ(20480u * 4, argb.getDataARGBSize());
}

// An unsupported size leaves every renderer without a buffer but with the
// frame's dimensions; only the gray renderers say so. A null frame (what
// KRMStream::getFrame stores for a number out of range) is a 0 x 0 one.
TEST(Render, UnsupportedPixelCountLeavesNoBuffer)
{
    const std::unique_ptr<TauBitmapRaw> owned[] = {makeFrame(320, 240, Pixels(320 * 240, 3000)),
                                                   std::unique_ptr<TauBitmapRaw>(new TauBitmapRaw())};
    TauBitmapRaw* const frames[] = {owned[0].get(), owned[1].get(), nullptr};
    for (TauBitmapRaw* frame : frames) {
        const unsigned w = frame ? frame->getWidth() : 0, h = frame ? frame->getHeight() : 0;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));

        testing::internal::CaptureStdout();
        TauBitmapGrayScale gray(frame);
        EXPECT_EQ("TauBitmapGrayScale: Number of elements invalid\n", testing::internal::GetCapturedStdout());
        EXPECT_EQ(nullptr, gray.getDataGrayScale());
        EXPECT_EQ(0u, gray.getDataGrayScaleSize());
        EXPECT_EQ(w, gray.getWidth());
        EXPECT_EQ(h, gray.getHeight());

        testing::internal::CaptureStdout();
        TauBitmapRGB rgb(frame);
        EXPECT_EQ("TauBitmapRGB: Resolution invalid\n", testing::internal::GetCapturedStdout());
        EXPECT_EQ(nullptr, rgb.getDataRGB());
        EXPECT_EQ(0u, rgb.getDataRGBSize());
        EXPECT_EQ(nullptr, rgb.scanLine(0));
        EXPECT_EQ(w, rgb.getWidth());
        EXPECT_EQ(h, rgb.getHeight());

        testing::internal::CaptureStdout();
        TauBitmapRGBFusion rgbFusion(frame);
        TauBitmapRGBRainbow rgbRainbow(frame);
        TauBitmapARGBFusion argbFusion(frame, 255);
        TauBitmapARGBRainbow argbRainbow(frame, 255);
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        EXPECT_EQ(nullptr, rgbFusion.getDataRGB());
        EXPECT_EQ(nullptr, rgbRainbow.getDataRGB());
        EXPECT_EQ(nullptr, argbFusion.getDataARGB());
        EXPECT_EQ(nullptr, argbRainbow.getDataARGB());
        EXPECT_EQ(0u, rgbFusion.getDataRGBSize());
        EXPECT_EQ(0u, rgbRainbow.getDataRGBSize());
        EXPECT_EQ(0u, argbFusion.getDataARGBSize());
        EXPECT_EQ(0u, argbRainbow.getDataARGBSize());
        EXPECT_EQ(nullptr, rgbFusion.scanLine(0));
        EXPECT_EQ(nullptr, argbRainbow.scanLine(0));
        EXPECT_EQ(w, argbFusion.getWidth());
        EXPECT_EQ(h, argbFusion.getHeight());
    }
}

template <class Renderer>
void expectScanLines(const Renderer& renderer, const unsigned char* data, size_t bytesPerPixel)
{
    const size_t rowBytes = renderer.getWidth() * bytesPerPixel;
    const unsigned last = renderer.getHeight() - 1;
    EXPECT_EQ(data, renderer.scanLine(0));
    EXPECT_EQ(data + last * rowBytes, renderer.scanLine(last));
    EXPECT_EQ(nullptr, renderer.scanLine(last + 1));
}

TEST(Render, ScanLinePointsAtTheStartOfARow)
{
    auto frame = makeFrame(336, 256, Pixels(336 * 256, 4000));
    TauBitmapRGB rgb(frame.get());
    TauBitmapRGBFusion rgbFusion(frame.get());
    TauBitmapRGBRainbow rgbRainbow(frame.get());
    TauBitmapARGBFusion argbFusion(frame.get(), 1);
    TauBitmapARGBRainbow argbRainbow(frame.get(), 1);
    ASSERT_NE(nullptr, rgb.getDataRGB());
    expectScanLines(rgb, rgb.getDataRGB(), 3);
    expectScanLines(rgbFusion, rgbFusion.getDataRGB(), 3);
    expectScanLines(rgbRainbow, rgbRainbow.getDataRGB(), 3);
    expectScanLines(argbFusion, argbFusion.getDataARGB(), 4);
    expectScanLines(argbRainbow, argbRainbow.getDataARGB(), 4);
}

} // namespace
