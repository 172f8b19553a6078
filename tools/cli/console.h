// Where the tool's own output goes, where the library's diagnostics go, and
// how failures reach the user.
#ifndef ZIVUDUROD_CLI_CONSOLE_H
#define ZIVUDUROD_CLI_CONSOLE_H

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace zcli {

// A failure the tool reports as one line, "zivudurod: SUBJECT: REASON", with
// exit status 1. SUBJECT is the file or folder concerned.
class ToolError : public std::runtime_error {
public:
    ToolError(std::string subject, std::string reason);
    const std::string& subject() const { return mSubject; }
    const std::string& reason() const { return mReason; }

private:
    std::string mSubject;
    std::string mReason;
};

// Wrong use of the command line: one line and exit status 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

// The text of errno's value, as perror would print it.
std::string systemReason(int errnoValue);

// Why frames were skipped, for a closing summary: "2 skipped: 1 undecodable,
// 1 of a size ..." from a count per reason, reasons with no count left out.
struct SkipCount {
    unsigned int count;
    const char* reason; // reads after a number: "undecodable"
};
std::string skippedSummary(std::initializer_list<SkipCount> counts);

// Takes over the process's standard streams for the life of the object.
//
// The library writes its diagnostics on std::cout and std::cerr. The tool
// keeps its own streams on the original buffers and points std::cout and
// std::cerr elsewhere: to a sink that drops everything, or with verbose on to
// standard error, so that standard output carries only the tool's results.
// The library's switch of std::cout to fixed notation never reaches them.
class Console {
public:
    Console(bool verbose, bool quiet);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    static Console& get();

    std::ostream& out() { return mOut; } // results: standard output
    bool quiet() const { return mQuiet; }
    bool verbose() const { return mVerbose; }
    bool progressWanted() const; // standard error is a terminal and not quiet

    // "zivudurod: " + text on standard error; safe from several threads.
    void note(const std::string& text);
    void error(const ToolError& e) { note(e.subject() + ": " + e.reason()); }

    // The progress line shares standard error with notes; these keep them apart.
    std::mutex& errMutex() { return mErrMutex; }
    std::ostream& errStream() { return mErr; }
    void setProgressShown(bool shown) { mProgressShown = shown; }

private:
    class NullBuffer : public std::streambuf {
    protected:
        int overflow(int c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    };

    bool mVerbose;
    bool mQuiet;
    std::streambuf* mSavedCout;
    std::streambuf* mSavedCerr;
    NullBuffer mNull;
    std::ostream mOut;
    std::ostream mErr;
    std::mutex mErrMutex;
    bool mProgressShown = false;
};

// "label  12/300 [=====>      ]  4%" on standard error, redrawn at most ten
// times a second, only when standard error is a terminal. Safe to advance
// from several threads.
class Progress {
public:
    Progress(std::string label, std::size_t total);
    ~Progress(); // clears the line
    void advance();

private:
    void draw(std::size_t done);

    std::string mLabel;
    std::size_t mTotal;
    bool mEnabled;
    std::atomic<std::size_t> mDone{0};
    std::chrono::steady_clock::time_point mLastDraw;
};

} // namespace zcli

#endif
