#include "measure/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zivudurod {
namespace measuring {

namespace {

std::string trimSpaces(const std::string& text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        items.push_back(trimSpaces(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

std::optional<double> readNumber(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    // from_chars also takes "inf", "nan" and hex digits after a 0x-less form;
    // allow only the characters of a decimal number.
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || c == '-' || c == '.' || c == 'e' || c == 'E' || c == '+'))
            return std::nullopt;
    }
    if (text[0] == '+')
        return std::nullopt;
    double value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> readInteger(const std::string& text)
{
    if (text.empty() || text[0] == '+')
        return std::nullopt;
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return value;
}

std::string writeNumber(double value, int digits)
{
    if (!std::isfinite(value))
        return std::string(); // no value: neither JSON nor a table has a word for infinity
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    std::string text(buffer, result.ptr);
    // %g style keeps no trailing zeros already; "-0" reads oddly in a table.
    if (text == "-0")
        text = "0";
    return text;
}

std::string writeExact(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace measuring
} // namespace zivudurod
