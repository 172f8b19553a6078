// PNG encoding of rendered frames.
#ifndef ZIVUDUROD_CLI_PNG_WRITER_H
#define ZIVUDUROD_CLI_PNG_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace zcli {

enum class PngLayout {
    Gray8,  // one byte per pixel
    Rgb8,   // R, G, B
    Rgba8,  // R, G, B, A
    Gray16, // one 16-bit value per pixel, in host byte order
};

// The PNG file of an unpadded width x height picture in `pixels`. Throws
// std::runtime_error with libspng's message on failure.
std::vector<unsigned char> encodePng(PngLayout layout, uint32_t width, uint32_t height, const void* pixels);

} // namespace zcli

#endif
