#include "json.h"

#include <zivudurod/json.hpp>

namespace zview {

std::string jsonString(const std::string& text)
{
    return zivudurod::jsonQuote(text);
}

std::string jsonNumber(double value)
{
    return zivudurod::jsonNumber(value);
}

std::string jsonNumber(std::uint64_t value)
{
    return zivudurod::jsonNumber(value);
}

std::string jsonError(const std::string& message)
{
    return "{\"error\":" + jsonString(message) + "}";
}

} // namespace zview
