#include "measure_options.h"

#include "console.h"

namespace zcli {

std::vector<zivudurod::Region> readRegions(const std::vector<std::string>& texts)
{
    try {
        return zivudurod::parseRegions(texts);
    } catch (const zivudurod::Error& e) {
        throw UsageError("--roi: " + e.reason());
    }
}

zivudurod::Calibration readCalibration(const std::string& text)
{
    try {
        return zivudurod::loadCalibration(text);
    } catch (const zivudurod::Error& e) {
        throw UsageError("--calibration: " + std::string(e.what()));
    }
}

} // namespace zcli
