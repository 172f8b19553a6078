// What a decoded frame may be used for: one rule for every face.
#include "zivudurod/damage.hpp"

namespace zivudurod {

bool frameServes(const FrameInfo& info, FrameUse use)
{
    return info.complete || use == FrameUse::picture;
}

std::string frameShortfall(const FrameInfo& info, FrameUse use)
{
    return frameServes(info, use) ? std::string() : "incomplete (its data ends before the picture does)";
}

} // namespace zivudurod
