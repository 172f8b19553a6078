// Region outlines drawn on pictures, from the mask's spans.
#include "zivudurod/measure.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace zivudurod {

namespace {

struct RowSpans {
    const RegionSpan* begin = nullptr;
    const RegionSpan* end = nullptr;
};

class PixelWriter {
public:
    PixelWriter(std::uint8_t* pixels, std::size_t stride, PixelFormat format, OutlineColour c)
        : mPixels(pixels), mStride(stride), mBytes(bytesPerPixel(format))
    {
        switch (format) {
        case PixelFormat::gray8:
            mValue[0] = static_cast<std::uint8_t>((299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000);
            break;
        case PixelFormat::rgb:
        case PixelFormat::rgba:
            mValue = {c.r, c.g, c.b, c.a};
            break;
        case PixelFormat::bgra:
            mValue = {c.b, c.g, c.r, c.a};
            break;
        case PixelFormat::argb:
            mValue = {c.a, c.r, c.g, c.b};
            break;
        }
    }

    // Pixels x0..x1-1 of row y.
    void paint(std::uint32_t y, std::uint32_t x0, std::uint32_t x1) const
    {
        std::uint8_t* p = mPixels + y * mStride + std::size_t(x0) * mBytes;
        for (std::uint32_t x = x0; x < x1; ++x, p += mBytes)
            std::copy(mValue.begin(), mValue.begin() + static_cast<std::ptrdiff_t>(mBytes), p);
    }

private:
    std::uint8_t* mPixels;
    std::size_t mStride;
    std::size_t mBytes;
    std::array<std::uint8_t, 4> mValue{};
};

bool covered(const RowSpans& row, std::uint32_t x)
{
    for (const RegionSpan* s = row.begin; s != row.end; ++s)
        if (s->x0 <= x && x < s->x1)
            return true;
    return false;
}

// Paints the pixels of a..b-1 that no span of `row` covers.
void paintUncovered(const PixelWriter& writer, std::uint32_t y, std::uint32_t a, std::uint32_t b, const RowSpans& row)
{
    std::uint32_t cursor = a;
    for (const RegionSpan* s = row.begin; s != row.end && cursor < b; ++s) {
        if (s->x1 <= cursor)
            continue;
        if (s->x0 > cursor)
            writer.paint(y, cursor, std::min(s->x0, b));
        cursor = std::max(cursor, s->x1);
    }
    if (cursor < b)
        writer.paint(y, cursor, b);
}

} // namespace

void outlineRegion(const RegionMask& mask, std::uint8_t* pixels, std::size_t stride, PixelFormat format,
                   OutlineColour colour)
{
    if (mask.count() == 0)
        throw Error(Errc::invalid_argument, "outlining an empty region mask");
    if (!pixels)
        throw Error(Errc::invalid_argument, "outlining region '" + mask.region().name + "' on a null picture");
    const std::size_t rowBytes = std::size_t(mask.width()) * bytesPerPixel(format);
    if (stride == 0)
        stride = rowBytes;
    if (stride < rowBytes)
        throw Error(Errc::buffer_too_small, "picture rows of " + std::to_string(stride) + " bytes hold no " +
                                                std::to_string(mask.width()) + " pixels");

    // The spans of each row from the first to the last row of the region,
    // with an empty row before and after it.
    const std::vector<RegionSpan>& spans = mask.spans();
    const std::uint32_t top = spans.front().y, bottom = spans.back().y;
    std::vector<RowSpans> rows(std::size_t(bottom - top) + 3);
    for (const RegionSpan& s : spans) {
        RowSpans& row = rows[s.y - top + 1];
        if (!row.begin)
            row.begin = &s;
        row.end = &s + 1;
    }

    const PixelWriter writer(pixels, stride, format, colour);
    for (std::uint32_t y = top; y <= bottom; ++y) {
        const RowSpans& row = rows[y - top + 1];
        const RowSpans& above = rows[y - top];
        const RowSpans& below = rows[y - top + 2];
        for (const RegionSpan* s = row.begin; s != row.end; ++s) {
            // The ends of a run, unless another run of the row touches them.
            if (s->x0 == 0 || !covered(row, s->x0 - 1))
                writer.paint(y, s->x0, s->x0 + 1);
            if (s->x1 == mask.width() || !covered(row, s->x1))
                writer.paint(y, s->x1 - 1, s->x1);
            paintUncovered(writer, y, s->x0, s->x1, above);
            paintUncovered(writer, y, s->x0, s->x1, below);
        }
    }
}

} // namespace zivudurod
