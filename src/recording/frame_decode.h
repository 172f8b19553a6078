// One raw frame decoded for the modern API through the library's frame
// parser: limits checked before anything large is allocated, values handed
// out as uint16, completeness judged from the decoded words.
#ifndef ZIVUDUROD_RECORDING_FRAME_DECODE_H
#define ZIVUDUROD_RECORDING_FRAME_DECODE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "zivudurod/recording.hpp"

namespace zivudurod {

// What an error names besides its reason.
struct FramePlace {
    const std::string* path;
    std::int64_t frame;
    std::int64_t offset;
};

// Throws Errc::limit when `size` is beyond the limits; nothing is read or
// allocated before this check.
void checkFrameSize(std::uint64_t size, const Limits& limits, const FramePlace& where);

// Decodes the `size` bytes at `bytes`. With `out` the values go there
// (room for `capacity`) and the hotspot is found; without, only the
// shape, statistics and completeness are found. Throws Error: format,
// limit, buffer_too_small.
FrameInfo decodeFrameBytes(const unsigned char* bytes, std::size_t size, const Limits& limits,
                           const FramePlace& where, std::uint16_t* out, std::size_t capacity);

} // namespace zivudurod

#endif
