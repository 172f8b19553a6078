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
// as wide as the visible pictures' shape asks at that height (a picture of
// another shape is fitted to it).
class VisiblePanel {
public:
    // The shape of the first frame (of `indexes`, counted from 0) whose JPEG
    // header reads; `fallbackAspect` (width / height) when none does.
    VisiblePanel(const zivudurod::Recording& recording, const std::size_t* indexes, std::size_t count,
                 double fallbackAspect);
    std::uint32_t widthFor(std::uint32_t height) const;

    // Frame `index`'s visible picture, widthFor(height) x height; when it is
    // missing or damaged, a neutral gray panel, false, and the reason in why.
    // Safe to call from several threads at once.
    bool picture(const zivudurod::Recording& recording, std::size_t index, std::uint32_t height, RgbImage& out,
                 std::string& why) const;

private:
    double mAspect = 1;
};

// The thermal picture on the left, the panel on the right.
RgbImage sideBySide(const RgbImage& thermal, const RgbImage& panel);

} // namespace zcli

#endif
