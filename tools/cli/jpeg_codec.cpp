#include "jpeg_codec.h"

#include <turbojpeg.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <memory>
#include <stdexcept>

namespace zcli {

namespace {

struct TjDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

} // namespace

RgbImage resizeRgb(const RgbImage& image, std::uint32_t width, std::uint32_t height)
{
    RgbImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    if (width == 0 || height == 0)
        return out;
    const bool shrinking = width < image.width || height < image.height;
    SwsContext* sws = sws_getContext(static_cast<int>(image.width), static_cast<int>(image.height), AV_PIX_FMT_RGB24,
                                     static_cast<int>(width), static_cast<int>(height), AV_PIX_FMT_RGB24,
                                     shrinking ? SWS_AREA : SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws)
        throw std::runtime_error("cannot scale a " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                                 " picture to " + std::to_string(width) + "x" + std::to_string(height));
    const std::uint8_t* const src[1] = {image.pixels.data()};
    const int srcStride[1] = {static_cast<int>(image.width * 3)};
    std::uint8_t* const dst[1] = {out.pixels.data()};
    const int dstStride[1] = {static_cast<int>(width * 3)};
    sws_scale(sws, src, srcStride, 0, static_cast<int>(image.height), dst, dstStride);
    sws_freeContext(sws);
    return out;
}

std::vector<std::uint8_t> encodeJpeg(const RgbImage& image, int quality)
{
    TjHandle tj(tjInitCompress());
    if (!tj)
        throw std::runtime_error("libjpeg-turbo cannot start an encoder");
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj.get(), image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.width) * 3,
                    static_cast<int>(image.height), TJPF_RGB, &jpeg, &size, TJSAMP_420, quality, 0) != 0) {
        const char* text = tjGetErrorStr2(tj.get());
        const std::string reason = text && *text ? text : "libjpeg-turbo failed";
        tjFree(jpeg);
        throw std::runtime_error("JPEG encoding failed: " + reason);
    }
    std::vector<std::uint8_t> file(jpeg, jpeg + size);
    tjFree(jpeg);
    return file;
}

} // namespace zcli
