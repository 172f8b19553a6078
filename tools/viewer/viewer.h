// The browser viewer behind `zivudurod view`: request handling as a plain
// function over in-memory requests (no sockets), and the server around it.
#ifndef ZIVUDUROD_VIEWER_VIEWER_H
#define ZIVUDUROD_VIEWER_VIEWER_H

#include <zivudurod/measure.hpp>
#include <zivudurod/recording.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zview {

// One HTTP request as it arrived: the request target as sent (path and
// query, still percent-encoded) and the headers in any case.
struct Request {
    std::string method = "GET";
    std::string target = "/";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string header(const std::string& name) const; // first match, any case; "" when none
};

struct Response {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    std::string header(const std::string& name) const;
};

// What the handler needs beyond the recording.
struct HandlerConfig {
    std::string token; // the secret every request must carry
    // Host header values accepted, lower case, with port ("127.0.0.1:8123").
    std::vector<std::string> allowedHosts;
    std::string cookieName = "zivudurod_token";
    std::optional<zivudurod::Calibration> calibration;
    std::string calibrationText; // as given on the command line, for /api/info
    std::string name;            // the recording's file name, for saved pictures
};

// Limits of what one request may ask for.
constexpr std::size_t kMaxTargetLength = 4096;
constexpr std::size_t kMaxBodyLength = 0; // GET only
constexpr std::size_t kMaxHeaderCount = 64;
constexpr std::size_t kMaxHeaderBytes = 8192;

class Handler {
public:
    // The recording may still be indexing (indexMore on another thread).
    Handler(const zivudurod::Recording& recording, HandlerConfig config);
    ~Handler();
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    // Never throws; safe to call from several threads at once.
    Response handle(const Request& request);

    // Work per series or frame-table request before answering with what is
    // done so far (the page asks again until "complete").
    void setWorkBudgetMs(int ms) { mBudgetMs = ms; }

private:
    struct Series;
    struct DecodedFrame;
    struct FrameRow;

    Response route(const Request& request);
    Response info();
    Response frames(const std::map<std::string, std::string>& query);
    Response frameRaw(std::size_t index);
    Response frameImage(std::size_t index, const std::map<std::string, std::string>& query);
    Response frameVisible(std::size_t index);
    Response series(const std::map<std::string, std::string>& query);
    Response calibrationTable();
    Response check();
    Response asset(const std::string& path, bool setCookie);

    std::shared_ptr<const DecodedFrame> decoded(std::size_t index);

    const zivudurod::Recording& mRecording;
    HandlerConfig mConfig;
    std::atomic<int> mBudgetMs{150};

    std::mutex mFrameCacheMutex;
    std::vector<std::pair<std::size_t, std::shared_ptr<const DecodedFrame>>> mFrameCache; // newest last

    std::mutex mRowsMutex;
    std::vector<FrameRow> mRows; // the frame table, computed front to back

    std::mutex mSeriesMutex;
    std::vector<std::pair<std::string, std::shared_ptr<Series>>> mSeries; // newest last

    struct Displays;
    std::unique_ptr<Displays> mDisplays;

    std::mutex mCheckMutex;
    std::string mCheck; // the damage report's JSON, once made
};

// Constant-time comparison of two secrets.
bool sameSecret(const std::string& a, const std::string& b);
// 128 random bits from the kernel as 32 hex digits; throws std::runtime_error.
std::string randomToken();

struct ViewerOptions {
    std::string file;
    std::string host = "127.0.0.1"; // where to listen
    bool hostGiven = false;         // --host was given: warn, and accept it as Host
    int port = 0;                   // 0: a free one
    bool openBrowser = true;
    std::string calibration; // option text or a JSON file; empty: none
    int threads = 4;         // request workers
};

// Serves until SIGINT or SIGTERM. Prints the one URL line on standard
// output, messages on standard error. Returns the exit status: 0, 1 on a
// failure (unreadable file, port taken), 2 on bad option values.
int runViewer(const ViewerOptions& options);

// The page files compiled in: path ("/index.html") to bytes and type.
struct Asset {
    const char* path;
    const unsigned char* data;
    std::size_t size;
    const char* type;
};
const Asset* findAsset(const std::string& path);

} // namespace zview

#endif
