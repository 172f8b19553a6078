// One Recording shared by several threads that decode, render and measure
// its frames at once, while another builds a deferred index of the same
// file: every result must be the one a single thread gets. The ThreadSanitizer
// job runs these (label "concurrency"), where a data race fails them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_stream_support.h"
#include "zivudurod.hpp"
#include "zivudurod/measure.hpp"
#include "zivudurod/render.hpp"

using namespace streamtest;
namespace zv = zivudurod;

namespace {

// What one thread makes of a frame: its values, a plateau render with
// damping carried over the frames before it, and a region's statistics.
struct Result {
    std::vector<std::uint16_t> values;
    std::vector<std::uint8_t> picture;
    zv::Stats stats;
};

bool operator==(const zv::Stats& a, const zv::Stats& b)
{
    return a.count == b.count && a.min == b.min && a.max == b.max && a.mean == b.mean && a.sd == b.sd &&
           a.median == b.median && a.hotX == b.hotX && a.hotY == b.hotY && a.countC == b.countC &&
           a.meanC == b.meanC && a.maxC == b.maxC;
}

std::vector<Result> work(const zv::Recording& r, const zv::RegionMask& mask, const zv::Calibration& calibration)
{
    zv::RenderOptions options;
    options.palette = zv::Palette::iron;
    options.contrast = zv::parseContrast("plateau");
    zv::DisplayState state(0.5);
    zv::MeasureOptions measure;
    measure.calibration = &calibration;
    measure.above = 30;
    std::vector<Result> results;
    for (std::size_t k = 0; k < r.frameCount(); ++k) {
        Result res;
        res.values.resize(336 * 256);
        const zv::FrameInfo info = r.decode(k, res.values.data(), res.values.size());
        const zv::ImageView view{res.values.data(), info.width, info.height, 0};
        res.picture.resize(info.pixelCount() * 3);
        zv::render(view, options, res.picture.data(), 0, &state);
        res.stats = zv::measure(view, mask, measure);
        results.push_back(std::move(res));
    }
    return results;
}

} // namespace

TEST(Concurrency, OneRecordingDecodedRenderedAndMeasuredOnSeveralThreads)
{
    std::vector<Bytes> frames;
    // More than one index window, so the deferred index grows in steps.
    for (uint32_t k = 0; k < 16; ++k)
        frames.push_back(imageFrame(6, 336, 256, k + 1));
    const Bytes movie = zivwriter::buildMovie(frames);
    const TempFile file("concurrency_recording.krm", movie);

    const zv::Recording recording = zv::Recording::open(file.path());
    ASSERT_EQ(recording.frameCount(), frames.size());
    // Shared by every thread: the masks and the calibration's table.
    const zv::RegionMask mask(zv::parseRegion("ellipse:160,120,60,40"), 336, 256);
    const zv::Calibration calibration = zv::parseCalibration("planck:14000,1400,1,-7000,0.95,22");
    const std::vector<Result> expected = work(recording, mask, calibration);

    zv::OpenOptions deferred;
    deferred.deferIndex = true;
    zv::Recording growing = zv::Recording::open(file.path(), deferred);

    const int kThreads = 4;
    std::atomic<int> wrong{0};
    std::atomic<bool> indexed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            const std::vector<Result> got = work(recording, mask, calibration);
            for (std::size_t k = 0; k < expected.size(); ++k)
                if (got[k].values != expected[k].values || got[k].picture != expected[k].picture ||
                    !(got[k].stats == expected[k].stats))
                    ++wrong;
            // Frames of the index another thread is building.
            while (!indexed) {
                const std::size_t n = growing.frameCount();
                if (n > 0) {
                    if (growing.read(n - 1).values != expected[n - 1].values)
                        ++wrong;
                }
            }
        });
    }
    while (!growing.indexMore(1)) {
    }
    indexed = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(growing.frameCount(), frames.size());
}

// What the Python package's read_all does in C++: every frame of a range
// decoded by worker threads into its own plane of one shared stack.
TEST(Concurrency, FramesReadIntoOneStackByWorkers)
{
    std::vector<Bytes> frames;
    for (uint32_t k = 0; k < 12; ++k)
        frames.push_back(imageFrame(6, 160, 128, k + 1));
    const Bytes movie = zivwriter::buildMovie(frames);
    const zv::Recording recording = zv::Recording::borrow(movie.data(), movie.size());
    const std::size_t plane = 160 * 128;
    std::vector<std::uint16_t> expected(frames.size() * plane);
    for (std::size_t k = 0; k < frames.size(); ++k)
        recording.decode(k, expected.data() + k * plane, plane);

    for (unsigned workers : {2u, 4u}) {
        std::vector<std::uint16_t> stack(expected.size(), 0xFFFF);
        std::vector<unsigned> byWorker(frames.size());
        zv::parallelFor(frames.size(), workers, [&](unsigned worker, std::size_t k) {
            byWorker[k] = worker;
            recording.decode(k, stack.data() + k * plane, plane);
        });
        EXPECT_EQ(stack, expected) << workers << " workers";
        for (unsigned w : byWorker)
            EXPECT_LT(w, workers);
    }
}

// The error reported is the first frame's in order, whichever worker met it
// first; items after a failure are not started.
TEST(Concurrency, ParallelWorkReportsTheLowestFailingItem)
{
    for (unsigned workers : {1u, 2u, 4u}) {
        std::atomic<std::size_t> started{0};
        try {
            zv::parallelFor(1000, workers, [&](unsigned, std::size_t item) {
                ++started;
                if (item == 7 || item == 9)
                    throw std::runtime_error("item " + std::to_string(item));
                if (item < 7)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2)); // 9 often fails first
            });
            ADD_FAILURE() << "no error with " << workers << " workers";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 7") << workers << " workers";
        }
        EXPECT_LT(started.load(), 1000u) << workers << " workers";
    }
    EXPECT_EQ(zv::workerCount(3, 2), 2u);
    EXPECT_EQ(zv::workerCount(3, 0), 1u);
    EXPECT_GE(zv::workerCount(0, 1000), 1u);
}
