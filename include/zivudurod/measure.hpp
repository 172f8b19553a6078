// Measurements: regions of interest, their statistics, and calibrations
// from raw counts to degrees Celsius. Pixels count from 0, origin top-left.
#ifndef ZIVUDUROD_MEASURE_HPP
#define ZIVUDUROD_MEASURE_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zivudurod/config.h"
#include "zivudurod/error.hpp"
#include "zivudurod/image.hpp"

namespace zivudurod {

// Filled in with the measurement work.

} // namespace zivudurod

#endif
