// Where in a frame's compressed stream each decoded word comes from: the
// decoder's symbol rules (sizes by prefix, the counter symbol after a counter
// marker, differences before the first stored word dropped, the word cap)
// without the values, for the damage examination, which needs to tell the
// bytes of a frame's picture from what follows it.
#ifndef ZIVUDUROD_SYMBOL_ENDS_H
#define ZIVUDUROD_SYMBOL_ENDS_H

#include <cstdint>
#include <vector>

namespace zivudurod {
namespace detail {

// For each word decodeCompressedStream stores from the frame of `frameWords`
// whole 16-bit words at `frame`: the stream bit (counted from byte 2048) just
// past its symbols. ends.size() ends up equal to the decoder's word count.
void decodedWordEnds(const unsigned char* frame, uint32_t frameWords, std::vector<uint64_t>& ends);

} // namespace detail
} // namespace zivudurod

#endif
