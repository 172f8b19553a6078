#include "frame_selection.h"

#include "console.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>

namespace zcli {

namespace {

unsigned long long parseNumber(const std::string& text, const std::string& list)
{
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        throw UsageError("--frames: '" + list + "' is not a frame list (for example 1-10,20 or 5-)");
    return std::stoull(text);
}

std::string outOfRange(unsigned long long number, unsigned int frameCount)
{
    std::ostringstream reason;
    reason << "frame " << number << " is out of range (the recording has " << frameCount
           << (frameCount == 1 ? " frame)" : " frames)");
    return reason.str();
}

} // namespace

std::vector<unsigned int> selectFrames(const std::string& list, unsigned int frameCount, const std::string& file)
{
    std::vector<unsigned int> frames;
    if (list.empty()) {
        for (unsigned int n = 1; n <= frameCount; ++n)
            frames.push_back(n);
        return frames;
    }

    std::istringstream parts(list);
    std::string part;
    std::vector<std::pair<unsigned long long, unsigned long long>> ranges;
    while (std::getline(parts, part, ',')) {
        const std::size_t dash = part.find('-');
        unsigned long long first, last;
        if (dash == std::string::npos) {
            first = last = parseNumber(part, list);
        } else {
            first = parseNumber(part.substr(0, dash), list);
            last = dash + 1 == part.size() ? std::max<unsigned long long>(first, frameCount)
                                           : parseNumber(part.substr(dash + 1), list);
            if (last < first)
                throw UsageError("--frames: range '" + part + "' runs backwards");
        }
        ranges.emplace_back(first, last);
    }
    if (ranges.empty() || list.back() == ',')
        throw UsageError("--frames: '" + list + "' is not a frame list (for example 1-10,20 or 5-)");

    // Check every range before building anything, so that "1-4000000000"
    // fails at once instead of filling memory.
    for (const auto& r : ranges) {
        if (r.first == 0)
            throw ToolError(file, outOfRange(0, frameCount));
        if (r.second > frameCount)
            throw ToolError(file, outOfRange(r.first > frameCount ? r.first : r.second, frameCount));
    }
    for (const auto& r : ranges)
        for (unsigned long long n = r.first; n <= r.second; ++n)
            frames.push_back(static_cast<unsigned int>(n));
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

} // namespace zcli
