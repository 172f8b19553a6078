#include "bitmap/palette_render.h"

#include <cstdint>

#include "bitmap/colour_ramp.h"
#include "bitmap/scale.h"

void renderRampRGBPixels(const unsigned int* raw, size_t count, unsigned int minVal,
                         unsigned int maxVal, unsigned char* out)
{
    for (size_t i = 0; i < count; ++i)
        rampColour(scale(raw[i], minVal, maxVal, 0, kRampTop), out + 3 * i);
}

void renderRampARGBPixels(const unsigned int* raw, size_t count, unsigned int minVal,
                          unsigned int maxVal, unsigned char alpha, unsigned char* out)
{
    for (size_t i = 0; i < count; ++i) {
        unsigned char* pixel = out + 4 * i;
        pixel[0] = alpha;
        rampColour(scale(raw[i], minVal, maxVal, 0, kRampTop), pixel + 1);
    }
}

namespace {

// Buffer for `frame` with `bytesPerPixel` bytes per pixel, or null (and
// silently so) when the frame's size is not one the renderers accept.
std::unique_ptr<unsigned char[]> allocateRampBuffer(const TauBitmap& frame, size_t bytesPerPixel,
                                                    size_t& count)
{
    const int elements = static_cast<int>(frame.getWidth() * frame.getHeight());
    if (!isSupportedPixelCount(elements)) {
        count = 0;
        return nullptr;
    }
    count = static_cast<size_t>(elements);
    return std::unique_ptr<unsigned char[]>(new unsigned char[count * bytesPerPixel]);
}

void renderRampRGB(TauBitmapRaw* frame, std::unique_ptr<unsigned char[]>& data)
{
    size_t count = 0;
    data = allocateRampBuffer(*frame, 3, count);
    if (data)
        renderRampRGBPixels(frame->getDataRaw(), count, frame->getMinVal(), frame->getMaxVal(),
                            data.get());
}

void renderRampARGB(TauBitmapRaw* frame, unsigned char alpha, std::unique_ptr<unsigned char[]>& data)
{
    size_t count = 0;
    data = allocateRampBuffer(*frame, 4, count);
    if (data)
        renderRampARGBPixels(frame->getDataRaw(), count, frame->getMinVal(), frame->getMaxVal(),
                             alpha, data.get());
}

} // namespace

TauBitmapRGBFusion::TauBitmapRGBFusion(TauBitmapRaw* tauBmpRaw)
    : TauBitmap(tauBmpRaw->getWidth(), tauBmpRaw->getHeight())
{
    renderRampRGB(tauBmpRaw, mData);
}

TauBitmapRGBFusion::~TauBitmapRGBFusion() {}

TauBitmapARGBFusion::TauBitmapARGBFusion(TauBitmapRaw* tauBmpRaw, unsigned char alpha)
    : TauBitmap(tauBmpRaw->getWidth(), tauBmpRaw->getHeight())
{
    renderRampARGB(tauBmpRaw, alpha, mData);
}

TauBitmapARGBFusion::~TauBitmapARGBFusion() {}

TauBitmapRGBRainbow::TauBitmapRGBRainbow(TauBitmapRaw* tauBmpRaw)
    : TauBitmap(tauBmpRaw->getWidth(), tauBmpRaw->getHeight())
{
    renderRampRGB(tauBmpRaw, mData);
}

TauBitmapRGBRainbow::~TauBitmapRGBRainbow() {}

TauBitmapARGBRainbow::TauBitmapARGBRainbow(TauBitmapRaw* tauBmpRaw, unsigned char alpha)
    : TauBitmap(tauBmpRaw->getWidth(), tauBmpRaw->getHeight())
{
    renderRampARGB(tauBmpRaw, alpha, mData);
}

TauBitmapARGBRainbow::~TauBitmapARGBRainbow() {}
