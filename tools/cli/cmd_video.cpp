// `zivudurod video FILE -o OUT`: the frames as one MP4, WebM or GIF file.
#include "commands.h"

#include "console.h"
#include "frame_selection.h"
#include "jpeg_codec.h"
#include "output_files.h"
#include "recording.h"
#include "side_by_side.h"
#include "video_encoder.h"

#include <zivudurod/error.hpp>
#include <zivudurod/parallel.hpp>
#include <zivudurod/recording.hpp>
#include <zivudurod/render.hpp>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zcli {

namespace {

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Option text goes through the library's parsers, so that every face reads
// it alike; their messages name the text, this names the option.
template <typename Parse>
auto parseOption(const char* option, const std::string& text, Parse parse) -> decltype(parse(text))
{
    try {
        return parse(text);
    } catch (const zivudurod::Error& e) {
        throw UsageError(std::string(option) + ": " + e.reason());
    }
}

std::string sizeText(std::uint32_t width, std::uint32_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

// One frame on its way to the encoder: its picture, or why it is left out,
// and what to say about it.
struct VideoItem {
    RgbImage picture;
    std::vector<std::string> notes;
    bool undecodable = false;
    bool incomplete = false;
    bool otherSize = false;
    bool noVisible = false;
};

// Frames 0..count-1 prepared by `workers` threads and handed to the consumer
// on the calling thread in order. At most `window` frames are prepared and
// not yet consumed, so memory stays bounded however far the workers could
// run ahead. With one worker everything runs on the calling thread.
class Pipeline {
public:
    Pipeline(unsigned int workers, std::size_t count)
        : mWorkers(workers), mCount(count), mWindow(std::size_t(workers) * 2), mSlots(mWindow)
    {
    }

    // Runs `step` when every frame before k has had its turn: what one frame
    // decides for the ones after it. Called by prepare for its frame k.
    template <typename Step>
    void inTurn(std::size_t k, Step step)
    {
        if (mWorkers <= 1) {
            step();
            return;
        }
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mChanged.wait(lock, [&] { return mTurn == k || mFailed; });
            if (mFailed)
                throw Stopped();
        }
        // The turn is this frame's alone until it passes it on, however
        // step ends; the lock is not held meanwhile.
        struct Pass {
            Pipeline& p;
            ~Pass()
            {
                {
                    std::lock_guard<std::mutex> lock(p.mMutex);
                    ++p.mTurn;
                }
                p.mChanged.notify_all();
            }
        } pass{*this};
        step();
    }

    // prepare(k, buffer, item) for every frame on the workers; consume(item)
    // in frame order here. The first failure, in frame order, is rethrown
    // once the workers have stopped.
    template <typename Prepare, typename Consume>
    void run(const zivudurod::Limits& limits, Prepare prepare, Consume consume)
    {
        if (mWorkers <= 1) {
            FrameBuffer buffer(limits);
            for (std::size_t k = 0; k < mCount; ++k) {
                VideoItem item;
                prepare(k, buffer, item);
                consume(item);
            }
            return;
        }
        std::vector<std::unique_ptr<FrameBuffer>> buffers;
        for (unsigned int w = 0; w < mWorkers; ++w)
            buffers.emplace_back(new FrameBuffer(limits));
        std::vector<std::thread> threads;
        struct Join { // workers stop and end on every way out
            Pipeline& p;
            std::vector<std::thread>& threads;
            ~Join()
            {
                {
                    std::lock_guard<std::mutex> lock(p.mMutex);
                    p.mFailed = true;
                }
                p.mChanged.notify_all();
                for (std::thread& t : threads)
                    t.join();
            }
        } join{*this, threads};
        for (unsigned int w = 0; w < mWorkers; ++w)
            threads.emplace_back([this, &buffers, w, &prepare] { work(*buffers[w], prepare); });
        for (std::size_t k = 0; k < mCount; ++k) {
            Slot& slot = mSlots[k % mWindow];
            std::unique_lock<std::mutex> lock(mMutex);
            mChanged.wait(lock, [&] { return slot.ready; });
            VideoItem item = std::move(slot.item);
            const std::exception_ptr error = slot.error;
            slot = Slot();
            ++mConsumed;
            lock.unlock();
            mChanged.notify_all();
            if (error)
                std::rethrow_exception(error);
            consume(item);
        }
    }

private:
    struct Stopped {}; // another frame failed: this one is given up
    struct Slot {
        bool ready = false;
        VideoItem item;
        std::exception_ptr error;
    };

    template <typename Prepare>
    void work(FrameBuffer& buffer, Prepare& prepare)
    {
        for (;;) {
            std::size_t k;
            {
                std::unique_lock<std::mutex> lock(mMutex);
                mChanged.wait(lock, [&] { return mFailed || mNext >= mCount || mNext < mConsumed + mWindow; });
                if (mFailed || mNext >= mCount)
                    return;
                k = mNext++;
            }
            VideoItem item;
            std::exception_ptr error;
            try {
                prepare(k, buffer, item);
            } catch (const Stopped&) {
                return;
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(mMutex);
                Slot& slot = mSlots[k % mWindow];
                slot.item = std::move(item);
                slot.error = error;
                slot.ready = true;
            }
            mChanged.notify_all();
        }
    }

    const unsigned int mWorkers;
    const std::size_t mCount;
    const std::size_t mWindow;
    std::vector<Slot> mSlots;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::size_t mNext = 0;     // the next frame a worker takes
    std::size_t mTurn = 0;     // the frame whose inTurn step is due
    std::size_t mConsumed = 0; // frames handed to the consumer
    bool mFailed = false;
};

} // namespace

CLI::App* addVideoCommand(CLI::App& app, VideoOptions& o, const CLI::Validator& decimal)
{
    CLI::App* cmd = app.add_subcommand("video", "Write the frames as one video: MP4 (H.264), WebM (VP9) or GIF");
    std::string palettes;
    for (const std::string& name : zivudurod::paletteNames())
        palettes += (palettes.empty() ? "" : ", ") + name;
    cmd->add_option("FILE", o.file, "Movie or fusion recording")->required();
    cmd->add_option("-o,--output", o.output, "The video file; .mp4, .webm or .gif chooses the format")->required();
    cmd->add_option("--palette", o.palette, palettes)->capture_default_str();
    cmd->add_option("--contrast", o.contrast, "minmax, range:LO,HI, percentile:LOW,HIGH or plateau[:P[,G]]")
        ->capture_default_str();
    cmd->add_option("--damping", o.damping, "Smoothing of the colour mapping from frame to frame, 0 to 1")
        ->capture_default_str();
    cmd->add_flag("--reverse", o.reverse, "The palette from hot to cold");
    cmd->add_option("--frames", o.frames, "Frames to include, for example 1-100 (default: all)");
    cmd->add_option("--fps", o.fps, "Frames per second, 1 to 120: a number such as 25, 2.5 or 29.97, or a "
                                    "fraction such as 30000/1001")
        ->capture_default_str();
    cmd->add_option("--quality", o.quality, "0 (best) to 51, as x264's CRF")
        ->transform(decimal)
        ->check(CLI::Range(0u, 51u))
        ->capture_default_str();
    cmd->add_option("--scale", o.scale, "Enlarge every pixel K x K times (1 to 16)")
        ->transform(decimal)
        ->check(CLI::Range(1u, 16u))
        ->capture_default_str();
    cmd->add_option("--visible", o.visible, "side: each frame's visible-light picture beside the thermal one (fusion)")
        ->check(CLI::IsMember({"side"}));
    cmd->add_option("-j,--jobs", o.jobs, "Worker threads; 0 for one per core")
        ->transform(decimal)
        ->check(CLI::Range(0u, 256u))
        ->capture_default_str();
    cmd->add_flag("-f,--force", o.force, "Overwrite an existing file");
    return cmd;
}

int runVideo(const VideoOptions& options)
{
    VideoFormat format;
    if (!videoFormatFor(options.output, format))
        throw UsageError("-o: '" + options.output +
                         "' has no video extension this tool writes (.mp4 for H.264, .webm for VP9, .gif)");
    FrameRate rate;
    std::string why;
    if (!parseFrameRate(options.fps, rate, why))
        throw UsageError("--fps: " + why);
    if (options.quality > 51)
        throw UsageError("--quality: " + std::to_string(options.quality) + " is outside 0 to 51");
    if (options.scale < 1 || options.scale > 16)
        throw UsageError("--scale: " + std::to_string(options.scale) + " is outside 1 to 16");

    zivudurod::RenderOptions render;
    render.palette = parseOption("--palette", options.palette, zivudurod::parsePalette);
    render.contrast = parseOption("--contrast", options.contrast, zivudurod::parseContrast);
    render.format = zivudurod::PixelFormat::rgb;
    render.reverse = options.reverse;
    const double damping = parseOption("--damping", options.damping, zivudurod::parseDamping);

    Console& console = Console::get();
    const zivudurod::Recording recording = openRecording(options.file, console.verbose());
    const std::string input = inputName(options.file);
    const bool side = options.visible == "side";
    if (side && recording.kind() != zivudurod::Kind::fusion)
        throw UsageError("--visible side: " + input + " is a " + kindLabel(recording.kind()) +
                         ", which holds no visible pictures (only fusion recordings do)");

    const std::vector<unsigned int> frames =
        selectFrames(options.frames, static_cast<unsigned int>(recording.frameCount()), input);
    refuseToOverwrite({options.output}, options.force);
    // Said now rather than after all the encoding.
    const std::string folder = folderOf(options.output);
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        throw ToolError(options.output, "cannot write: " + systemReason(errno));

    // Decoding and rendering run ahead on the workers, frame k on whichever
    // takes it, into a window of frames waiting for the encoder, which
    // takes them in order on this thread. The steps that depend on the
    // frames before (the video's size, the damped mapping, the visible
    // panel's shape) are taken in frame order, one frame at a time.
    const unsigned int workers = zivudurod::workerCount(options.jobs, frames.size());
    Pipeline line(workers, frames.size());
    zivudurod::DisplayState state(damping);
    std::unique_ptr<VisiblePanel> panel;
    bool sized = false;
    std::uint32_t width = 0, height = 0; // of the thermal frames
    const bool damped = damping > 0;

    auto prepare = [&](std::size_t k, FrameBuffer& buffer, VideoItem& item) {
        const unsigned int number = frames[k];
        const std::size_t index = number - 1;
        const std::string which = input + ": frame " + std::to_string(number);
        zivudurod::FrameInfo info;
        bool decoded = true;
        try {
            info = buffer.decode(recording, index);
        } catch (const zivudurod::Error& e) {
            if (isInputFailure(e))
                throw toolError(e, options.file);
            item.notes.push_back(input + ": " + errorReason(e) + "; skipped");
            item.undecodable = true;
            decoded = false;
        }
        // Part of a picture would flash by as a frame of its own size, or
        // set the video's size when it comes first.
        if (decoded && !info.complete) {
            item.notes.push_back(which + ": incomplete (its data ends before the picture does); skipped");
            item.incomplete = true;
            decoded = false;
        }
        RgbImage thermal;
        const zivudurod::ImageView image{buffer.data(), info.width, info.height, 0};
        auto renderThermal = [&](zivudurod::DisplayState* with) {
            thermal.width = info.width;
            thermal.height = info.height;
            thermal.pixels.resize(static_cast<std::size_t>(info.width) * info.height * 3);
            try {
                zivudurod::render(image, render, thermal.pixels.data(), 0, with);
            } catch (const zivudurod::Error& e) {
                // A contrast region that the frame cannot hold.
                throw UsageError("--contrast: frame " + std::to_string(number) + ": " + e.reason());
            }
        };
        line.inTurn(k, [&] {
            if (!decoded)
                return;
            if (!sized) {
                width = info.width;
                height = info.height;
                sized = true;
            } else if (info.width != width || info.height != height) {
                item.notes.push_back(which + ": " + sizeText(info.width, info.height) + " differs from the video's " +
                                     sizeText(width, height) + "; skipped");
                item.otherSize = true;
                return;
            }
            if (side && !panel) {
                std::vector<std::size_t> indexes;
                for (std::size_t j = k; j < frames.size(); ++j)
                    indexes.push_back(frames[j] - 1);
                panel.reset(new VisiblePanel(recording, indexes.data(), indexes.size(),
                                             static_cast<double>(width) / height));
            }
            if (damped)
                renderThermal(&state);
        });
        if (!decoded || item.otherSize)
            return;
        if (!damped)
            renderThermal(nullptr);
        item.picture = upscaleNearest(thermal, options.scale);
        if (side) {
            RgbImage visible;
            std::string why;
            if (!panel->picture(recording, index, item.picture.height, visible, why)) {
                item.notes.push_back(which + ": visible picture " + why + "; shown as a gray panel");
                item.noVisible = true;
            }
            item.picture = sideBySide(item.picture, visible);
        }
    };

    std::unique_ptr<VideoEncoder> encoder;
    unsigned int encoded = 0, undecodable = 0, incomplete = 0, otherSize = 0, noVisible = 0;
    {
        Progress progress("encoding", frames.size());
        line.run(recording.limits(), prepare, [&](VideoItem& item) {
            for (const std::string& note : item.notes)
                console.note(note);
            undecodable += item.undecodable;
            incomplete += item.incomplete;
            otherSize += item.otherSize;
            noVisible += item.noVisible;
            if (item.undecodable || item.incomplete || item.otherSize) {
                progress.advance();
                return;
            }
            const RgbImage& picture = item.picture;
            try {
                if (!encoder) {
                    VideoSettings settings;
                    settings.format = format;
                    settings.width = picture.width;
                    settings.height = picture.height;
                    settings.fps = rate;
                    settings.quality = options.quality;
                    encoder.reset(new VideoEncoder(settings));
                }
                encoder->addFrame(picture.pixels.data());
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& e) {
                throw ToolError(options.output, e.what());
            }
            ++encoded;
            progress.advance();
        });
    }

    const std::string skipped = skippedSummary(
        {{undecodable, "undecodable"}, {incomplete, "incomplete"}, {otherSize, "of another size than the first frame"}});
    if (!encoder)
        throw ToolError(input, "no video written: " + skipped);
    std::vector<std::uint8_t> video;
    try {
        video = encoder->finish();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw ToolError(options.output, e.what());
    }
    writeFileAtomically(options.output, video.data(), video.size());

    if (!console.quiet()) {
        std::string summary = "wrote " + options.output + ": " + std::to_string(encoded) +
                              (encoded == 1 ? " frame" : " frames") + " of " +
                              sizeText(encoder->codedWidth(), encoder->codedHeight()) + ", " +
                              videoFormatName(format) + ", " + frameRateText(rate) + " fps, " +
                              std::to_string(video.size()) + " bytes";
        if (!skipped.empty())
            summary += ", " + skipped;
        if (noVisible)
            summary += ", " + std::to_string(noVisible) + " without a visible picture";
        console.note(summary);
    }
    return 0;
}

} // namespace zcli
