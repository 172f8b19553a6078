#include "output_files.h"

#include "console.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zcli {

namespace {

std::string parentOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// mkdir -p; returns 0 or the errno of the step that failed.
int makeFolders(const std::string& dir)
{
    struct stat st;
    if (stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const std::string parent = parentOf(dir);
    if (parent != dir) {
        const int e = makeFolders(parent);
        if (e != 0)
            return e;
    }
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

} // namespace

void prepareOutputFolder(const std::string& dir)
{
    if (dir.empty())
        throw UsageError("the output folder (-o) must not be empty");
    const int e = makeFolders(dir);
    if (e != 0)
        throw ToolError(dir, "cannot use as output folder: " + systemReason(e));
    // access() answers for the real user, as the later writes will be made.
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        throw ToolError(dir, "cannot write to the output folder: " + systemReason(errno));
}

OutputNames::OutputNames(const std::string& dir, const std::string& recordingPath, unsigned int frameCount)
    : mDigits(4)
{
    std::string stem = baseName(recordingPath);
    const std::size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        stem.resize(dot);
    if (stem.empty())
        stem = "frame";
    mPrefix = (dir.back() == '/' ? dir : dir + "/") + stem + "-";
    for (unsigned int n = frameCount; n >= 10000; n /= 10)
        ++mDigits;
}

std::string OutputNames::name(unsigned int frameNumber, const std::string& extension) const
{
    std::string number = std::to_string(frameNumber);
    if (number.size() < static_cast<std::size_t>(mDigits))
        number.insert(0, mDigits - number.size(), '0');
    return mPrefix + number + "." + extension;
}

void refuseToOverwrite(const std::vector<std::string>& paths, bool force)
{
    if (force)
        return;
    for (const std::string& path : paths) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0)
            throw ToolError(path, "already exists (use --force to overwrite)");
    }
}

void writeFileAtomically(const std::string& path, const void* data, std::size_t size)
{
    std::string temp = parentOf(path) + "/." + baseName(path) + ".XXXXXX";
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0)
        throw ToolError(path, "cannot write: " + systemReason(errno));

    const char* p = static_cast<const char*>(data);
    std::size_t left = size;
    int error = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // mkstemp makes the file private; give it the mode open() would have.
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    if (error == 0 && fchmod(fd, 0666 & ~mask) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        throw ToolError(path, "cannot write: " + systemReason(error));
    }
}

} // namespace zcli
