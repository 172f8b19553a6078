#include "measure_options.h"

#include "console.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace zcli {

namespace {

// A calibration file is a few lines; anything much larger is not one.
constexpr std::uintmax_t kMaxCalibrationFile = 1u << 20;

} // namespace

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
    if (text.empty())
        return zivudurod::Calibration();
    try {
        if (zivudurod::isCalibrationText(text))
            return zivudurod::parseCalibration(text);
    } catch (const zivudurod::Error& e) {
        throw UsageError("--calibration: " + e.reason());
    }

    // Not option text: the path of a JSON file. A typo in option text ends
    // up here too, so the message says both what was expected and why the
    // file could not be read.
    const std::string notText = "--calibration: '" + text +
                                "' is neither calibration text (raw, linear:GAIN,OFFSET, planck:R,B,F,O[,E[,TR]]) "
                                "nor a calibration file that can be read: ";
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(text, ec);
    if (ec)
        throw UsageError(notText + ec.message());
    if (!std::filesystem::is_regular_file(status))
        throw UsageError(notText + "not a regular file");
    const std::uintmax_t size = std::filesystem::file_size(text, ec);
    if (ec)
        throw UsageError(notText + ec.message());
    if (size > kMaxCalibrationFile)
        throw UsageError(notText + "larger than a calibration file can be (1 MiB)");
    std::ifstream in(text, std::ios::binary);
    if (!in)
        throw UsageError(notText + systemReason(errno));
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw UsageError(notText + "read error");
    try {
        return zivudurod::parseCalibrationJson(json);
    } catch (const zivudurod::Error& e) {
        throw UsageError("--calibration: " + text + ": " + e.reason());
    }
}

} // namespace zcli
