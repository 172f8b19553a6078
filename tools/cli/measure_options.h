// Regions and calibrations as the commands take them (--roi, --calibration).
#ifndef ZIVUDUROD_CLI_MEASURE_OPTIONS_H
#define ZIVUDUROD_CLI_MEASURE_OPTIONS_H

#include <zivudurod/measure.hpp>

#include <string>
#include <vector>

namespace zcli {

// The library's parser on every --roi text; UsageError naming the option.
std::vector<zivudurod::Region> readRegions(const std::vector<std::string>& texts);

// Option text, or else the path of a JSON calibration file that the tool
// reads and the library parses; raw counts for an empty text. UsageError
// naming the option when the text is malformed or the file cannot be read.
zivudurod::Calibration readCalibration(const std::string& text);

} // namespace zcli

#endif
