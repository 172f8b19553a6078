#include "console.h"

#include <cstring>
#include <iostream>
#include <unistd.h>

namespace zcli {

ToolError::ToolError(std::string subject, std::string reason)
    : std::runtime_error(subject + ": " + reason), mSubject(std::move(subject)), mReason(std::move(reason))
{
}

std::string systemReason(int errnoValue)
{
    return std::strerror(errnoValue);
}

std::string skippedSummary(std::initializer_list<SkipCount> counts)
{
    unsigned int total = 0;
    std::string reasons;
    for (const SkipCount& c : counts) {
        if (c.count == 0)
            continue;
        total += c.count;
        reasons += (reasons.empty() ? "" : ", ") + std::to_string(c.count) + " " + c.reason;
    }
    return total == 0 ? std::string() : std::to_string(total) + " skipped: " + reasons;
}

namespace {
Console* gConsole = nullptr;
}

Console::Console(bool verbose, bool quiet)
    : mVerbose(verbose), mQuiet(quiet), mSavedCout(std::cout.rdbuf()), mSavedCerr(std::cerr.rdbuf()),
      mOut(mSavedCout), mErr(mSavedCerr)
{
    std::streambuf* diagnostics = verbose ? mSavedCerr : &mNull;
    std::cout.rdbuf(diagnostics);
    std::cerr.rdbuf(diagnostics);
    gConsole = this;
}

Console::~Console()
{
    mOut.flush();
    std::cout.rdbuf(mSavedCout);
    std::cerr.rdbuf(mSavedCerr);
    gConsole = nullptr;
}

Console& Console::get()
{
    return *gConsole;
}

bool Console::progressWanted() const
{
    return !mQuiet && isatty(STDERR_FILENO);
}

void Console::note(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mErrMutex);
    if (mProgressShown) {
        mErr << "\r\033[K";
        mProgressShown = false;
    }
    mErr << "zivudurod: " << text << '\n';
    mErr.flush();
}

Progress::Progress(std::string label, std::size_t total)
    : mLabel(std::move(label)), mTotal(total), mEnabled(total > 1 && Console::get().progressWanted())
{
    if (mEnabled)
        draw(0);
}

Progress::~Progress()
{
    if (!mEnabled)
        return;
    Console& console = Console::get();
    std::lock_guard<std::mutex> lock(console.errMutex());
    console.errStream() << "\r\033[K";
    console.errStream().flush();
    console.setProgressShown(false);
}

void Progress::advance()
{
    const std::size_t done = ++mDone;
    if (mEnabled)
        draw(done);
}

void Progress::draw(std::size_t done)
{
    Console& console = Console::get();
    std::lock_guard<std::mutex> lock(console.errMutex());
    const auto now = std::chrono::steady_clock::now();
    if (done != 0 && done < mTotal && now - mLastDraw < std::chrono::milliseconds(100))
        return;
    mLastDraw = now;

    const std::size_t barWidth = 30;
    const std::size_t filled = mTotal ? barWidth * done / mTotal : barWidth;
    std::string bar(filled, '=');
    if (filled < barWidth)
        bar += '>' + std::string(barWidth - filled - 1, ' ');
    const unsigned percent = mTotal ? static_cast<unsigned>(100 * done / mTotal) : 100;

    std::ostream& err = console.errStream();
    err << '\r' << mLabel << ' ' << done << '/' << mTotal << " [" << bar << "] " << percent << '%';
    err.flush();
    console.setProgressShown(true);
}

} // namespace zcli
