#include "side_by_side.h"

#include <zivudurod/error.hpp>

#include <algorithm>
#include <cstring>

namespace zcli {

namespace {

const std::uint8_t kNeutralGray = 128;

} // namespace

RgbImage upscaleNearest(const RgbImage& image, unsigned int factor)
{
    if (factor <= 1)
        return image;
    RgbImage out;
    out.width = image.width * factor;
    out.height = image.height * factor;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    const std::size_t outRow = static_cast<std::size_t>(out.width) * 3;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* in = &image.pixels[static_cast<std::size_t>(y) * image.width * 3];
        std::uint8_t* first = &out.pixels[static_cast<std::size_t>(y) * factor * outRow];
        std::uint8_t* o = first;
        for (std::uint32_t x = 0; x < image.width; ++x, in += 3)
            for (unsigned int k = 0; k < factor; ++k, o += 3)
                std::memcpy(o, in, 3);
        for (unsigned int k = 1; k < factor; ++k)
            std::memcpy(first + k * outRow, first, outRow);
    }
    return out;
}

VisiblePanel::VisiblePanel(const zivudurod::Recording& recording, const std::size_t* indexes, std::size_t count,
                           double fallbackAspect)
    : mAspect(fallbackAspect)
{
    for (std::size_t k = 0; k < count; ++k) {
        try {
            const std::vector<std::uint8_t> jpeg = recording.visible(indexes[k]);
            std::uint32_t w = 0, h = 0;
            std::string why;
            if (jpegSize(jpeg.data(), jpeg.size(), w, h, why)) {
                mAspect = static_cast<double>(w) / h;
                return;
            }
        } catch (const zivudurod::Error&) {
        }
    }
}

std::uint32_t VisiblePanel::widthFor(std::uint32_t height) const
{
    // Bounded, so that a picture of an absurd shape cannot ask for gigabytes.
    const double width = std::min(mAspect, 16.0) * height + 0.5;
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(width));
}

bool VisiblePanel::picture(const zivudurod::Recording& recording, std::size_t index, std::uint32_t height,
                           RgbImage& out, std::string& why) const
{
    const std::uint32_t width = widthFor(height);
    RgbImage decoded;
    bool ok = false;
    try {
        const std::vector<std::uint8_t> jpeg = recording.visible(index);
        ok = decodeJpeg(jpeg.data(), jpeg.size(), decoded, why);
    } catch (const zivudurod::Error& e) {
        why = e.reason();
    }
    if (ok) {
        out = decoded.width == width && decoded.height == height ? std::move(decoded)
                                                                 : resizeRgb(decoded, width, height);
        return true;
    }
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<std::size_t>(width) * height * 3, kNeutralGray);
    return false;
}

RgbImage sideBySide(const RgbImage& thermal, const RgbImage& panel)
{
    RgbImage out;
    out.width = thermal.width + panel.width;
    out.height = std::max(thermal.height, panel.height);
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 3, 0);
    const std::size_t row = static_cast<std::size_t>(out.width) * 3;
    for (std::uint32_t y = 0; y < thermal.height; ++y)
        std::memcpy(&out.pixels[y * row], &thermal.pixels[static_cast<std::size_t>(y) * thermal.width * 3],
                    static_cast<std::size_t>(thermal.width) * 3);
    for (std::uint32_t y = 0; y < panel.height; ++y)
        std::memcpy(&out.pixels[y * row + static_cast<std::size_t>(thermal.width) * 3],
                    &panel.pixels[static_cast<std::size_t>(y) * panel.width * 3],
                    static_cast<std::size_t>(panel.width) * 3);
    return out;
}

} // namespace zcli
