// Temperatures of frames as one 32-bit float TIFF stack.
#ifndef ZIVUDUROD_CLI_CELSIUS_STACK_H
#define ZIVUDUROD_CLI_CELSIUS_STACK_H

#include <zivudurod/measure.hpp>
#include <zivudurod/recording.hpp>

#include <string>
#include <vector>

namespace zcli {

struct CelsiusStackCount {
    unsigned int written = 0;
    unsigned int undecodable = 0;
};

// Decodes `frames` (counted from 1) on `jobs` workers, converts them with
// the calibration (NaN where a value does not convert) and writes them in
// order as the pages of `path`, each described by its frame number. Frames
// that do not decode are named on standard error and left out; when none is
// left, nothing is written and ToolError(file, ...) is thrown.
CelsiusStackCount writeCelsiusStack(const zivudurod::Recording& recording, const std::string& file,
                                    const std::vector<unsigned int>& frames,
                                    const zivudurod::Calibration& calibration, const std::string& path,
                                    unsigned int jobs);

} // namespace zcli

#endif
