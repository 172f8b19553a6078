#include "zivudurod/measure.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace zivudurod {

struct RegionSet::Impl {
    std::vector<Region> regions;
    std::mutex mutex;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::shared_ptr<const Masks>> masks;
};

RegionSet::RegionSet() : mImpl(std::make_shared<Impl>()) {}

RegionSet::RegionSet(std::vector<Region> regions) : mImpl(std::make_shared<Impl>())
{
    validateRegions(regions);
    mImpl->regions = std::move(regions);
}

const std::vector<Region>& RegionSet::regions() const
{
    return mImpl->regions;
}

std::shared_ptr<const RegionSet::Masks> RegionSet::masks(std::uint32_t width, std::uint32_t height) const
{
    {
        std::lock_guard<std::mutex> lock(mImpl->mutex);
        const auto it = mImpl->masks.find({width, height});
        if (it != mImpl->masks.end())
            return it->second;
    }
    // Made outside the lock, so that a large region at a new size does not
    // hold up the frames of sizes already known; the first one stored wins.
    auto made = std::make_shared<Masks>();
    for (const Region& region : mImpl->regions) {
        try {
            made->masks.emplace_back(RegionMask(region, width, height));
            made->problems.emplace_back();
        } catch (const Error& e) {
            made->masks.emplace_back();
            made->problems.push_back(e.reason());
        }
    }
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    return mImpl->masks.emplace(std::make_pair(width, height), std::move(made)).first->second;
}

const RegionMask& RegionSet::mask(std::size_t index, std::uint32_t width, std::uint32_t height) const
{
    if (index >= mImpl->regions.size())
        throw Error(Errc::out_of_range, "region " + std::to_string(index) + " of " +
                                            std::to_string(mImpl->regions.size()));
    // The set stays in the cache as long as the RegionSet lives, so the
    // reference does too.
    const std::shared_ptr<const Masks> set = masks(width, height);
    if (!set->masks[index])
        throw Error(Errc::out_of_range, set->problems[index]);
    return *set->masks[index];
}

} // namespace zivudurod
