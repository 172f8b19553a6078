#include "stream/fusion_scan.h"

#include <algorithm>

#include "stream/header_size.h"

namespace zivudurod {

namespace {

bool isImageTag(const unsigned char* b)
{
    return b[0] == 'J' && b[1] == 'P' && b[2] == 'E' && b[3] == 'G';
}

bool isEndMarker(const unsigned char* b)
{
    return b[0] == 0xFF && b[1] == 0xD9;
}

} // namespace

void FusionScanner::scan(const unsigned char* window, std::size_t length, uint64_t windowOffset,
                         bool endOfInput)
{
    const uint64_t windowEnd = windowOffset + length;
    uint64_t position = std::max(mNextPosition, windowOffset);
    while (position < windowEnd) {
        const std::size_t available = static_cast<std::size_t>(windowEnd - position);
        // Mid-input, wait for the next window rather than test with fewer bytes.
        if (!endOfInput && available <= kMaxLookahead)
            break;
        step(window + (position - windowOffset), available, position);
        ++position;
    }
    mNextPosition = position;
}

inline void FusionScanner::step(const unsigned char* b, std::size_t available, uint64_t& position)
{
    switch (mIndex.state) {
    case SEARCH_BEGING_VORN_HEADER:
        // The version byte is needed only while the version is undetected.
        if (available >= (mIndex.headerVersion == -1 ? 5u : 4u) && isFrameSignature(b))
            onFrameSignature(b, position);
        return;
    case SEARCH_BEGIN_JPEG_HEADER:
        if (available >= 5 && isImageTag(b) && static_cast<signed char>(b[4]) == mIndex.headerVersion)
            onImageTag(position);
        return;
    case SEARCH_END_JPEG_DATA:
        // Four pairs per step; the first that reads 0xFF 0xD9 wins.
        for (std::size_t k = 0; k < 4 && k + 1 < available; ++k) {
            if (isEndMarker(b + k)) {
                position += k;
                onEndMarker(position);
                return;
            }
        }
        position += 3;
        return;
    }
}

void FusionScanner::onFrameSignature(const unsigned char* b, uint64_t& position)
{
    mTimes.startFrame();
    if (mIndex.headerVersion == -1)
        detectHeaderVersion(b[4], mIndex.headerVersion, mIndex.headerSize);
    mIndex.idxKRM.push_back(position);
    mFrameIdxLast = position;
    skipHeader(position);
    mIndex.state = SEARCH_BEGIN_JPEG_HEADER;
}

void FusionScanner::onImageTag(uint64_t& position)
{
    mIndex.idxJPEG.push_back(position);
    mIndex.sizeKRM.push_back(static_cast<uint32_t>(position - mFrameIdxLast));
    mFrameIdxLast = position;
    mIndex.state = SEARCH_END_JPEG_DATA;
    skipHeader(position);
}

void FusionScanner::onEndMarker(uint64_t position)
{
    mIndex.sizeJPEG.push_back(static_cast<uint32_t>(position - mFrameIdxLast));
    mIndex.state = SEARCH_BEGING_VORN_HEADER;
    mTimes.endFrame();
}

void FusionScanner::skipHeader(uint64_t& position) const
{
    if (mIndex.headerSize != -1)
        position += static_cast<uint64_t>(mIndex.headerSize);
}

} // namespace zivudurod
