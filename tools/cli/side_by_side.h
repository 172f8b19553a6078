// Pictures laid out for showing: integer upscaling, and a thermal picture
// with the frame's visible-light picture beside it.
#ifndef ZIVUDUROD_CLI_SIDE_BY_SIDE_H
#define ZIVUDUROD_CLI_SIDE_BY_SIDE_H

#include "jpeg_codec.h"

#include <zivudurod/recording.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zcli {

// Every pixel repeated factor x factor times.
RgbImage upscaleNearest(const RgbImage& image, unsigned int factor);

// Where the visible pictures go: a panel as tall as the thermal picture and
// as wide as the visible picture's shape asks at that height (pictures of
// another shape are fitted to it).
class VisiblePanel {
public:
    // The panel's width from the first frame (of `indexes`, counted from 0)
    // whose JPEG header reads; the thermal width when none does.
    VisiblePanel(const zivudurod::Recording& recording, const std::size_t* indexes, std::size_t count,
                 std::uint32_t height, std::uint32_t thermalWidth);
    std::uint32_t width() const { return mWidth; }
    std::uint32_t height() const { return mHeight; }

    // Frame `index`'s visible picture at the panel's size; when it is missing
    // or damaged, a neutral gray panel, false, and the reason in why.
    bool picture(const zivudurod::Recording& recording, std::size_t index, RgbImage& out, std::string& why) const;

private:
    std::uint32_t mWidth = 0;
    std::uint32_t mHeight = 0;
};

// The thermal picture on the left, the panel on the right.
RgbImage sideBySide(const RgbImage& thermal, const RgbImage& panel);

} // namespace zcli

#endif
