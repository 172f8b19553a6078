// One raw frame decoded for the modern API with the frame parser's stream
// decoder and line rules, straight into 16-bit caller memory: limits checked
// before anything large is allocated, completeness judged from the decoded
// words, working memory kept in a scratch object between frames.
#ifndef ZIVUDUROD_RECORDING_FRAME_DECODE_H
#define ZIVUDUROD_RECORDING_FRAME_DECODE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zivudurod/recording.hpp"

namespace zivudurod {

// What an error names besides its reason.
struct FramePlace {
    const std::string* path;
    std::int64_t frame;
    std::int64_t offset;
};

// Working memory of one decoding thread, reused from frame to frame: the
// decoded words, assembled values where they cannot go to the caller
// directly, and a file frame's bytes.
struct DecodeScratch {
    std::vector<std::uint16_t> words;
    std::vector<std::uint16_t> values;
    std::vector<unsigned char> bytes;
};

// Throws Errc::limit when `size` is beyond the limits; nothing is read or
// allocated before this check.
void checkFrameSize(std::uint64_t size, const Limits& limits, const FramePlace& where);

// Decodes the `size` bytes at `bytes`. With `out` the values go there
// (room for `capacity`) and the hotspot is found; without, only the
// shape, statistics and completeness are found. Throws Error: format,
// limit, buffer_too_small.
FrameInfo decodeFrameBytes(const unsigned char* bytes, std::size_t size, const Limits& limits,
                           const FramePlace& where, std::uint16_t* out, std::size_t capacity,
                           DecodeScratch& scratch);

} // namespace zivudurod

#endif
