// `zivudurod export FILE -o DIR`: one PNG per frame.
#include "commands.h"

#include "console.h"
#include "frame_selection.h"
#include "output_files.h"
#include "parallel.h"
#include "png_writer.h"
#include "recording.h"

#include <zivudurod/render.hpp>

#include <atomic>
#include <memory>
#include <new>
#include <vector>

namespace zcli {

namespace {

// What one worker keeps between frames.
struct Worker {
    explicit Worker(const zivudurod::Limits& limits) : frame(limits) {}
    FrameBuffer frame;
    std::vector<unsigned char> pixels;
};

struct Look {
    zivudurod::RenderOptions render;
    PngLayout layout = PngLayout::Rgb8;
};

Look lookOf(const ExportOptions& options)
{
    Look look;
    if (options.raw16) {
        look.layout = PngLayout::Gray16;
        return look;
    }
    try {
        look.render.palette = zivudurod::parsePalette(options.palette);
    } catch (const zivudurod::Error& e) {
        throw UsageError("--palette: " + e.reason());
    }
    if (look.render.palette == zivudurod::Palette::gray) {
        look.render.format = zivudurod::PixelFormat::gray8;
        look.layout = PngLayout::Gray8;
    } else if (options.alpha >= 0) {
        look.render.format = zivudurod::PixelFormat::rgba;
        look.render.alpha = static_cast<std::uint8_t>(options.alpha);
        look.layout = PngLayout::Rgba8;
    } else {
        look.render.format = zivudurod::PixelFormat::rgb;
        look.layout = PngLayout::Rgb8;
    }
    return look;
}

// The PNG of one decoded frame, in the worker's memory.
std::vector<unsigned char> picture(const Look& look, Worker& worker, const zivudurod::FrameInfo& info)
{
    const zivudurod::ImageView image{worker.frame.data(), info.width, info.height, 0};
    if (look.layout == PngLayout::Gray16)
        return encodePng(PngLayout::Gray16, info.width, info.height, image.values);
    worker.pixels.resize(info.pixelCount() * zivudurod::bytesPerPixel(look.render.format));
    zivudurod::render(image, look.render, worker.pixels.data());
    return encodePng(look.layout, info.width, info.height, worker.pixels.data());
}

std::string describeOutput(const ExportOptions& options)
{
    if (options.raw16)
        return "16-bit raw values";
    std::string text = options.palette + " palette";
    if (options.alpha >= 0)
        text += ", alpha " + std::to_string(options.alpha);
    return text;
}

} // namespace

int runExport(const ExportOptions& options)
{
    if (options.alpha >= 0 && options.palette == "gray")
        throw UsageError("--alpha needs a colour palette (gray is one gray byte per pixel)");
    const Look look = lookOf(options);

    Console& console = Console::get();
    const zivudurod::Recording recording = openRecording(options.file, console.verbose());
    const unsigned int frameCount = static_cast<unsigned int>(recording.frameCount());
    const std::vector<unsigned int> frames = selectFrames(options.frames, frameCount, inputName(options.file));

    prepareOutputFolder(options.outputDir);
    const OutputNames names(options.outputDir, outputStem(options.file), frameCount);
    std::vector<std::string> targets;
    for (unsigned int n : frames)
        targets.push_back(names.name(n, "png"));
    refuseToOverwrite(targets, options.force);

    const unsigned int workerTotal = workerCount(options.jobs, frames.size());
    std::vector<std::unique_ptr<Worker>> workers;
    for (unsigned int w = 0; w < workerTotal; ++w)
        workers.emplace_back(new Worker(recording.limits()));
    std::atomic<unsigned int> written{0};
    std::atomic<unsigned int> undecodable{0};
    {
        Progress progress("exporting", frames.size());
        runParallel(workerTotal, frames.size(), [&](std::size_t w, std::size_t item) {
            Worker& worker = *workers[w];
            const unsigned int number = frames[item];
            zivudurod::FrameInfo info;
            try {
                info = worker.frame.decode(recording, number - 1);
            } catch (const zivudurod::Error& e) {
                if (isInputFailure(e))
                    throw toolError(e, options.file);
                console.note(inputName(options.file) + ": " + errorReason(e) + "; skipped");
                ++undecodable;
                progress.advance();
                return;
            }
            if (!info.complete && console.verbose())
                console.note(inputName(options.file) + ": frame " + std::to_string(number) +
                             ": incomplete (its data ends before the picture does); exported as far as it goes");
            std::vector<unsigned char> png;
            try {
                png = picture(look, worker, info);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& e) {
                throw ToolError(targets[item], e.what());
            }
            writeFileAtomically(targets[item], png.data(), png.size());
            ++written;
            progress.advance();
        });
    }

    const std::string skipped = skippedSummary({{undecodable.load(), "undecodable"}});
    if (written == 0 && !frames.empty())
        throw ToolError(inputName(options.file), "nothing exported: " + skipped);
    if (!console.quiet()) {
        std::string summary = "exported " + std::to_string(written.load()) + " of " +
                              std::to_string(frames.size()) + (frames.size() == 1 ? " frame" : " frames") +
                              " to " + options.outputDir + " (" + describeOutput(options) + ")";
        if (!skipped.empty())
            summary += ", " + skipped;
        console.note(summary);
    }
    return 0;
}

} // namespace zcli
