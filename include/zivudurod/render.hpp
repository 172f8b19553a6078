// Rendering raw values into caller memory: any image size, a palette, a
// contrast mode (how raw values map onto the palette), and a pixel format
// with a row stride. Damping state for sequences is an object the caller
// keeps between frames.
#ifndef ZIVUDUROD_RENDER_HPP
#define ZIVUDUROD_RENDER_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zivudurod/config.h"
#include "zivudurod/error.hpp"
#include "zivudurod/image.hpp"

namespace zivudurod {

enum class PixelFormat { gray8, rgb, rgba, bgra, argb };
ZIVUDUROD_API std::size_t bytesPerPixel(PixelFormat format);

// gray and rgb: the fixed gray mapping (one byte, or the same byte three
// times); fusion and rainbow: the nine-colour ramp; the rest 256-entry tables.
enum class Palette {
    gray, rgb, fusion, rainbow,
    white_hot, black_hot, iron, inferno, magma, viridis, plasma, turbo
};
ZIVUDUROD_API const char* paletteName(Palette palette); // as the tool spells it
ZIVUDUROD_API std::vector<std::string> paletteNames();
// Errc::invalid_argument naming the text when unknown.
ZIVUDUROD_API Palette parsePalette(const std::string& text);

// How raw values map onto the palette.
struct Contrast {
    enum class Mode { minmax, range, percentile, plateau } mode = Mode::minmax;
    double low = 0, high = 0; // range: raw LO,HI; percentile: LOW,HIGH (0..100)
    double plateau = 0;       // plateau: pixels per bin (0: the default)
    double maxGain = 0;       // plateau: output levels per raw count (0: the default)
};
// "minmax", "range:LO,HI", "percentile:LOW,HIGH", "plateau[:P[,G]]";
// Errc::invalid_argument naming the text when malformed.
ZIVUDUROD_API Contrast parseContrast(const std::string& text);
ZIVUDUROD_API std::string contrastText(const Contrast& contrast);
ZIVUDUROD_API std::vector<std::string> contrastModeNames(); // minmax, range, percentile, plateau

struct RenderOptions {
    Palette palette = Palette::fusion;
    Contrast contrast;
    PixelFormat format = PixelFormat::rgb;
    std::uint8_t alpha = 255; // for formats with alpha
    bool reverse = false;
    bool outOfRange = false;  // values below/above the display range in blue/red
};

// The mapping actually used for a frame: raw values low..high onto the palette.
struct DisplayRange {
    std::uint16_t low = 0;
    std::uint16_t high = 0;
};

// Damping for sequences: the mapping is smoothed from frame to frame.
// damping 0: each frame on its own. Keep one per sequence.
class ZIVUDUROD_API DisplayState {
public:
    explicit DisplayState(double damping = 0);
    ~DisplayState();
    DisplayState(DisplayState&&) noexcept;
    DisplayState& operator=(DisplayState&&) noexcept;
    double damping() const;
    void reset();

private:
    friend struct DisplayAccess;
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

// Renders `image` into `out` (rows `outStride` bytes apart; 0 means
// width x bytesPerPixel). With Contrast minmax, gray/rgb/fusion/rainbow give
// the bytes of the fixed renderers. Returns the range used.
ZIVUDUROD_API DisplayRange render(const ImageView& image, const RenderOptions& options,
                                  std::uint8_t* out, std::size_t outStride = 0,
                                  DisplayState* state = nullptr);

} // namespace zivudurod

#endif
