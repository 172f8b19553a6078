// Streams opened, frames decoded and renderers built on several threads at
// once. Every result must be right and every line the library prints whole;
// `make tsan` runs these under ThreadSanitizer, where a data race fails them.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_stream_support.h"
#include "zivudurod/measure.hpp"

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

    // Each line is one the library prints, whole: a fixed line, or a known
    // opening and ending with only a figure (or a path) between them.
    const auto known = [](const std::string& line) {
        static const char* const fixed[] = {"", "zivudurod version 1.1.2", "system is little endian",
                                            "System is little endian", "Header version: 6 with 2048 bytes per header",
                                            "TauBitmapRGB: Resolution invalid"};
        static const struct {
            const char* opening;
            const char* ending;
        } framed[] = {{"KRMStream opened ", " kiB"},       {"KRFStream opened ", " kiB"},
                      {"Elapsed time (total): ", " seconds"}, {"Avg file access and parse time", " us/frame"},
                      {"Avg access and parse time: ", " us/frame"}, {"Avg parse time ", " us/frame"},
                      {"Best parse time ", " us/frame"},     {"Vector indexes: ", ""},
                      {"Vector sizes: ", ""},              {"Vector krm indexes: ", ""},
                      {"Vector krm sizes: ", ""},          {"Vector jpeg indexes: ", ""},
                      {"Vector jpeg sizes: ", ""}};
        for (const char* f : fixed)
            if (line == f)
                return true;
        for (const auto& f : framed) {
            const std::string opening = f.opening, ending = f.ending;
            if (line.size() <= opening.size() + ending.size() || line.compare(0, opening.size(), opening) != 0 ||
                line.compare(line.size() - ending.size(), ending.size(), ending) != 0)
                continue;
            const std::string middle = line.substr(opening.size(), line.size() - opening.size() - ending.size());
            // Figures, or "[path ]with N" for the opened lines.
            if (middle.find_first_not_of("0123456789.:e+- ") == std::string::npos ||
                (ending == " kiB" && middle.find("with ") != std::string::npos &&
                 middle.find_first_of("VKzAEBS", middle.find("with ")) == std::string::npos))
                return true;
        }
        return false;
    };
    int versionLines = 0, rendererLines = 0;
    for (const std::string& line : lines) {
        EXPECT_TRUE(known(line)) << "'" << line << "'";
        versionLines += line == "zivudurod version 1.1.2";
        rendererLines += line == "TauBitmapRGB: Resolution invalid";
    }
    EXPECT_EQ(versionLines, kThreads * kRounds * 4);
    EXPECT_EQ(rendererLines, kThreads * kRounds);
}

TEST(Concurrency, RegionSetMakesEachSizesMasksOnceForAllThreads)
{
    namespace zv = zivudurod;
    const zv::RegionSet set(zv::parseRegions({"a=ellipse:80,60,50.5,30", "b=poly:0,0,300,10,20,200", "c=rect:200,0,9,9"}));
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {{160, 128}, {336, 256}, {640, 512}, {100, 80}};
    const int kThreads = 6;
    // Every thread asks for every size, each starting elsewhere, so that the
    // first requests of a size race each other.
    std::vector<std::vector<std::shared_ptr<const zv::RegionSet::Masks>>> got(kThreads);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (std::size_t k = 0; k < sizes.size(); ++k) {
                    const auto& size = sizes[(k + t) % sizes.size()];
                    got[t].push_back(set.masks(size.first, size.second));
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    for (std::size_t s = 0; s < sizes.size(); ++s) {
        const auto kept = set.masks(sizes[s].first, sizes[s].second);
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(got[t][(s + sizes.size() - t % sizes.size()) % sizes.size()], kept);
        for (std::size_t r = 0; r < set.size(); ++r) {
            const bool inside = r != 2 || sizes[s].first > 200;
            ASSERT_EQ(kept->masks[r].has_value(), inside);
            if (inside) {
                EXPECT_EQ(kept->masks[r]->count(),
                          zv::RegionMask(set.regions()[r], sizes[s].first, sizes[s].second).count());
            }
        }
    }
}

} // namespace
