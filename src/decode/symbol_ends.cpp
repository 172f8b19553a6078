#include "decode/symbol_ends.h"

#include "decode/compressed_stream.h"

namespace zivudurod {
namespace detail {

namespace {

// `count` (1 to 16) stream bits from bit `pos` on, most significant first;
// bits past the stream's `words` words read as 0.
uint32_t streamBits(const unsigned char* stream, uint64_t words, uint64_t pos, unsigned count)
{
    uint32_t window = 0; // the word holding `pos` and the one after, first on top
    for (uint64_t w = pos >> 4, k = 0; k < 2; ++w, ++k) {
        const uint32_t word = w < words ? static_cast<uint32_t>(stream[2 * w] | stream[2 * w + 1] << 8) : 0;
        window = window << 16 | word;
    }
    return (window << (pos & 15)) >> (32 - count);
}

// Total size of a symbol by its two-bit prefix.
constexpr unsigned kSymbolBits[4] = {16, 8, 6, 5};

} // namespace

void decodedWordEnds(const unsigned char* frame, uint32_t frameWords, std::vector<uint64_t>& ends)
{
    ends.clear();
    if (frameWords <= kFirstStreamWord)
        return;
    const unsigned char* stream = frame + 2 * static_cast<uint64_t>(kFirstStreamWord);
    const uint64_t words = frameWords - kFirstStreamWord;
    const uint64_t total = words * 16;
    // A symbol is taken when it ends within the stream.
    const auto symbolEnd = [&](uint64_t pos) -> uint64_t {
        if (pos >= total)
            return 0;
        const uint64_t end = pos + kSymbolBits[streamBits(stream, words, pos, 2)];
        return end <= total ? end : 0;
    };
    uint64_t pos = 0;
    while (ends.size() < kMaxDecodedWords) {
        const uint64_t end = symbolEnd(pos);
        if (end == 0)
            break;
        const bool absolute = end - pos == 16;
        const uint32_t payload = absolute ? streamBits(stream, words, pos + 2, 14) : 0;
        pos = end;
        if (absolute && payload == 1) {
            // The counter symbol belongs to its marker's word.
            if (const uint64_t counterEnd = symbolEnd(pos))
                pos = counterEnd;
        } else if (!absolute && ends.empty()) {
            continue; // a difference needs a stored word before it
        }
        ends.push_back(pos);
    }
}

} // namespace detail
} // namespace zivudurod
