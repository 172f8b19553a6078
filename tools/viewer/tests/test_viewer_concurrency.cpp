// The viewer's handler from eight threads at once while the index is still
// being built, as the server runs it: run under ThreadSanitizer (label
// concurrency), and every answer checked against one thread's.
#include "viewer.h"

#include "krm_writer.h"

#include <zivudurod/recording.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using zview::Request;
using zview::Response;

const char* const kToken = "0123456789abcdef0123456789abcdef";
const char* const kHost = "127.0.0.1:8123";
constexpr int kFrames = 8;

std::vector<std::uint8_t> fusionBytes()
{
    std::vector<zivwriter::FusionFrame> frames;
    for (int f = 0; f < kFrames; ++f) {
        const std::uint32_t w = 160, h = 24; // the parser needs lines wider than 159
        std::vector<std::uint16_t> v(w * h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                v[y * w + x] = static_cast<std::uint16_t>(7000 + 7 * x + 5 * y + (x / 20 == std::uint32_t(f) ? 1500 : 0));
        zivwriter::FrameHeader header;
        header.timestamp = static_cast<std::uint32_t>(f * 40);
        frames.push_back({zivwriter::buildImageFrame(header, w, h, v),
                          zivwriter::buildImageBlock(6, zivwriter::Bytes(2043, 0), zivwriter::tinyJpeg(8, 8, 120))});
    }
    return zivwriter::buildFusion(frames);
}

Request get(const std::string& target)
{
    Request r;
    r.target = target + (target.find('?') == std::string::npos ? "?token=" : "&token=") + kToken;
    r.headers = {{"Host", kHost}};
    return r;
}

zview::HandlerConfig config()
{
    zview::HandlerConfig c;
    c.token = kToken;
    c.allowedHosts = {kHost};
    c.name = "threads.krf";
    return c;
}

// Asks until the answer says it is complete (tables and series grow in steps).
Response complete(zview::Handler& h, const std::string& target)
{
    Response r;
    for (int i = 0; i < 1000; ++i) {
        r = h.handle(get(target));
        if (r.status != 200 || r.body.find("\"complete\":false") == std::string::npos)
            break;
    }
    return r;
}

TEST(ViewerConcurrency, EightThreadsWhileIndexingGetOneThreadsAnswers)
{
    const std::vector<std::uint8_t> bytes = fusionBytes();
    const std::vector<std::string> fixed = {"/api/frame/2/raw", "/api/frame/8/raw", "/api/frame/5/image?palette=iron",
                                            "/api/frame/7/visible", "/api/series?roi=rect:4,4,20,10",
                                            "/api/frames"};
    std::vector<std::string> alone;
    {
        zivudurod::Recording whole = zivudurod::Recording::adopt(bytes);
        zview::Handler h(whole, config());
        for (const std::string& t : fixed) {
            const Response r = complete(h, t);
            ASSERT_EQ(r.status, 200) << t << ": " << r.body;
            alone.push_back(r.body);
        }
    }

    zivudurod::OpenOptions deferred;
    deferred.deferIndex = true;
    zivudurod::Recording recording = zivudurod::Recording::adopt(bytes, deferred);
    zview::Handler handler(recording, config());
    handler.setWorkBudgetMs(0); // series and table one frame per request: many threads build each
    // Indexing a few KiB at a time, as the server's own thread does.
    std::thread indexer([&] {
        while (!recording.indexMore(4096)) {
        }
    });
    while (recording.frameCount() == 0)
        std::this_thread::yield();

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 12; ++round) {
                // Damped pictures: sequences shared by pairs of threads, and
                // more of them than the handler keeps, so states are replaced
                // while in use.
                const int n = 1 + (k + round) % kFrames;
                const Response img = handler.handle(get("/api/frame/" + std::to_string(n) + "/image?damping=0." +
                                                        std::to_string(1 + k % 8) + "&sequence=s" +
                                                        std::to_string((k / 2 + round) % 12)));
                if (img.status != 200 && img.status != 404) // 404: not indexed yet
                    ++failures;
                // Regions of their own churn the series cache.
                const Response s = handler.handle(get("/api/series?roi=spot:" + std::to_string(k * 3 + round) + ",5"));
                const Response raw =
                    handler.handle(get("/api/frame/" + std::to_string(1 + (k * 3 + round) % kFrames) + "/raw"));
                if (s.status != 200 || (raw.status != 200 && raw.status != 404))
                    ++failures;
            }
        });
    for (auto& t : threads)
        t.join();
    indexer.join();

    EXPECT_EQ(failures.load(), 0);
    // Everything indexed: each thread's last answers equal the lone ones.
    threads.clear();
    std::vector<int> mismatches(8, 0);
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            for (std::size_t i = 0; i < fixed.size(); ++i) {
                const std::size_t j = (i + k) % fixed.size();
                if (complete(handler, fixed[j]).body != alone[j])
                    ++mismatches[k];
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

} // namespace
