#include "region_outlines.h"

namespace zcli {

namespace zv = zivudurod;

RegionOutlines::RegionOutlines(std::vector<zv::Region> regions, zv::OutlineColour colour)
    : mRegions(std::move(regions)), mColour(colour)
{
}

std::shared_ptr<const RegionOutlines::Masks> RegionOutlines::masks(std::uint32_t width, std::uint32_t height)
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::shared_ptr<const Masks>& slot = mMasks[{width, height}];
    if (!slot) {
        auto made = std::make_shared<Masks>();
        for (const zv::Region& region : mRegions) {
            try {
                made->emplace_back(region, width, height);
            } catch (const zv::Error&) {
                // No pixel of it in this picture: nothing to draw.
            }
        }
        slot = std::move(made);
    }
    return slot;
}

void RegionOutlines::draw(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::size_t stride,
                          zv::PixelFormat format)
{
    if (mRegions.empty())
        return;
    for (const zv::RegionMask& mask : *masks(width, height))
        zv::outlineRegion(mask, pixels, stride, format, mColour);
}

} // namespace zcli
