#include "damage/header_checks.h"

#include <cmath>
#include <cstdio>

namespace zivudurod {
namespace detail {

namespace {

// Temperatures any camera can have, well beyond the rated range of
// uncooled cameras (about -40 to 80 degrees), in degrees Celsius.
constexpr double kLowestTemperature = -80;
constexpr double kHighestTemperature = 200;

std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// A temperature stored in units of 1/scale degree: the value as read, and
// read as a signed number (a camera below 0 degrees may store it so).
void checkTemperature(const std::optional<double>& celsius, double scale, const char* name,
                      std::vector<std::string>& out)
{
    if (!celsius)
        return;
    const long stored = std::lround(*celsius * scale);
    const double asSigned = static_cast<std::int16_t>(static_cast<std::uint16_t>(stored)) / scale;
    if (asSigned >= kLowestTemperature && asSigned <= kHighestTemperature)
        return;
    out.push_back(std::string(name) + " " + number(*celsius) + " °C is outside " + number(kLowestTemperature) +
                  " to " + number(kHighestTemperature) + " °C");
}

// Printable ASCII; the zero bytes that end the field are already gone.
void checkText(const std::optional<std::string>& text, const char* name, std::vector<std::string>& out)
{
    if (!text)
        return;
    for (unsigned char c : *text) {
        if (c < 0x20 || c > 0x7E) {
            out.push_back(std::string(name) + " is not text");
            return;
        }
    }
}

// b follows a (or is a) on a 32-bit counter that may wrap.
bool follows(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::uint32_t>(b - a) < 0x80000000u;
}

} // namespace

std::vector<std::string> impossibleFields(const Metadata& m)
{
    std::vector<std::string> out;
    checkTemperature(m.fpaTemperatureC, 10, "FPA temperature", out);
    checkTemperature(m.housingTemperatureC, 100, "housing temperature", out);
    checkText(m.partNumber, "part number", out);
    checkText(m.deviceSerial, "device serial", out);
    return out;
}

std::vector<bool> timestampsOutOfOrder(const std::vector<std::optional<std::uint32_t>>& t)
{
    const std::size_t n = t.size();
    std::vector<bool> out(n, false);
    const auto has = [&](std::size_t i, std::size_t count) {
        for (std::size_t k = i; k < i + count; ++k)
            if (k >= n || !t[k])
                return false;
        return true;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && has(i - 1, 3)) {
            // Neighbours in order, and this one not on the way between them.
            const std::uint32_t p = *t[i - 1], x = *t[i], q = *t[i + 1];
            out[i] = follows(p, q) && static_cast<std::uint32_t>(x - p) > static_cast<std::uint32_t>(q - p);
        } else if (i == 0 && n >= 3 && has(0, 3)) {
            out[i] = follows(*t[1], *t[2]) && !follows(*t[0], *t[1]);
        } else if (i + 1 == n && n >= 3 && has(n - 3, 3)) {
            out[i] = follows(*t[n - 3], *t[n - 2]) && !follows(*t[n - 2], *t[n - 1]);
        }
    }
    return out;
}

} // namespace detail
} // namespace zivudurod
