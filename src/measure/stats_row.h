// Stats rows as table text: the column names every face shares, CSV and
// JSON forms of one row.
#ifndef ZIVUDUROD_MEASURE_STATS_ROW_H
#define ZIVUDUROD_MEASURE_STATS_ROW_H

#include <string>

namespace zivudurod {
namespace measuring {

// Digits of the fractional columns: raw statistics keep what a 16-bit mean
// over millions of pixels can resolve, degrees Celsius what the float table
// holds.
constexpr int kRawDigits = 10;
constexpr int kCelsiusDigits = 7;

std::string csvField(const std::string& text);
// A JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string jsonString(const std::string& text);

} // namespace measuring
} // namespace zivudurod

#endif
