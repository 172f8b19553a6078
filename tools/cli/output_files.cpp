#include "output_files.h"

#include "console.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

const char* fileTypeName(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return "not a regular file";
}

[[noreturn]] void refuseToReplace(const std::string& path, mode_t mode)
{
    throw ToolError(path, std::string("is ") + fileTypeName(mode) +
                              ", not a regular file; only regular files are replaced, --force or not");
}

// Temporary files being written, in a fixed table that a signal handler can
// walk without locks or allocation. Each writer holds a slot while its file
// exists under the temporary name; the name is made in the slot itself.
// A slot's state: 0 free; the writer's thread id while the name is being
// made and the file created; kMade once the file exists.
constexpr std::size_t kTempSlots = 512; // more than the most workers at once
constexpr pid_t kMade = -1;
struct TempSlot {
    std::atomic<pid_t> state{0};
    char path[PATH_MAX];
};
TempSlot gTempSlots[kTempSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads the slots");

// Set by the handler before it walks the table; see TempName::made().
std::atomic<int> gDying{0};

pid_t threadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

class TempName {
public:
    explicit TempName(const std::string& pattern)
    {
        if (pattern.size() < sizeof(TempSlot::path)) {
            const pid_t self = threadId();
            for (TempSlot& slot : gTempSlots) {
                pid_t expected = 0;
                if (slot.state.compare_exchange_strong(expected, self)) {
                    mSlot = &slot;
                    break;
                }
            }
        }
        if (mSlot)
            std::memcpy(mSlot->path, pattern.c_str(), pattern.size() + 1);
        else
            mLocal = pattern; // unreachable in practice: no slot, no cleanup on signals
    }
    ~TempName()
    {
        if (mSlot)
            mSlot->state.store(0);
    }
    TempName(const TempName&) = delete;
    TempName& operator=(const TempName&) = delete;

    char* get() { return mSlot ? mSlot->path : &mLocal[0]; }

    // The file exists. The handler waits for this on every other thread's
    // slot, so it removes every file made before it ran; one made after
    // sees gDying here and is removed by its writer, who then waits to die.
    void made()
    {
        if (mSlot)
            mSlot->state.store(kMade);
        if (gDying.load()) {
            ::unlink(get());
            for (;;)
                ::pause();
        }
    }

private:
    TempSlot* mSlot = nullptr;
    std::string mLocal;
};

double monotonicSeconds()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// For the tests only: with ZIVUDUROD_TEST_PAUSE_AFTER_TEMP=N every writer,
// from the Nth temporary file on, waits once it has created its file, so a
// test can act at that point however fast or slow the machine is: end the
// tool with a signal, or change its input and let it go on with SIGUSR1.
// The wait also ends after ten minutes: a forgotten variable cannot hang a run.
unsigned long gPauseFrom = 0; // set at startup, before any worker
std::atomic<unsigned long> gTempsMade{0};
std::atomic<int> gPauseOver{0};
static_assert(std::atomic<int>::is_always_lock_free, "set by a signal handler");

extern "C" void endTestPause(int)
{
    gPauseOver.store(1);
}

void pauseAfterTempForTests()
{
    if (gPauseFrom == 0 || gTempsMade.fetch_add(1) + 1 < gPauseFrom)
        return;
    const double end = monotonicSeconds() + 600.0;
    const timespec tick = {0, 10 * 1000 * 1000};
    while (!gPauseOver.load() && monotonicSeconds() < end)
        ::nanosleep(&tick, nullptr);
}

extern "C" void removeTempFilesAndDie(int signalNumber)
{
    if (gDying.exchange(1) != 0) {
        for (;;) // a second signal: the first one's handler ends the process
            ::pause();
    }
    const pid_t self = threadId();
    for (TempSlot& slot : gTempSlots) {
        pid_t state = slot.state.load();
        // Another thread creating its file finishes in a moment (unless a
        // second signal stopped it); this thread's own creation, interrupted,
        // never will.
        const double giveUp = state > 0 && state != self ? monotonicSeconds() + 1.0 : 0.0;
        while (state > 0 && state != self && monotonicSeconds() < giveUp)
            state = slot.state.load();
        if (state != 0)
            ::unlink(slot.path);
    }
    // Die of the signal as without the handler, so the shell sees 128 + N.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

} // namespace

void removeTemporaryFilesOnSignals()
{
    if (const char* pause = std::getenv("ZIVUDUROD_TEST_PAUSE_AFTER_TEMP")) {
        gPauseFrom = std::strtoul(pause, nullptr, 10);
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = endTestPause;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);
    }
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous;
        if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue; // ignored when started (nohup, a background job): stays so
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = removeTempFilesAndDie;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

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

std::string OutputNames::whole(const std::string& extension) const
{
    return mPrefix.substr(0, mPrefix.size() - 1) + "." + extension;
}

void refuseToOverwrite(const std::vector<std::string>& paths, bool force)
{
    for (const std::string& path : paths) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode))
            refuseToReplace(path, st.st_mode);
        if (!force)
            throw ToolError(path, "already exists (use --force to overwrite)");
    }
}

struct AtomicFile::Temp {
    explicit Temp(const std::string& pattern) : name(pattern) {}
    TempName name;
};

AtomicFile::AtomicFile(const std::string& path) : mPath(path)
{
    mTemp.reset(new Temp(parentOf(path) + "/." + baseName(path) + ".XXXXXX"));
    mFd = mkostemp(mTemp->name.get(), O_CLOEXEC);
    if (mFd < 0) {
        const int e = errno;
        mTemp.reset();
        throw ToolError(path, "cannot write: " + systemReason(e));
    }
    // The process may be about to die of a signal another thread handles;
    // made() then removes the file and waits for the end.
    mTemp->name.made();
    pauseAfterTempForTests();
}

AtomicFile::~AtomicFile()
{
    if (!mTemp)
        return;
    if (mFd >= 0)
        ::close(mFd);
    ::unlink(mTemp->name.get());
}

void AtomicFile::commit(int error)
{
    const std::string temp = mTemp->name.get();
    // mkstemp makes the file private; give it the mode open() would have.
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    if (error == 0 && fchmod(mFd, 0666 & ~mask) != 0)
        error = errno;
    if (::close(mFd) != 0 && error == 0)
        error = errno;
    mFd = -1;
    // Checked again at the last moment: something else may have appeared.
    struct stat st;
    if (error == 0 && lstat(mPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        refuseToReplace(mPath, st.st_mode); // the destructor removes the temporary file
    if (error == 0 && std::rename(temp.c_str(), mPath.c_str()) != 0)
        error = errno;
    if (error != 0)
        throw ToolError(mPath, "cannot write: " + systemReason(error));
    mTemp.reset();
}

void writeFileAtomically(const std::string& path, const void* data, std::size_t size)
{
    AtomicFile file(path);
    const char* p = static_cast<const char*>(data);
    std::size_t left = size;
    int error = 0;
    while (left > 0) {
        const ssize_t n = ::write(file.fd(), p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    file.commit(error);
}

} // namespace zcli
