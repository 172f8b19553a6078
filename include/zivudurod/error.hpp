// Errors of the modern API: one exception type, carrying what failed
// (path, frame, offset) and why, as a code a program can test.
#ifndef ZIVUDUROD_ERROR_HPP
#define ZIVUDUROD_ERROR_HPP

#include <cstdint>
#include <stdexcept>
#include <string>

#include "zivudurod/config.h"

namespace zivudurod {

enum class Errc {
    io,               // the operating system refused a read (errno in sysError())
    not_found,        // no such file
    permission,       // not allowed to read it
    not_regular,      // a folder, FIFO, device or socket (sysError(): EISDIR, ESPIPE or ENODEV)
    format,           // bytes that are not a recording, or a frame that does not decode
    changed,          // the file shrank or changed while being read
    out_of_range,     // a frame index, region or value outside what exists
    limit,            // a frame or picture larger than the Limits allow
    buffer_too_small, // the caller's buffer cannot hold the result
    invalid_argument, // malformed option text (palette, contrast, region, calibration)
    no_image,         // no visible picture: not a fusion recording, or the block is missing
};

// Every failure of the modern API is thrown as this type; nothing is printed.
// what() is the whole message: "PATH: frame N (offset O): REASON", with the
// parts that apply. N counts from 0, as the API does.
class ZIVUDUROD_API Error : public std::runtime_error {
public:
    Error(Errc code, const std::string& reason, const std::string& path = std::string(),
          std::int64_t frame = -1, std::int64_t offset = -1, int sysError = 0);
    ~Error() override;
    Errc code() const noexcept { return mCode; }
    const std::string& reason() const noexcept { return mReason; } // the why, alone
    const std::string& path() const noexcept { return mPath; }     // empty when none
    std::int64_t frame() const noexcept { return mFrame; }         // 0-based; -1 when none
    std::int64_t offset() const noexcept { return mOffset; }       // -1 when none
    int sysError() const noexcept { return mSysError; }            // errno, 0 when none

private:
    Errc mCode;
    std::string mReason;
    std::string mPath;
    std::int64_t mFrame;
    std::int64_t mOffset;
    int mSysError;
};

} // namespace zivudurod

#endif
