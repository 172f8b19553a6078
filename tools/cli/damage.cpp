#include "damage.h"

#include <picture_check.h>

namespace zcli {

zivudurod::DamageReport examineRecording(const zivudurod::Recording& recording)
{
    return zivudurod::examine(recording, zpicture::checkPicture);
}

std::string findingPlace(const zivudurod::Finding& finding)
{
    using zivudurod::FindingType;
    const std::string offset = std::to_string(finding.offset);
    if (finding.frame == 0)
        return "offset " + offset;
    const bool picture = finding.type == FindingType::picture_cut || finding.type == FindingType::picture_damaged ||
                         (finding.type == FindingType::picture_missing && finding.length == 0);
    return "frame " + std::to_string(finding.frame) + (picture ? " (picture at offset " : " (offset ") + offset + ")";
}

} // namespace zcli
