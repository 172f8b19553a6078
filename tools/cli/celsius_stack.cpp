#include "celsius_stack.h"

#include "console.h"
#include "parallel.h"
#include "tiff_stack.h"

#include <zivudurod/config.h>

#include <algorithm>

namespace zcli {

namespace zv = zivudurod;

namespace {

struct Converted {
    std::string problem; // the frame does not decode: why
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<float> celsius;
};

} // namespace

CelsiusStackCount writeCelsiusStack(const zv::Recording& recording, const std::string& file,
                                    const std::vector<unsigned int>& frames, const zv::Calibration& calibration,
                                    const std::string& path, unsigned int jobs)
{
    // The size of the data decides between classic TIFF and BigTIFF; the
    // first frame's size stands for the others.
    std::uint64_t expected = 0;
    if (!frames.empty()) {
        try {
            const zv::FrameInfo first = recording.read(frames.front() - 1).info;
            expected = std::uint64_t(first.width) * first.height * 4 * frames.size();
        } catch (const zv::Error&) {
            expected = std::uint64_t(640) * 512 * 4 * frames.size();
        }
    }

    Console& console = Console::get();
    FloatTiffStack stack(path, expected, std::string("zivudurod ") + ZIVUDUROD_VERSION_STRING);
    const std::string description = "degrees Celsius, calibration " + calibration.text();
    CelsiusStackCount count;

    // Frames are converted in batches on the workers and written in order.
    const unsigned int workers = workerCount(jobs, frames.size());
    const std::size_t batchSize = std::size_t(workers) * 4;
    std::vector<std::vector<std::uint16_t>> buffers(workers);
    std::vector<Converted> results(std::min(batchSize, frames.size()));
    Progress progress("writing temperatures", frames.size());
    for (std::size_t start = 0; start < frames.size(); start += batchSize) {
        const std::size_t n = std::min(batchSize, frames.size() - start);
        runParallel(workers, n, [&](std::size_t w, std::size_t item) {
            Converted& out = results[item];
            out.problem.clear();
            try {
                std::vector<std::uint16_t>& buffer = buffers[w];
                zv::FrameInfo info;
                try {
                    info = recording.decode(frames[start + item] - 1, buffer.data(), buffer.size());
                } catch (const zv::Error& e) {
                    if (e.code() != zv::Errc::buffer_too_small && !buffer.empty())
                        throw;
                    zv::Frame frame = recording.read(frames[start + item] - 1);
                    buffer = std::move(frame.values);
                    info = frame.info;
                }
                out.width = info.width;
                out.height = info.height;
                out.celsius.resize(info.pixelCount());
                calibration.convert(zv::ImageView{buffer.data(), info.width, info.height, 0}, out.celsius.data());
            } catch (const zv::Error& e) {
                out.problem = e.reason();
            }
            progress.advance();
        });
        for (std::size_t item = 0; item < n; ++item) {
            const unsigned int number = frames[start + item];
            const Converted& c = results[item];
            if (!c.problem.empty()) {
                console.note(file + ": frame " + std::to_string(number) + ": does not decode (" + c.problem +
                             "); skipped");
                ++count.undecodable;
                continue;
            }
            stack.addPage(c.celsius.data(), c.width, c.height,
                          "frame " + std::to_string(number) + ", " + description);
            ++count.written;
        }
    }
    if (count.written == 0 && !frames.empty())
        throw ToolError(file, "nothing exported: " + skippedSummary({{count.undecodable, "undecodable"}}));
    stack.commit();
    return count;
}

} // namespace zcli
