// Streams opened, frames decoded and renderers built on several threads at
// once. Every result must be right and every line the library prints whole;
// `make tsan` runs these under ThreadSanitizer, where a data race fails them.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_stream_support.h"

namespace {

using streamtest::Bytes;

std::vector<uint16_t> ramp(uint32_t width, uint32_t height, uint16_t base)
{
    std::vector<uint16_t> pixels(static_cast<size_t>(width) * height);
    for (size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = static_cast<uint16_t>(base + k % 700);
    return pixels;
}

Bytes frame(uint16_t base)
{
    return zivwriter::buildImageFrame({}, 160, 128, ramp(160, 128, base));
}

TEST(Concurrency, StreamsOnSeveralThreadsPrintWholeLines)
{
    const Bytes movie = zivwriter::buildMovie({frame(3000), frame(4000), frame(5000)});
    const Bytes block = zivwriter::buildImageBlock(6, Bytes(2043, 0), zivwriter::tinyJpeg());
    const Bytes fusion = zivwriter::buildFusion({{frame(3000), block}, {frame(4000), block}});
    const streamtest::TempFile movieFile("concurrency.krm", movie);
    const streamtest::TempFile fusionFile("concurrency.krf", fusion);

    const int kThreads = 4, kRounds = 3;
    std::atomic<int> wrong{0};
    testing::internal::CaptureStdout();
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int round = 0; round < kRounds; ++round) {
                    KRMStream fromMemory(reinterpret_cast<const char*>(movie.data()), static_cast<int>(movie.size()), false);
                    KRMStream fromFile(movieFile.path());
                    KRFStream fusionFromMemory(reinterpret_cast<const char*>(fusion.data()),
                                               static_cast<int>(fusion.size()), false);
                    KRFStream fusionFromFile(fusionFile.path());
                    TauBitmapRaw* raw = nullptr;
                    fromFile.getFrame(&raw, 2);
                    const TauBitmapARGBFusion picture(raw, 255);
                    if (fromMemory.getFrameCounter() != 3 || fromFile.getFrameCounter() != 3 ||
                        fusionFromMemory.getFrameCounter() != 2 || fusionFromFile.getFrameCounter() != 2 ||
                        !raw || raw->getMinVal() != 4000 || !picture.getDataARGB())
                        ++wrong;
                    fromMemory.getFrame(&raw, 9); // out of range: null
                    const TauBitmapRGB none(raw);  // prints its line
                    delete raw;
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
    }
    const std::vector<std::string> lines = streamtest::splitLines(testing::internal::GetCapturedStdout());
    EXPECT_EQ(wrong.load(), 0);

    static const std::regex known(
        "|zivudurod version 1\\.1\\.2|KR[MF]Stream opened( \\S+)? with [0-9]+ kiB|[Ss]ystem is little endian"
        "|Header version: 6 with 2048 bytes per header|Elapsed time \\(total\\): \\S+ seconds"
        "|Avg (file )?access and parse time:? [0-9.]+ us/frame|Avg parse time [0-9.]+ us/frame"
        "|Best parse time [0-9.]+ us/frame|Vector (krm |jpeg )?(indexes|sizes): [0-9]+"
        "|TauBitmapRGB: Resolution invalid");
    int versionLines = 0, rendererLines = 0;
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, known)) << "'" << line << "'";
        versionLines += line == "zivudurod version 1.1.2";
        rendererLines += line == "TauBitmapRGB: Resolution invalid";
    }
    EXPECT_EQ(versionLines, kThreads * kRounds * 4);
    EXPECT_EQ(rendererLines, kThreads * kRounds);
}

} // namespace
