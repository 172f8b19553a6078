#include "bitmap/gray_rgb_render.h"

#include <iostream>

#include "bitmap/scale.h"

namespace {
constexpr unsigned int kGrayTop = 255;
}

void renderGrayPixels(const unsigned int* raw, size_t count, unsigned int minVal,
                      unsigned int maxVal, unsigned char* out)
{
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(scale(raw[i], minVal, maxVal, 0, kGrayTop));
}

void renderGrayRGBPixels(const unsigned int* raw, size_t count, unsigned int minVal,
                         unsigned int maxVal, unsigned char* out)
{
    for (size_t i = 0; i < count; ++i) {
        const unsigned char s = static_cast<unsigned char>(scale(raw[i], minVal, maxVal, 0, kGrayTop));
        out[3 * i] = s;
        out[3 * i + 1] = s;
        out[3 * i + 2] = s;
    }
}

TauBitmapGrayScale::TauBitmapGrayScale(TauBitmapRaw* tauBmpRaw)
    : TauBitmap(tauBmpRaw->getWidth(), tauBmpRaw->getHeight())
{
    const int elements = static_cast<int>(mWidth * mHeight);
    if (!isSupportedPixelCount(elements)) {
        std::cout << "TauBitmapGrayScale: Number of elements invalid" << std::endl;
        return;
    }
    const size_t count = static_cast<size_t>(elements);
    mData.reset(new unsigned char[count]);
    renderGrayPixels(tauBmpRaw->getDataRaw(), count, tauBmpRaw->getMinVal(),
                     tauBmpRaw->getMaxVal(), mData.get());
}

TauBitmapGrayScale::~TauBitmapGrayScale() {}

TauBitmapRGB::TauBitmapRGB(TauBitmapRaw* tauBmpRaw)
    : TauBitmap(tauBmpRaw->getWidth(), tauBmpRaw->getHeight())
{
    const int elements = static_cast<int>(mWidth * mHeight);
    if (!isSupportedPixelCount(elements)) {
        std::cout << "TauBitmapRGB: Resolution invalid" << std::endl;
        return;
    }
    const size_t count = static_cast<size_t>(elements);
    mData.reset(new unsigned char[count * 3]);
    renderGrayRGBPixels(tauBmpRaw->getDataRaw(), count, tauBmpRaw->getMinVal(),
                        tauBmpRaw->getMaxVal(), mData.get());
}

TauBitmapRGB::~TauBitmapRGB() {}
