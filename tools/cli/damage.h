// The library's damage examination as `check` and `salvage` present it:
// pictures checked with libjpeg-turbo, places named as the tool names them.
#ifndef ZIVUDUROD_CLI_DAMAGE_H
#define ZIVUDUROD_CLI_DAMAGE_H

#include <zivudurod/damage.hpp>

#include <string>

namespace zcli {

// Examines the recording, decoding fusion pictures with libjpeg-turbo as
// Python and the viewer do.
// Throws zivudurod::Error for failures of the input itself.
zivudurod::DamageReport examineRecording(const zivudurod::Recording& recording);

// "frame 3 (offset 1234)", "frame 5 (picture at offset 99)", "offset 0"
std::string findingPlace(const zivudurod::Finding& finding);

} // namespace zcli

#endif
