// Numbers in option text and tables, read and written the same in every
// locale (no strtod/printf, which follow LC_NUMERIC).
#ifndef ZIVUDUROD_MEASURE_NUMBER_TEXT_H
#define ZIVUDUROD_MEASURE_NUMBER_TEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zivudurod {
namespace measuring {

// The comma-separated items of `text`, spaces around each item removed.
// "" gives one empty item.
std::vector<std::string> splitList(const std::string& text);

// The whole of `text` as a decimal number ("-1.5", "2e3"); no hex, inf, nan,
// leading '+' or spaces. Empty when it is not one, or not finite.
std::optional<double> readNumber(const std::string& text);
// The whole of `text` as a decimal integer with an optional '-'.
std::optional<std::int64_t> readInteger(const std::string& text);

// `value` with up to `digits` significant digits, shortest form, '.' as the
// decimal point; "" for NaN and infinities.
std::string writeNumber(double value, int digits);
// The shortest text that reads back as exactly `value`.
std::string writeExact(double value);

} // namespace measuring
} // namespace zivudurod

#endif
