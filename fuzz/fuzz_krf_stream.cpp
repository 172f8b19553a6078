// A fusion recording in memory, copied and borrowed: both index the same
// frames, and both extractors give the same blocks from each, for every
// frame number and for random numbers and capacities. Destinations are heap
// blocks of exactly the capacity handed over, so an overrun is caught.
//
// Input: 12 control bytes (two capacities, a frame number, flags), then the
// recording's bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr size_t kControlBytes = 12;

enum class Block { Raw, Image };

int extract(KRFStream& s, Block block, char* dest, int capacity, int number)
{
    return block == Block::Raw ? s.getKRMDataOfKRFFrame(dest, capacity, number)
                               : s.getJpegDataOfKRFFrame(dest, capacity, number);
}

// The block with room for anything the recording can hold.
std::vector<char> fullBlock(KRFStream& s, Block block, int number, int recordingSize, int& result)
{
    std::vector<char> dest(static_cast<size_t>(recordingSize) + 1);
    result = extract(s, block, dest.data(), static_cast<int>(dest.size()), number);
    FUZZ_CHECK(result >= 0 && result <= recordingSize);
    dest.resize(static_cast<size_t>(result));
    return dest;
}

void checkBlock(KRFStream& copied, KRFStream& borrowed, Block block, int number,
                unsigned int frameCount, const zivfuzz::Input& in, uint32_t capacitySeed)
{
    int ra = 0, rb = 0;
    const std::vector<char> a = fullBlock(copied, block, number, in.size(), ra);
    const std::vector<char> b = fullBlock(borrowed, block, number, in.size(), rb);
    FUZZ_CHECK(ra == rb && a == b);
    if (number <= 0 || static_cast<unsigned int>(number) > frameCount)
        FUZZ_CHECK(ra == 0);
    if (block == Block::Raw && number > 0 && static_cast<unsigned int>(number) <= frameCount)
        FUZZ_CHECK(ra > 0); // every counted frame has its raw block before the image tag
    // A raw block opens with its signature, an image block with its tag.
    const char* opening = block == Block::Raw ? "VORN" : "JPEG";
    FUZZ_CHECK(std::memcmp(a.data(), opening, a.size() < 4 ? a.size() : 4) == 0);

    // A random capacity: the whole block, or -1 when it does not fit.
    const int capacity = static_cast<int>(capacitySeed % (static_cast<uint32_t>(in.size()) + 8));
    std::unique_ptr<char[]> dest(new char[capacity > 0 ? capacity : 1]);
    const int r = extract(copied, block, dest.get(), capacity, number);
    if (ra == 0)
        FUZZ_CHECK(r == 0);
    else if (ra > capacity)
        FUZZ_CHECK(r == -1);
    else
        FUZZ_CHECK(r == ra && std::memcmp(dest.get(), a.data(), static_cast<size_t>(ra)) == 0);

    // No destination or a negative capacity: -1, nothing touched.
    FUZZ_CHECK(extract(borrowed, block, nullptr, capacity, number) == -1);
    char guard = 0x5A;
    FUZZ_CHECK(extract(borrowed, block, &guard, -1 - static_cast<int>(capacitySeed & 0xFFFF), number) == -1);
    FUZZ_CHECK(guard == 0x5A);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zivfuzz::silenceDiagnostics();
    const zivfuzz::Input in(data, size, kControlBytes);

    KRFStream copied(in.bytes(), in.size(), true);
    const unsigned int count = copied.getFrameCounter();
    std::unique_ptr<KRFStream> borrowed(new KRFStream(in.bytes(), in.size(), false));
    FUZZ_CHECK(borrowed->getFrameCounter() == count);
    // Each counted frame holds a signature and an image tag.
    FUZZ_CHECK(count <= in.payload().size() / 8);

    const uint32_t capacitySeed = in.u32(0);
    for (unsigned int n : zivfuzz::frameNumbersToVisit(count, 64)) {
        checkBlock(copied, *borrowed, Block::Raw, static_cast<int>(n), count, in, capacitySeed + n);
        checkBlock(copied, *borrowed, Block::Image, static_cast<int>(n), count, in, capacitySeed ^ (n << 3));
    }
    // A frame number of the input's choosing, negative ones included.
    const int number = static_cast<int>(in.u32(4));
    checkBlock(copied, *borrowed, Block::Raw, number, count, in, in.u32(8));
    checkBlock(copied, *borrowed, Block::Image, number, count, in, in.u32(8) >> 3);
    return 0;
}
