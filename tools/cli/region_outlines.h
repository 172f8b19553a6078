// Regions (--roi) outlined on rendered pictures.
#ifndef ZIVUDUROD_CLI_REGION_OUTLINES_H
#define ZIVUDUROD_CLI_REGION_OUTLINES_H

#include <zivudurod/measure.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zcli {

// Keeps each region's mask per picture size; safe to use from several
// threads at once.
class RegionOutlines {
public:
    RegionOutlines(std::vector<zivudurod::Region> regions, zivudurod::OutlineColour colour);
    bool empty() const { return mRegions.empty(); }
    // Outlines every region with a pixel inside the width x height picture.
    void draw(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::size_t stride,
              zivudurod::PixelFormat format);

private:
    using Masks = std::vector<zivudurod::RegionMask>;
    std::shared_ptr<const Masks> masks(std::uint32_t width, std::uint32_t height);

    std::vector<zivudurod::Region> mRegions;
    zivudurod::OutlineColour mColour;
    std::mutex mMutex;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::shared_ptr<const Masks>> mMasks;
};

} // namespace zcli

#endif
