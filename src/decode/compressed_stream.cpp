#include "decode/compressed_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace zivudurod {
namespace {

constexpr uint8_t kSymbolSizeByPrefix[4] = {16, 8, 6, 5};

// The difference a short symbol carries: 5-bit symbols -4..3, 6-bit ones
// -12..-5 and 4..11, 8-bit ones -44..-13 and 12..43.
constexpr int32_t differenceOf(uint32_t payload, uint32_t symbolSize)
{
    return symbolSize == 8   ? ((payload & 0x20) ? int32_t(payload) - 64 - 12 : int32_t(payload) + 12)
           : symbolSize == 6 ? ((payload & 0x08) ? int32_t(payload) - 16 - 4 : int32_t(payload) + 4)
                             : ((payload & 0x04) ? int32_t(payload) - 8 : int32_t(payload));
}

// Four stream words starting at p, first word in the top 16 bits: the bits
// in the order the decoder consumes them.
inline uint64_t loadWordsMsbFirst(const unsigned char* p)
{
    uint64_t x;
    std::memcpy(&x, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    x = __builtin_bswap64(x);
#endif
    // Little-endian: word 0 in the low 16 bits; reverse the word order.
    x = (x << 32) | (x >> 32);
    return ((x & 0x0000FFFF0000FFFFull) << 16) | ((x >> 16) & 0x0000FFFF0000FFFFull);
}

inline uint32_t loadTwoWordsMsbFirst(const unsigned char* p)
{
    uint32_t x;
    std::memcpy(&x, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    x = __builtin_bswap32(x);
#endif
    return (x << 16) | (x >> 16);
}

// One step of the fast loop reads the top 12 bits of the bit buffer and
// decodes up to two difference symbols from them at once. Two tables over
// those 12 bits: the bits consumed (0 when the next symbol is a 16-bit one,
// which the loop handles itself), and the differences of both symbols
// modulo 16384, the first in bits 0-13, their sum in bits 16-29, with the
// number of symbols in bits 30-31. Adding the previous value to both halves
// at once never carries from one half into the other.
constexpr unsigned kStepBits = 12;

struct StepTables {
    uint8_t consumed[1u << kStepBits];
    uint32_t differences[1u << kStepBits];

    constexpr StepTables() : consumed(), differences()
    {
        for (uint32_t i = 0; i < (1u << kStepBits); ++i) {
            const uint32_t size1 = kSymbolSizeByPrefix[i >> (kStepBits - 2)];
            if (size1 == 16)
                continue;
            const uint32_t payload1 = (i >> (kStepBits - size1)) & ((1u << (size1 - 2)) - 1);
            const int32_t d1 = differenceOf(payload1, size1);
            uint32_t used = size1;
            uint32_t count = 1;
            int32_t total = d1;
            if (kStepBits - size1 >= 2) {
                const uint32_t size2 = kSymbolSizeByPrefix[(i >> (kStepBits - size1 - 2)) & 3];
                if (size2 != 16 && size1 + size2 <= kStepBits) {
                    const uint32_t payload2 =
                        (i >> (kStepBits - size1 - size2)) & ((1u << (size2 - 2)) - 1);
                    total += differenceOf(payload2, size2);
                    used += size2;
                    count = 2;
                }
            }
            consumed[i] = static_cast<uint8_t>(used);
            differences[i] = (uint32_t(d1) & kValueMask) | ((uint32_t(total) & kValueMask) << 16) | (count << 30);
        }
    }
};
constexpr StepTables kStepTables;

// The pixel stream as a sequence of bits, read at any bit position without
// ever touching a byte past the frame: the last words are also kept in a
// zero-padded copy that serves reads near the end.
class StreamBits {
public:
    StreamBits(const unsigned char* frame, uint32_t frameWords)
        : mStream(frame + 2 * static_cast<size_t>(kFirstStreamWord)),
          mWords(frameWords > kFirstStreamWord ? frameWords - kFirstStreamWord : 0),
          mTotalBits(static_cast<uint64_t>(mWords) * 16)
    {
        mTailStart = mWords >= 4 ? mWords - 4 : 0;
        std::memcpy(mTail, mStream + 2 * static_cast<size_t>(mTailStart),
                    2 * static_cast<size_t>(mWords - mTailStart));
    }

    // 64 bits from bit position `pos` on (pos <= totalBits()), the first in
    // the top bit; bits past the stream read as 0.
    uint64_t peek(uint64_t pos) const
    {
        const uint64_t word = pos >> 4;
        const uint64_t x = word + 4 <= mWords ? loadWordsMsbFirst(mStream + 2 * word)
                                              : loadWordsMsbFirst(mTail + 2 * (word - mTailStart));
        return x << (pos & 15);
    }

    // Reads the symbol at `pos`: false when it does not end within the
    // stream; else its payload and size, and pos moves past it.
    bool readSymbol(uint64_t& pos, uint32_t& payload, uint32_t& size) const
    {
        if (pos >= mTotalBits)
            return false;
        const uint64_t bits = peek(pos);
        size = kSymbolSizeByPrefix[bits >> 62];
        if (pos + size > mTotalBits)
            return false;
        payload = static_cast<uint32_t>(bits >> (64 - size)) & ((1u << (size - 2)) - 1);
        pos += size;
        return true;
    }

    const unsigned char* stream() const { return mStream; }
    uint32_t words() const { return mWords; }

private:
    const unsigned char* mStream;
    uint32_t mWords;
    uint64_t mTotalBits;
    uint32_t mTailStart;
    unsigned char mTail[16] = {}; // last up to 4 words, then zeros
};

// The decoder's state between the careful and the fast loop.
struct DecodeState {
    uint64_t pos = 0;       // bits consumed
    uint32_t stored = 0;    // words written
    uint32_t previous = 0;  // value of the last word stored; a marker counts as 0
    uint32_t imageCounter = 0;
    bool ended = false;     // the stream or the word cap has ended decoding
};

// Decodes one symbol with every check; false once decoding has ended.
bool decodeCarefully(const StreamBits& in, DecodeState& st, uint16_t* out)
{
    uint32_t payload = 0;
    uint32_t size = 0;
    if (!in.readSymbol(st.pos, payload, size) || st.stored >= kMaxDecodedWords) {
        st.ended = true;
        return false;
    }
    if (size == 16) {
        if (payload >= 2) {
            out[st.stored++] = static_cast<uint16_t>(kPixelWordBits | payload);
            st.previous = payload;
            return true;
        }
        if (payload == 1) {
            // The counter travels in the next symbol, taken as read; the
            // marker is stored even when that symbol is cut off.
            uint32_t counter = 0;
            uint32_t counterSize = 0;
            if (in.readSymbol(st.pos, counter, counterSize))
                st.imageCounter = counter;
        }
        out[st.stored++] = kMarkerWord;
        st.previous = 0;
        return true;
    }
    if (st.stored == 0)
        return true; // a difference needs a stored word before it
    st.previous = (st.previous + static_cast<uint32_t>(differenceOf(payload, size))) & kValueMask;
    out[st.stored++] = static_cast<uint16_t>(kPixelWordBits | st.previous);
    return true;
}

// Where the fast loops leave the rest to the careful one.
constexpr uint32_t kFastStoreLimit = kMaxDecodedWords - 16;

// A reader of the stream for the fast loops: a 64-bit bit buffer refilled
// two words at a time, one table step per one or two difference symbols.
struct FastCursor {
    const unsigned char* stream;
    uint32_t words;
    uint32_t nextWord;
    uint64_t bits;
    unsigned avail;
    uint16_t* out;
    uint32_t stored;
    uint32_t previous;
    uint32_t imageCounter;
    uint32_t counters;    // counter markers read
    uint32_t* resets;     // where the first 16-bit symbols were stored
    uint32_t resetRoom;
    uint32_t resetCount;

    // False when fewer than two words remain from bit `pos` on.
    bool start(const unsigned char* s, uint32_t w, uint64_t pos)
    {
        stream = s;
        words = w;
        nextWord = static_cast<uint32_t>(pos >> 4);
        if (nextWord + 2 > words)
            return false;
        bits = static_cast<uint64_t>(loadTwoWordsMsbFirst(stream + 2 * size_t(nextWord))) << 32;
        nextWord += 2;
        avail = 32 - static_cast<unsigned>(pos & 15);
        bits <<= (pos & 15);
        return true;
    }

    uint64_t pos() const { return static_cast<uint64_t>(nextWord) * 16 - avail; }

    // At least 32 bits on hand after it, unless it returns false: enough for
    // a 16-bit symbol, or for a counter marker and the symbol carrying it.
    // Between two refills at most 63 bits are consumed, each stored word
    // taking at least 5: the word cap is checked at every refill.
    bool ready()
    {
        if (avail < 32) {
            if (nextWord + 2 > words || stored > kFastStoreLimit)
                return false;
            bits |= static_cast<uint64_t>(loadTwoWordsMsbFirst(stream + 2 * size_t(nextWord))) << (32 - avail);
            nextWord += 2;
            avail += 32;
        }
        return true;
    }

    // One table step, or one 16-bit symbol (with its counter); needs ready().
    // Only a reader that starts in the middle notes its 16-bit symbols.
    template <bool kNotesResets = false>
    void step()
    {
        const uint32_t index = static_cast<uint32_t>(bits >> (64 - kStepBits));
        const unsigned consumed = kStepTables.consumed[index];
        if (consumed != 0) {
            const uint32_t differences = kStepTables.differences[index];
            const uint32_t both = (previous | (previous << 16)) + differences;
            uint32_t pair = (both & 0x3FFF3FFFu) | 0xC000C000u;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            pair = (pair << 16) | (pair >> 16);
#endif
            std::memcpy(out + stored, &pair, 4); // the first word, then the second
            stored += differences >> 30;
            previous = (both >> 16) & kValueMask;
            bits <<= consumed;
            avail -= consumed;
            return;
        }
        // A 16-bit symbol: prefix 00, so the top 16 bits are the payload.
        const uint32_t payload = static_cast<uint32_t>(bits >> 48);
        bits <<= 16;
        avail -= 16;
        if (kNotesResets && resetCount < resetRoom)
            resets[resetCount++] = stored;
        if (payload >= 2) {
            out[stored++] = static_cast<uint16_t>(kPixelWordBits | payload);
            previous = payload;
            return;
        }
        if (payload == 1) {
            const unsigned size = kSymbolSizeByPrefix[bits >> 62];
            imageCounter = static_cast<uint32_t>(bits >> (64 - size)) & ((1u << (size - 2)) - 1);
            bits <<= size;
            avail -= size;
            if (kNotesResets)
                ++counters;
        }
        out[stored++] = kMarkerWord;
        previous = 0;
    }
};

template <bool kNotesResets = false>
void decodeSerially(FastCursor& cursor)
{
    FastCursor c = cursor; // a local copy stays in registers
    while (c.ready())
        c.step<kNotesResets>();
    cursor = c;
}

void saveState(const FastCursor& c, DecodeState& st)
{
    st.pos = c.pos();
    st.stored = c.stored;
    st.previous = c.previous;
    st.imageCounter = c.imageCounter;
}

constexpr uint64_t kSplitBits = 65536; // streams shorter than this are read by one reader

uint64_t streamBitsOf(uint32_t frameWords)
{
    return frameWords > kFirstStreamWord ? static_cast<uint64_t>(frameWords - kFirstStreamWord) * 16 : 0;
}

// Words the decoder may store: every stored word takes a symbol of at least
// 5 bits; the fast loop may write one word past the last one it stores.
uint32_t storedWordRoom(uint32_t frameWords)
{
    const uint64_t room = streamBitsOf(frameWords) / 5 + 2;
    return room < kMaxDecodedWords ? static_cast<uint32_t>(room) : kMaxDecodedWords;
}

// Where the second half's reader stood after each of its first steps.
constexpr uint32_t kSyncSteps = 64;
struct SyncPoint {
    uint64_t pos;
    uint32_t stored;
    uint32_t previous;
    uint32_t counters;
};

// The bulk of the stream. The table steps form one long dependency chain,
// so a long stream is read by two readers at once: one from the current
// position, one from the middle of what is left, into a scratch buffer.
// Symbols of mixed sizes fall into step with the true symbol boundaries
// after a few steps; the second reader's words count from the first
// position the first reader also reaches, and its differences until its
// first 16-bit symbol get the first reader's value there added. When no
// such position shows up, the first reader simply goes on alone. Leaves
// off, with the state exact, where fewer than two words remain to refill
// from or the word cap is near; the careful loop takes the rest.
void decodeFast(const StreamBits& in, DecodeState& st, uint16_t* out)
{
    FastCursor a{};
    a.out = out;
    a.stored = st.stored;
    a.previous = st.previous;
    a.imageCounter = st.imageCounter;
    if (!a.start(in.stream(), in.words(), st.pos))
        return;

    const uint64_t leftBits = static_cast<uint64_t>(in.words()) * 16 - st.pos;
    // Split only where the halves are long and the word cap cannot be met.
    if (leftBits < kSplitBits || st.stored + leftBits / 5 + 64 > kFastStoreLimit) {
        decodeSerially(a);
        saveState(a, st);
        return;
    }
    const uint32_t middleWord = static_cast<uint32_t>((st.pos / 16 + in.words()) / 2);
    // The second reader's words go behind the room for stored words (see
    // decodedWordRoom).
    uint16_t* scratch = out + storedWordRoom(in.words() + kFirstStreamWord);
    uint32_t resets[2 * kSyncSteps + 2];
    FastCursor b{};
    b.out = scratch;
    b.resets = resets;
    b.resetRoom = 2 * kSyncSteps + 2;
    b.start(in.stream(), in.words(), static_cast<uint64_t>(middleWord) * 16);

    SyncPoint sync[kSyncSteps];
    uint32_t syncCount = 0;
    while (syncCount < kSyncSteps && b.ready()) {
        sync[syncCount++] = {b.pos(), b.stored, b.previous, b.counters};
        b.step<true>();
    }
    const uint64_t middleBit = static_cast<uint64_t>(middleWord) * 16;
    {
        FastCursor a2 = a, b2 = b; // local copies stay in registers
        while (a2.pos() < middleBit && a2.ready() && b2.ready()) {
            a2.step();
            b2.step<true>();
        }
        a = a2;
        b = b2;
    }
    // The first reader on to a position the second one stood at.
    uint32_t j = 0;
    bool joined = false;
    while (syncCount != 0 && a.ready()) {
        const uint64_t p = a.pos();
        while (j < syncCount && sync[j].pos < p)
            ++j;
        if (j == syncCount)
            break;
        if (sync[j].pos == p) {
            joined = true;
            break;
        }
        a.step();
    }
    if (!joined) {
        decodeSerially(a);
        saveState(a, st);
        return;
    }
    decodeSerially<true>(b);

    const SyncPoint& at = sync[j];
    uint32_t firstReset = b.stored;
    for (uint32_t r = 0; r < b.resetCount; ++r) {
        if (resets[r] >= at.stored) {
            firstReset = resets[r];
            break;
        }
    }
    const uint32_t shift = (a.previous - at.previous) & kValueMask;
    uint16_t* dest = out + a.stored;
    const uint16_t* src = scratch + at.stored;
    const uint32_t fixed = firstReset - at.stored;
    for (uint32_t k = 0; k < fixed; ++k)
        dest[k] = static_cast<uint16_t>(kPixelWordBits | ((src[k] + shift) & kValueMask));
    std::memcpy(dest + fixed, src + fixed, 2 * static_cast<size_t>(b.stored - firstReset));

    st.pos = b.pos();
    st.stored = a.stored + (b.stored - at.stored);
    st.previous = firstReset == b.stored ? (b.previous + shift) & kValueMask : b.previous;
    st.imageCounter = b.counters > at.counters ? b.imageCounter : a.imageCounter;
}

} // namespace

uint32_t decodedWordRoom(uint32_t frameWords)
{
    const uint64_t streamBits = streamBitsOf(frameWords);
    uint64_t room = storedWordRoom(frameWords);
    // A long stream's second reader works behind the stored words; it starts
    // at the middle of the stream at the earliest. The stream is split only
    // while what is left of it cannot reach the word cap (fewer than
    // 5 * kFastStoreLimit bits), so a huge frame needs no more room than that.
    if (streamBits >= kSplitBits)
        room += std::min<uint64_t>(streamBits, 5 * uint64_t(kFastStoreLimit)) / 10 + 16;
    return static_cast<uint32_t>(room);
}

DecodedStream decodeCompressedStream(const unsigned char* frame, uint32_t frameWords, uint16_t* out)
{
    DecodedStream result;
    if (frameWords <= kFirstStreamWord)
        return result;
    const StreamBits in(frame, frameWords);
    DecodeState st;

    // Differences before the first stored word are dropped: the careful
    // loop handles the start.
    while (st.stored == 0 && decodeCarefully(in, st, out)) {
    }
    if (!st.ended) {
        decodeFast(in, st, out);
        while (decodeCarefully(in, st, out)) {
        }
    }
    result.wordCount = st.stored;
    result.imageCounter = st.imageCounter;
    return result;
}

} // namespace zivudurod
