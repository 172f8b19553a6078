#include "zivudurod/error.hpp"

namespace zivudurod {

namespace {

std::string composeMessage(const std::string& reason, const std::string& path, std::int64_t frame,
                           std::int64_t offset)
{
    std::string message;
    if (!path.empty())
        message += path + ": ";
    if (frame >= 0) {
        message += "frame " + std::to_string(frame);
        if (offset >= 0)
            message += " (offset " + std::to_string(offset) + ")";
        message += ": ";
    } else if (offset >= 0) {
        message += "offset " + std::to_string(offset) + ": ";
    }
    return message + reason;
}

} // namespace

Error::Error(Errc code, const std::string& reason, const std::string& path, std::int64_t frame,
             std::int64_t offset, int sysError)
    : std::runtime_error(composeMessage(reason, path, frame, offset)), mCode(code), mReason(reason),
      mPath(path), mFrame(frame), mOffset(offset), mSysError(sysError)
{
}

Error::~Error() = default;

} // namespace zivudurod
