#include "region_outlines.h"

#include <utility>

namespace zcli {

namespace zv = zivudurod;

RegionOutlines::RegionOutlines(std::vector<zv::Region> regions, zv::OutlineColour colour)
    : mRegions(std::move(regions)), mColour(colour)
{
}

void RegionOutlines::draw(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::size_t stride,
                          zv::PixelFormat format) const
{
    if (mRegions.empty())
        return;
    // A region with no pixel in this picture has no mask: nothing to draw.
    for (const auto& mask : mRegions.masks(width, height)->masks)
        if (mask)
            zv::outlineRegion(*mask, pixels, stride, format, mColour);
}

} // namespace zcli
