#include "stream/frame_scan.h"

#include <algorithm>
#include <cstring>

#include "stream/header_size.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zivudurod {

namespace {

// The first of the `n` positions from `p` on that holds "VO" (a signature's
// first two bytes), or null. Reads the byte after the last position too.
// Compressed pixel data holds a "V" every 256 bytes or so, "VO" every
// 65536: looking for both skips far more than looking for the "V" alone.
const unsigned char* findSignatureStart(const unsigned char* p, std::size_t n)
{
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8('V');
    const __m128i o = _mm_set1_epi8('O');
    for (; k + 32 <= n; k += 32) {
        const __m128i m0 = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), v),
                                         _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 1)), o));
        const __m128i m1 =
            _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 16)), v),
                          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 17)), o));
        if (_mm_movemask_epi8(_mm_or_si128(m0, m1)) != 0) {
            const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(m0)) |
                                  (static_cast<unsigned>(_mm_movemask_epi8(m1)) << 16);
            return p + k + __builtin_ctz(hits);
        }
    }
#endif
    for (; k < n; ++k) {
        if (p[k] == 'V' && p[k + 1] == 'O')
            return p + k;
    }
    return nullptr;
}

} // namespace

void FrameScanner::scan(const unsigned char* window, std::size_t length, uint64_t windowOffset,
                        bool /*endOfInput: every test here needs all five bytes*/)
{
    const uint64_t windowEnd = windowOffset + length;
    uint64_t position = std::max(mNextPosition, windowOffset);
    // Positions whose five bytes lie in the window end before lastEnd; only
    // those holding "VO" can start a signature.
    if (windowEnd <= kMaxLookahead) {
        mNextPosition = position;
        return;
    }
    const uint64_t lastEnd = windowEnd - kMaxLookahead;
    while (position < lastEnd) {
        const unsigned char* from = window + (position - windowOffset);
        const unsigned char* hit = findSignatureStart(from, static_cast<std::size_t>(lastEnd - position));
        if (hit == nullptr) {
            position = lastEnd;
            break;
        }
        position += static_cast<uint64_t>(hit - from);
        const unsigned char* b = window + (position - windowOffset);
        if (isFrameSignature(b)) {
            if (mIndex.headerVersion == -1)
                detectHeaderVersion(b[4], mIndex.headerVersion, mIndex.headerSize, mReport);
            recordFrame(position);
            if (mIndex.headerSize != -1)
                position += static_cast<uint64_t>(mIndex.headerSize);
        }
        ++position;
    }
    mNextPosition = position;
}

void FrameScanner::recordFrame(uint64_t offset)
{
    mIndex.offsets.push_back(offset);
    if (mIndex.offsets.size() >= 2)
        mIndex.sizes.push_back(static_cast<uint32_t>(offset - mFrameIdxLast));
    mFrameIdxLast = offset;
}

void FrameScanner::finish(uint64_t recordingSize)
{
    if (mIndex.offsets.empty())
        return;
    // A file that shrank during the scan must not wrap the last size around.
    const uint64_t last = recordingSize > mFrameIdxLast ? recordingSize - mFrameIdxLast : 0;
    mIndex.sizes.push_back(static_cast<uint32_t>(last));
}

FrameIndex scanFramesInMemory(const unsigned char* data, std::size_t size)
{
    FrameScanner scanner;
    scanner.scan(data, size, 0, true);
    scanner.finish(size);
    return std::move(scanner.index());
}

} // namespace zivudurod
