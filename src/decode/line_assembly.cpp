#include "decode/line_assembly.h"

#include <algorithm>

#include "decode/compressed_stream.h"
#include "decode/krm_parser.h"

namespace zivudurod {
namespace {

struct KnownFormat {
    int width;
    int height;
};
constexpr KnownFormat kKnownFormats[] = {{160, 128}, {324, 256}, {336, 256}, {640, 512}};

// The line being assembled is the last line of a known format.
const KnownFormat* lastLineFormat(int referenceLineWidth, int line_count)
{
    for (const KnownFormat& f : kKnownFormats) {
        if (referenceLineWidth == f.width && line_count == f.height - 1)
            return &f;
    }
    return nullptr;
}

} // namespace

bool lineIsComplete(int lineLength, int referenceLineWidth, int line_count, uint16_t word)
{
    const KnownFormat* last = lastLineFormat(referenceLineWidth, line_count);
    // The last line of a known format takes any word, a marker included,
    // until its last three positions are filled.
    if (last != nullptr && lineLength >= last->width - 3 && lineLength <= last->width - 1)
        return false;
    if (isMarkerWord(word))
        return true;
    return last != nullptr && lineLength == last->width;
}

AssembledLines assembleLines(const uint16_t* words, uint32_t wordCount, std::vector<uint32_t>& rawData)
{
    AssembledLines out;
    std::vector<uint32_t> rawLine(kMaxLineLength, 0);
    rawData.assign(kRawDataCapacity, 0);

    int linePixelCounter = 0;
    int referenceLineWidth = -1;
    int line_count = 0;
    int rawDataPixelCounter = 0;
    int line_state = 0; // 0 between lines, 1 armed, 2 inside a line
    uint16_t currentPixelData = 0;
    uint32_t lastValidValue = 0;
    uint64_t rawValueSum = 0;
    uint32_t maxValue = 0;
    int currX = 0;
    int currY = 0;

    auto updateMinMax = [&out](uint32_t v) {
        out.minimum = std::min(out.minimum, v);
        out.maximum = std::max(out.maximum, v);
    };

    // Four steps past the data present the last word again, so that the last
    // line of a known format can be completed.
    const uint64_t steps = static_cast<uint64_t>(wordCount) + 4;
    for (uint64_t i = 0; i < steps; ++i) {
        ++currX;
        if (i < wordCount)
            currentPixelData = words[i];

        if (line_state == 0) {
            if (isMarkerWord(currentPixelData))
                line_state = 1;
        } else if (line_state == 1) {
            if (!isMarkerWord(currentPixelData)) {
                ++currY;
                const uint32_t v = currentPixelData & kValueMask;
                lastValidValue = v;
                rawLine.at(0) = v;
                rawValueSum += v;
                maxValue = std::max(maxValue, v); // a line's first value never becomes the hotspot
                updateMinMax(v);
                linePixelCounter = 1;
                currX = 1;
                line_state = 2;
            }
        } else if (!lineIsComplete(linePixelCounter, referenceLineWidth, line_count, currentPixelData)) {
            const KnownFormat* last = lastLineFormat(referenceLineWidth, line_count);
            uint32_t v;
            if (last != nullptr && linePixelCounter >= last->width - 3) {
                v = lastValidValue; // the tail of a known format's last line repeats
            } else {
                v = currentPixelData & kValueMask;
                lastValidValue = v;
            }
            rawLine.at(static_cast<size_t>(linePixelCounter)) = v;
            ++linePixelCounter;
            rawValueSum += v;
            if (v > maxValue) {
                out.hotspotX = static_cast<uint32_t>(currX);
                out.hotspotY = static_cast<uint32_t>(currY);
                maxValue = v;
            }
            updateMinMax(v);
        } else {
            bool keep = true;
            if ((line_count == 0 && linePixelCounter > 159) || linePixelCounter == referenceLineWidth)
                referenceLineWidth = linePixelCounter;
            else if (linePixelCounter < referenceLineWidth)
                keep = false;
            if (keep) {
                std::copy(rawLine.begin(), rawLine.begin() + linePixelCounter,
                          rawData.begin() + rawDataPixelCounter);
                rawDataPixelCounter += linePixelCounter;
                ++line_count;
                linePixelCounter = 0;
            }
            line_state = 0;
        }
    }

    rawData.resize(static_cast<size_t>(rawDataPixelCounter));
    out.height = static_cast<uint32_t>(line_count);
    out.width = static_cast<uint32_t>(referenceLineWidth);
    if (line_count != 0 && referenceLineWidth != 0) {
        out.mean = static_cast<uint32_t>((rawValueSum / static_cast<uint64_t>(line_count)) /
                                         static_cast<uint64_t>(static_cast<uint32_t>(referenceLineWidth)));
    }
    return out;
}

} // namespace zivudurod
