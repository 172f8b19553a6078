// Small helpers shared by the frame-decoding tests.
#ifndef ZIVUDUROD_TESTS_FRAME_FIXTURES_H
#define ZIVUDUROD_TESTS_FRAME_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "krm_writer.h"

namespace fixtures {

// A version-6 frame whose pixel stream is the given bits ('0'/'1'; spaces
// ignored), most significant bit first, filled with zero bits to whole words.
inline std::vector<uint8_t> frameFromBits(const std::string& bits)
{
    std::vector<uint16_t> words;
    int used = 16;
    for (char c : bits) {
        if (c != '0' && c != '1')
            continue;
        if (used == 16) {
            words.push_back(0);
            used = 0;
        }
        if (c == '1')
            words.back() = static_cast<uint16_t>(words.back() | (1u << (15 - used)));
        ++used;
    }
    zivwriter::Bytes stream;
    for (uint16_t w : words) {
        stream.push_back(static_cast<uint8_t>(w & 0xFF));
        stream.push_back(static_cast<uint8_t>(w >> 8));
    }
    return zivwriter::buildFrame(zivwriter::FrameHeader{}, stream);
}

inline const char* chars(const std::vector<uint8_t>& v)
{
    return reinterpret_cast<const char*>(v.data());
}

} // namespace fixtures

#endif
