// Region outlines on pictures, against a per-pixel check of the mask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zivudurod/measure.hpp"

namespace zv = zivudurod;

namespace {

// The outline as defined: inside the mask, with a 4-neighbour outside it or
// outside the picture.
bool onOutline(const zv::RegionMask& mask, int x, int y)
{
    auto inside = [&](int px, int py) {
        return px >= 0 && py >= 0 && px < int(mask.width()) && py < int(mask.height()) &&
               mask.contains(std::uint32_t(px), std::uint32_t(py));
    };
    return inside(x, y) && !(inside(x - 1, y) && inside(x + 1, y) && inside(x, y - 1) && inside(x, y + 1));
}

TEST(RegionOutline, EveryKindClippedOrNotMatchesThePerPixelRule)
{
    const std::uint32_t width = 23, height = 17;
    // Inside, clipped at each edge, a concave polygon, a self-crossing one
    // (a bow tie), one pixel, the whole frame.
    const std::vector<std::string> texts = {
        "rect:3,4,6,5",        "rect:-2,-3,6,7",          "rect:18,12,10,10",         "ellipse:11,8,7.5,4",
        "ellipse:0,16,5,6",    "poly:2,2,20,2,11,8,20,14,2,14", "poly:1,1,21,15,21,1,1,15", "spot:5,5",
        "spot:22,0,2",         "frame"};
    const zv::OutlineColour colour{200, 100, 50, 7};
    for (const std::string& text : texts) {
        const zv::RegionMask mask(zv::parseRegion(text), width, height);
        const std::size_t stride = width * 3 + 5; // padding the outline must not touch
        std::vector<std::uint8_t> picture(stride * height, 1);
        zv::outlineRegion(mask, picture.data(), stride, zv::PixelFormat::rgb, colour);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t* p = &picture[y * stride + x * 3];
                const bool painted = p[0] == 200 && p[1] == 100 && p[2] == 50;
                const bool untouched = p[0] == 1 && p[1] == 1 && p[2] == 1;
                ASSERT_TRUE(painted || untouched) << text << " at " << x << "," << y;
                EXPECT_EQ(painted, onOutline(mask, int(x), int(y))) << text << " at " << x << "," << y;
            }
            for (std::size_t k = width * 3; k < stride; ++k)
                EXPECT_EQ(picture[y * stride + k], 1) << text << ": padding of row " << y;
        }
    }
}

TEST(RegionOutline, FormatsTakeTheirByteOrder)
{
    const zv::RegionMask mask(zv::parseRegion("spot:1,1"), 3, 3);
    const zv::OutlineColour c{10, 20, 30, 40};
    const struct {
        zv::PixelFormat format;
        std::vector<std::uint8_t> bytes;
    } cases[] = {{zv::PixelFormat::rgb, {10, 20, 30}},
                 {zv::PixelFormat::rgba, {10, 20, 30, 40}},
                 {zv::PixelFormat::bgra, {30, 20, 10, 40}},
                 {zv::PixelFormat::argb, {40, 10, 20, 30}},
                 {zv::PixelFormat::gray8, {18}}}; // (299*10 + 587*20 + 114*30) / 1000 = 18.15
    for (const auto& c2 : cases) {
        const std::size_t bpp = zv::bytesPerPixel(c2.format);
        std::vector<std::uint8_t> picture(9 * bpp, 0);
        zv::outlineRegion(mask, picture.data(), 0, c2.format, c);
        std::vector<std::uint8_t> expected(9 * bpp, 0);
        std::copy(c2.bytes.begin(), c2.bytes.end(), expected.begin() + 4 * bpp);
        EXPECT_EQ(picture, expected) << int(c2.format);
    }
}

TEST(RegionOutline, RefusesWhatItCannotDrawOn)
{
    const zv::RegionMask mask(zv::parseRegion("rect:0,0,4,4"), 4, 4);
    std::vector<std::uint8_t> picture(64);
    auto code = [](auto call) {
        try {
            call();
        } catch (const zv::Error& e) {
            return e.code();
        }
        return zv::Errc::io; // stands for "nothing thrown"
    };
    EXPECT_EQ(code([&] { zv::outlineRegion(zv::RegionMask(), picture.data(), 0, zv::PixelFormat::rgb); }),
              zv::Errc::invalid_argument);
    EXPECT_EQ(code([&] { zv::outlineRegion(mask, nullptr, 0, zv::PixelFormat::rgb); }), zv::Errc::invalid_argument);
    EXPECT_EQ(code([&] { zv::outlineRegion(mask, picture.data(), 11, zv::PixelFormat::rgb); }),
              zv::Errc::buffer_too_small);
}

} // namespace
