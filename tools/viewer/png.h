// PNG encoding of rendered pictures through libspng.
#ifndef ZIVUDUROD_VIEWER_PNG_H
#define ZIVUDUROD_VIEWER_PNG_H

#include <cstdint>
#include <string>

namespace zview {

// The PNG file of an unpadded width x height R,G,B picture. Tuned for speed
// (frames are encoded while the page plays); throws std::runtime_error.
std::string encodeRgbPng(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgb);

} // namespace zview

#endif
