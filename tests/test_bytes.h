// Byte-string helpers the recording tests share: joining and seeded noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "krm_writer.h"

namespace testbytes {

using zivwriter::Bytes;

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The same bytes for the same seed, on every host.
inline Bytes randomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (std::uint8_t& v : b)
        v = static_cast<std::uint8_t>(rng());
    return b;
}

} // namespace testbytes
