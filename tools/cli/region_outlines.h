// Regions (--roi) outlined on rendered pictures.
#ifndef ZIVUDUROD_CLI_REGION_OUTLINES_H
#define ZIVUDUROD_CLI_REGION_OUTLINES_H

#include <zivudurod/measure.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zcli {

// The regions' masks come from a RegionSet, made once per picture size;
// safe to use from several threads at once.
class RegionOutlines {
public:
    RegionOutlines(std::vector<zivudurod::Region> regions, zivudurod::OutlineColour colour);
    bool empty() const { return mRegions.empty(); }
    // Outlines every region with a pixel inside the width x height picture.
    void draw(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::size_t stride,
              zivudurod::PixelFormat format) const;

private:
    zivudurod::RegionSet mRegions;
    zivudurod::OutlineColour mColour;
};

} // namespace zcli

#endif
