// A borrowed view of raw values: the common input of rendering and
// measuring. Pixels count from 0, origin top-left.
#ifndef ZIVUDUROD_IMAGE_HPP
#define ZIVUDUROD_IMAGE_HPP

#include <cstddef>
#include <cstdint>

namespace zivudurod {

struct ImageView {
    const std::uint16_t* values = nullptr; // row-major
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0; // values from one row to the next; 0 means width

    std::size_t rowStride() const { return stride ? stride : width; }
    const std::uint16_t* row(std::uint32_t y) const { return values + y * rowStride(); }
};

} // namespace zivudurod

#endif
