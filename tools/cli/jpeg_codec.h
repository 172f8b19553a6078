// JPEG pictures through libjpeg-turbo: the visible-light pictures of fusion
// recordings decoded for showing (the decoder the faces share), resized,
// and synthetic ones encoded.
#ifndef ZIVUDUROD_CLI_JPEG_CODEC_H
#define ZIVUDUROD_CLI_JPEG_CODEC_H

#include <picture_check.h>

#include <cstdint>
#include <vector>

namespace zcli {

using zpicture::decodeJpeg;
using zpicture::jpegSize;
using zpicture::RgbImage;

// The picture resampled to width x height (area averaging when shrinking).
// Throws std::runtime_error when the scaler cannot be set up.
RgbImage resizeRgb(const RgbImage& image, std::uint32_t width, std::uint32_t height);

// A baseline JPEG file of the picture (4:2:0, quality 1..100). Throws
// std::runtime_error with libjpeg-turbo's message on failure.
std::vector<std::uint8_t> encodeJpeg(const RgbImage& image, int quality);

} // namespace zcli

#endif
