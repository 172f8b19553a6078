// JPEG pictures through libjpeg-turbo: the visible-light pictures of fusion
// recordings decoded for showing, and synthetic ones encoded.
#ifndef ZIVUDUROD_CLI_JPEG_CODEC_H
#define ZIVUDUROD_CLI_JPEG_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zcli {

// R, G, B bytes, rows of width * 3 bytes without padding.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// The size a JPEG declares, without decoding it; false when the header does
// not read (why says what was wrong).
bool jpegSize(const std::uint8_t* data, std::size_t size, std::uint32_t& width, std::uint32_t& height,
              std::string& why);

// Decodes a whole JPEG to RGB. A damaged picture (libjpeg-turbo's warnings
// included: a cut-off picture would otherwise come back half gray) gives
// false with the reason in why.
bool decodeJpeg(const std::uint8_t* data, std::size_t size, RgbImage& out, std::string& why);

// The picture resampled to width x height (area averaging when shrinking).
// Throws std::runtime_error when the scaler cannot be set up.
RgbImage resizeRgb(const RgbImage& image, std::uint32_t width, std::uint32_t height);

// A baseline JPEG file of the picture (4:2:0, quality 1..100). Throws
// std::runtime_error with libjpeg-turbo's message on failure.
std::vector<std::uint8_t> encodeJpeg(const RgbImage& image, int quality);

} // namespace zcli

#endif
