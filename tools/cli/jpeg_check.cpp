#include "jpeg_check.h"

#include <turbojpeg.h>

#include <memory>
#include <string>
#include <vector>

namespace zcli {

bool jpegDecodesWhole(const std::uint8_t* data, std::size_t size, std::string& why)
{
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    if (!handle) {
        why = tjGetErrorStr2(nullptr);
        return false;
    }
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    unsigned char* bytes = const_cast<unsigned char*>(data); // turbojpeg 2.x takes no const
    const unsigned long length = static_cast<unsigned long>(size);
    if (tjDecompressHeader3(handle.get(), bytes, length, &width, &height, &subsampling, &colorspace) != 0) {
        why = tjGetErrorStr2(handle.get());
        return false;
    }
    // A damaged header can declare any size; no visible camera comes near this.
    constexpr long long kMostPixels = 1LL << 26;
    if (static_cast<long long>(width) * height > kMostPixels) {
        why = "declares " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels, more than a picture of a recording can have";
        return false;
    }
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // Warnings stop the decoder: a picture that decodes only in part is damaged.
    if (tjDecompress2(handle.get(), bytes, length, pixels.data(), width, 0, height, TJPF_RGB,
                      TJFLAG_STOPONWARNING) != 0) {
        why = tjGetErrorStr2(handle.get());
        return false;
    }
    return true;
}

} // namespace zcli
