// A calibration given as option text or as the path of a JSON file: the one
// reading every face shares.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "zivudurod/measure.hpp"

namespace zivudurod {

namespace {

constexpr off_t kMaxCalibrationFile = 1 << 20; // a calibration file is a few lines

} // namespace

Calibration loadCalibration(const std::string& textOrPath)
{
    if (textOrPath.empty())
        return Calibration();
    if (isCalibrationText(textOrPath))
        return parseCalibration(textOrPath);

    // A typo in option text ends up here too, so the message says both what
    // was expected and why the file could not be read.
    const std::string notText = "'" + textOrPath +
                                "' is neither calibration text (raw, linear:GAIN,OFFSET, planck:R,B,F,O[,E[,TR]]) "
                                "nor a calibration file that can be read: ";
    struct stat st;
    if (::stat(textOrPath.c_str(), &st) != 0)
        throw Error(Errc::invalid_argument, notText + std::strerror(errno), std::string(), -1, -1, errno);
    if (!S_ISREG(st.st_mode))
        throw Error(Errc::invalid_argument, notText + "not a regular file");
    if (st.st_size > kMaxCalibrationFile)
        throw Error(Errc::invalid_argument, notText + "larger than a calibration file can be (1 MiB)");
    std::ifstream in(textOrPath, std::ios::binary);
    if (!in)
        throw Error(Errc::invalid_argument, notText + std::strerror(errno), std::string(), -1, -1, errno);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw Error(Errc::invalid_argument, notText + "read error");
    try {
        return parseCalibrationJson(json);
    } catch (const Error& e) {
        throw Error(Errc::invalid_argument, e.reason(), textOrPath);
    }
}

} // namespace zivudurod
