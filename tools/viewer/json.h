// The library's JSON text under the names the handler uses: strings escaped
// as valid UTF-8, numbers the same in every locale, null for absent values.
#ifndef ZIVUDUROD_VIEWER_JSON_H
#define ZIVUDUROD_VIEWER_JSON_H

#include <zivudurod/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zview {

// A JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string jsonString(const std::string& text);
// A JSON number; NaN and infinities become null.
std::string jsonNumber(double value);
std::string jsonNumber(std::uint64_t value);
template <class T>
std::string jsonOptional(const std::optional<T>& value)
{
    return zivudurod::jsonNumber(value);
}
// {"error": MESSAGE}
std::string jsonError(const std::string& message);

} // namespace zview

#endif
