// The value mapping shared by every renderer, and the frame sizes the
// renderers accept.
#ifndef ZIVUDUROD_BITMAP_SCALE_H
#define ZIVUDUROD_BITMAP_SCALE_H

#include "zivudurod.h" // scale() is public

// True for the pixel counts of 160x128, 324x256, 336x256 and 640x512 frames.
// Only the product counts, so 256x80 passes and 320x240 does not.
bool isSupportedPixelCount(int elements);

#endif
