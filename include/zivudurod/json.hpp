// JSON and CSV text, shared by every face that prints them: one quoting rule
// and one way of writing numbers, the same in every locale.
#ifndef ZIVUDUROD_JSON_HPP
#define ZIVUDUROD_JSON_HPP

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "zivudurod/config.h"

namespace zivudurod {

// `text` as a quoted JSON string: always valid UTF-8, whatever the input
// (each byte that is not part of a well-formed UTF-8 sequence becomes
// U+FFFD), with quotes, backslashes and control characters escaped. For
// file names and header texts that may hold any bytes.
ZIVUDUROD_API std::string jsonQuote(const std::string& text);

// `value` as a JSON number: the shortest text that reads back as exactly
// `value` ("0.1", "1e+21"); "null" for NaN and infinities, which JSON cannot
// write.
ZIVUDUROD_API std::string jsonNumber(double value);
// With up to `digits` significant digits (for measured values whose last
// digits are noise); null for NaN and infinities.
ZIVUDUROD_API std::string jsonNumber(double value, int digits);
template <class T, typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value, int>::type = 0>
std::string jsonNumber(T value)
{
    return std::to_string(value);
}
// An absent value is null.
template <class T>
std::string jsonNumber(const std::optional<T>& value)
{
    return value ? jsonNumber(*value) : std::string("null");
}
inline std::string jsonBool(bool value)
{
    return value ? "true" : "false";
}

// `text` as one CSV field: as it is, or in double quotes (quotes inside
// doubled) when it holds a comma, a quote or a line break, or begins or ends
// with a space (which some readers would trim).
ZIVUDUROD_API std::string csvField(const std::string& text);
// The fields, each as csvField gives it, joined by commas (no line end).
ZIVUDUROD_API std::string csvLine(const std::vector<std::string>& fields);

} // namespace zivudurod

#endif
