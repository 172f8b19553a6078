#include "damage/header_checks.h"

#include <algorithm>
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

// How far apart two readings of a 32-bit counter that may wrap are: the
// shorter way round.
std::uint64_t distance(std::uint32_t a, std::uint32_t b)
{
    const std::uint32_t forward = b - a;
    return std::min<std::uint32_t>(forward, static_cast<std::uint32_t>(0u - forward));
}

// A timestamp is out of order when it is further from its neighbour(s) than
// this many times the distance between two neighbouring frames: pauses and
// dropped frames stay well within it, a stray value almost never does.
constexpr std::uint64_t kStepsApart = 10000;

bool far(std::uint32_t x, std::uint32_t neighbour, std::uint32_t a, std::uint32_t b)
{
    return distance(x, neighbour) > kStepsApart * (distance(a, b) + 1);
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
        if (i > 0 && has(i - 1, 3)) // far from both neighbours, measured by their distance
            out[i] = far(*t[i], *t[i - 1], *t[i - 1], *t[i + 1]) && far(*t[i], *t[i + 1], *t[i - 1], *t[i + 1]);
        else if (i == 0 && has(0, 3)) // far from its one neighbour, measured by that one's next step
            out[i] = far(*t[0], *t[1], *t[1], *t[2]);
        else if (i + 1 == n && n >= 3 && has(n - 3, 3))
            out[i] = far(*t[i], *t[i - 1], *t[i - 1], *t[i - 2]);
    }
    return out;
}

} // namespace detail
} // namespace zivudurod
