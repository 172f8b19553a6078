#include "decode/compressed_stream.h"

#include <cstddef>

#include "decode/byte_order.h"

namespace zivudurod {
namespace {

// A cursor that reads one bit at a time. It moves to the next word only when
// the next bit is needed, so a stream that ends exactly at a word boundary
// fails only at the next read.
class SymbolReader {
public:
    SymbolReader(const unsigned char* frame, uint32_t frameWords)
        : mFrame(frame), mFrameWords(frameWords)
    {
    }

    // Reads the next symbol: its payload (not yet mapped to a difference) and
    // its length in bits. False when the stream ends before it is complete.
    bool getNextValueFromCompressed(int16_t& value, uint8_t& symbol_size)
    {
        if (mWordIdx >= mFrameWords)
            return false;
        if (mBitIdx == 16 && !advance())
            return false;
        const int first = readBit();
        if (mBitIdx == 16 && !advance())
            return false;
        const int second = readBit();
        static const uint8_t sizeByPrefix[4] = {16, 8, 6, 5};
        symbol_size = sizeByPrefix[(first << 1) | second];

        value = 0;
        for (int k = 0; k <= symbol_size - 3; ++k) {
            if (mBitIdx == 16 && !advance())
                return false;
            value = static_cast<int16_t>(value | (readBit() << (symbol_size - 3 - k)));
        }
        return true;
    }

private:
    bool advance()
    {
        ++mWordIdx;
        mBitIdx = 0;
        return mWordIdx < mFrameWords;
    }

    int readBit()
    {
        const uint16_t word = loadLE16(mFrame + 2 * static_cast<size_t>(mWordIdx));
        return (word >> (15 - mBitIdx++)) & 1;
    }

    const unsigned char* mFrame;
    uint32_t mFrameWords;
    uint32_t mWordIdx = kFirstStreamWord;
    uint32_t mBitIdx = 0;
};

int32_t differenceOf(int16_t payload, uint8_t symbol_size)
{
    switch (symbol_size) {
    case 8:
        return (payload & 0x20) ? payload - 64 - 12 : payload + 12;
    case 6:
        return (payload & 0x08) ? payload - 16 - 4 : payload + 4;
    default: // 5
        return (payload & 0x04) ? payload - 8 : payload;
    }
}

} // namespace

DecodedStream decodeCompressedStream(const unsigned char* frame, uint32_t frameWords, uint16_t* out)
{
    DecodedStream result;
    SymbolReader reader(frame, frameWords);
    uint32_t stored = 0;
    int16_t value = 0;
    uint8_t symbol_size = 0;

    while (reader.getNextValueFromCompressed(value, symbol_size)) {
        if (stored >= kMaxDecodedWords)
            break;
        if (symbol_size == 16) {
            if (value == 0) {
                out[stored++] = kMarkerWord;
            } else if (value == 1) {
                // The counter travels in the next symbol, taken as read.
                int16_t counter = 0;
                uint8_t counter_size = 0;
                if (reader.getNextValueFromCompressed(counter, counter_size))
                    result.imageCounter = static_cast<uint32_t>(counter);
                out[stored++] = kMarkerWord;
            } else {
                out[stored++] = static_cast<uint16_t>(kPixelWordBits | value);
            }
        } else {
            if (stored == 0)
                continue; // a difference needs a previous word
            const int32_t previous = out[stored - 1] & kValueMask; // a marker counts as 0
            const int32_t next = (previous + differenceOf(value, symbol_size)) & kValueMask;
            out[stored++] = static_cast<uint16_t>(kPixelWordBits | next);
        }
    }
    result.wordCount = stored;
    return result;
}

} // namespace zivudurod
