#include "recording/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "zivudurod/error.hpp"

// Recordings of several GiB need 64-bit file offsets.
static_assert(sizeof(off_t) >= 8, "64-bit file offsets required");

namespace zivudurod {

namespace {

[[noreturn]] void throwSystem(int err, const std::string& path)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        throw Error(Errc::not_found, "no such file", path, -1, -1, err);
    case EACCES:
    case EPERM:
        throw Error(Errc::permission, "permission denied", path, -1, -1, err);
    default:
        throw Error(Errc::io, std::strerror(err), path, -1, -1, err);
    }
}

const char* notRegularReason(mode_t mode)
{
    if (S_ISDIR(mode))
        return "is a folder, not a recording file";
    if (S_ISFIFO(mode))
        return "is a FIFO, not a regular file";
    if (S_ISSOCK(mode))
        return "is a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device, not a regular file";
    return "not a regular file";
}

// The errno a caller's own open-and-read would meet, or the nearest: a
// folder cannot be read as a file, a FIFO or socket cannot be read at
// random, a device is no file of data.
int notRegularErrno(mode_t mode)
{
    if (S_ISDIR(mode))
        return EISDIR;
    if (S_ISFIFO(mode) || S_ISSOCK(mode))
        return ESPIPE;
    return ENODEV;
}

[[noreturn]] void throwNotRegular(mode_t mode, const std::string& path)
{
    throw Error(Errc::not_regular, notRegularReason(mode), path, -1, -1, notRegularErrno(mode));
}

} // namespace

Source Source::file(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throwSystem(errno, path);
    if (!S_ISREG(st.st_mode))
        throwNotRegular(st.st_mode, path);
    // Non-blocking: should the name have been replaced by a FIFO since the
    // check, the open still returns at once; fstat below refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throwSystem(errno, path);
    Source s;
    s.mFd = fd;
    s.mPath = path;
    if (::fstat(fd, &st) != 0)
        throwSystem(errno, path);
    if (!S_ISREG(st.st_mode))
        throwNotRegular(st.st_mode, path);
    s.mSize = static_cast<std::uint64_t>(st.st_size);
    return s;
}

Source Source::memory(const void* data, std::size_t size)
{
    Source s;
    static const unsigned char kNothing = 0;
    s.mData = data ? static_cast<const unsigned char*>(data) : &kNothing;
    s.mSize = data ? size : 0;
    return s;
}

Source Source::owned(std::vector<std::uint8_t> bytes)
{
    Source s;
    s.mOwned = std::move(bytes);
    s.mSize = s.mOwned.size();
    static const unsigned char kNothing = 0;
    s.mData = s.mOwned.empty() ? &kNothing : s.mOwned.data();
    return s;
}

Source::Source(Source&& other) noexcept
    : mPath(std::move(other.mPath)), mFd(other.mFd), mSize(other.mSize), mData(other.mData),
      mOwned(std::move(other.mOwned))
{
    other.mFd = -1;
    other.mData = nullptr;
}

Source& Source::operator=(Source&& other) noexcept
{
    if (this != &other) {
        if (mFd >= 0)
            ::close(mFd);
        mPath = std::move(other.mPath);
        mFd = other.mFd;
        mSize = other.mSize;
        mData = other.mData; // a moved vector keeps its buffer
        mOwned = std::move(other.mOwned);
        other.mFd = -1;
        other.mData = nullptr;
    }
    return *this;
}

Source::~Source()
{
    if (mFd >= 0)
        ::close(mFd);
}

void Source::changed(std::int64_t frame, std::uint64_t offset) const
{
    throw Error(Errc::changed, "changed while being read", mPath, frame, static_cast<std::int64_t>(offset));
}

void Source::checkSize(std::int64_t frame, std::uint64_t offset) const
{
    struct stat st;
    if (::fstat(mFd, &st) != 0)
        throw Error(Errc::io, std::strerror(errno), mPath, frame, static_cast<std::int64_t>(offset), errno);
    if (static_cast<std::uint64_t>(st.st_size) != mSize)
        changed(frame, offset);
}

std::size_t Source::read(std::uint64_t offset, void* dest, std::size_t count, std::int64_t frame) const
{
    if (offset >= mSize)
        return 0;
    if (count > mSize - offset)
        count = static_cast<std::size_t>(mSize - offset);
    if (mData) {
        std::memcpy(dest, mData + offset, count);
        return count;
    }
    checkSize(frame, offset);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(mFd, static_cast<char*>(dest) + done, count - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error(Errc::io, std::strerror(errno), mPath, frame, static_cast<std::int64_t>(offset), errno);
        }
        if (n == 0)
            changed(frame, offset); // shorter than at open
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void Source::readExact(std::uint64_t offset, void* dest, std::size_t count, std::int64_t frame) const
{
    if (read(offset, dest, count, frame) != count)
        changed(frame, offset);
}

} // namespace zivudurod
