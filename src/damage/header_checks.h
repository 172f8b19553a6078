// Header fields no camera writes: the part of the damage examination that
// reads a frame's metadata rather than its pixels.
#ifndef ZIVUDUROD_DAMAGE_HEADER_CHECKS_H
#define ZIVUDUROD_DAMAGE_HEADER_CHECKS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zivudurod/recording.hpp"

namespace zivudurod {
namespace detail {

// What is impossible about the fields of one header other than its
// timestamp, one phrase per field ("part number is not text").
std::vector<std::string> impossibleFields(const Metadata& metadata);

// For each frame, whether its timestamp is out of order with its
// neighbours (see damage.hpp); frames without one are never.
std::vector<bool> timestampsOutOfOrder(const std::vector<std::optional<std::uint32_t>>& timestamps);

} // namespace detail
} // namespace zivudurod

#endif
