// `zivudurod export FILE -o DIR`: one PNG per frame.
#include "commands.h"

#include "console.h"
#include "frame_selection.h"
#include "output_files.h"
#include "parallel.h"
#include "png_writer.h"
#include "recording.h"

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace zcli {

namespace {

// A rendered picture ready for the PNG encoder; empty pixels when the
// renderer does not support the frame's size.
struct Picture {
    PngLayout layout = PngLayout::Gray8;
    std::vector<unsigned char> owned; // when the bytes had to be rearranged
    const void* pixels = nullptr;
};

// Keeps the renderer alive as long as the picture points into its buffer.
struct Rendered {
    std::unique_ptr<TauBitmap> renderer;
    Picture picture;
};

template <typename Renderer>
Rendered renderRgb(TauBitmapRaw* frame)
{
    Rendered r;
    auto* renderer = new Renderer(frame);
    r.renderer.reset(renderer);
    r.picture.layout = PngLayout::Rgb8;
    r.picture.pixels = renderer->getDataRGB();
    return r;
}

// The ARGB renderers put alpha first; PNG wants it last.
template <typename Renderer>
Rendered renderRgba(TauBitmapRaw* frame, unsigned char alpha)
{
    Rendered r;
    Renderer renderer(frame, alpha);
    r.picture.layout = PngLayout::Rgba8;
    const unsigned char* argb = renderer.getDataARGB();
    if (!argb)
        return r;
    const std::size_t pixels = renderer.getDataARGBSize() / 4;
    r.picture.owned.resize(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        r.picture.owned[4 * i + 0] = argb[4 * i + 1];
        r.picture.owned[4 * i + 1] = argb[4 * i + 2];
        r.picture.owned[4 * i + 2] = argb[4 * i + 3];
        r.picture.owned[4 * i + 3] = argb[4 * i + 0];
    }
    r.picture.pixels = r.picture.owned.data();
    return r;
}

// The raw values unchanged, as 16-bit samples.
Rendered renderRaw16(TauBitmapRaw* frame)
{
    Rendered r;
    r.picture.layout = PngLayout::Gray16;
    const unsigned int* raw = frame->getDataRaw();
    const std::size_t count = frame->getDataRawSize();
    if (!raw || count == 0)
        return r;
    r.picture.owned.resize(count * 2);
    auto* samples = reinterpret_cast<uint16_t*>(r.picture.owned.data());
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<uint16_t>(raw[i]); // 14-bit values: nothing is lost
    r.picture.pixels = r.picture.owned.data();
    return r;
}

Rendered render(const ExportOptions& options, TauBitmapRaw* frame)
{
    if (options.raw16)
        return renderRaw16(frame);
    if (options.palette == "gray") {
        Rendered r;
        auto* renderer = new TauBitmapGrayScale(frame);
        r.renderer.reset(renderer);
        r.picture.layout = PngLayout::Gray8;
        r.picture.pixels = renderer->getDataGrayScale();
        return r;
    }
    if (options.palette == "rgb")
        return renderRgb<TauBitmapRGB>(frame);
    const unsigned char alpha = static_cast<unsigned char>(options.alpha);
    if (options.palette == "rainbow")
        return options.alpha >= 0 ? renderRgba<TauBitmapARGBRainbow>(frame, alpha) : renderRgb<TauBitmapRGBRainbow>(frame);
    return options.alpha >= 0 ? renderRgba<TauBitmapARGBFusion>(frame, alpha) : renderRgb<TauBitmapRGBFusion>(frame);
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
    if (options.alpha >= 0 && options.palette != "fusion" && options.palette != "rainbow")
        throw UsageError("--alpha needs --palette fusion or rainbow (the renderers with alpha)");

    Recording recording(options.file);
    const std::vector<unsigned int> frames = selectFrames(options.frames, recording.frameCount(), options.file);

    prepareOutputFolder(options.outputDir);
    const OutputNames names(options.outputDir, options.file, recording.frameCount());
    std::vector<std::string> targets;
    for (unsigned int n : frames)
        targets.push_back(names.name(n, "png"));
    refuseToOverwrite(targets, options.force);

    const unsigned int workers = workerCount(options.jobs, frames.size());
    Console& console = Console::get();
    std::atomic<unsigned int> written{0};
    std::atomic<unsigned int> undecodable{0};
    std::atomic<unsigned int> unsupportedSize{0};
    {
        Progress progress("exporting", frames.size());
        // Each worker decodes and renders with objects of its own.
        runParallel(workers, frames.size(), [&](std::size_t, std::size_t item) {
            const unsigned int number = frames[item];
            const std::string which = options.file + ": frame " + std::to_string(number);
            std::unique_ptr<TauBitmapRaw> frame;
            try {
                frame = recording.decodeFrame(number);
            } catch (const std::out_of_range&) {
            } catch (const std::bad_array_new_length&) {
            }
            if (!frame || frame->getDataRawSize() == 0) {
                console.note(which + ": does not decode; skipped");
                ++undecodable;
                progress.advance();
                return;
            }
            Rendered rendered = render(options, frame.get());
            if (!rendered.picture.pixels) {
                console.note(which + ": " + std::to_string(frame->getWidth()) + "x" +
                             std::to_string(frame->getHeight()) +
                             " is not a size the renderers support (160x128, 324x256, 336x256, 640x512); skipped");
                ++unsupportedSize;
                progress.advance();
                return;
            }
            std::vector<unsigned char> png;
            try {
                png = encodePng(rendered.picture.layout, frame->getWidth(), frame->getHeight(),
                                rendered.picture.pixels);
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

    const std::string skipped = skippedSummary(
        {{undecodable.load(), "undecodable"}, {unsupportedSize.load(), "of a size the renderers do not take"}});
    if (written == 0 && !frames.empty())
        throw ToolError(options.file, "nothing exported: " + skipped);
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
