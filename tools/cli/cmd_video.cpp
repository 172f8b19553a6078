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
#include <zivudurod/recording.hpp>
#include <zivudurod/render.hpp>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <memory>
#include <new>
#include <stdexcept>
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
    cmd->add_option("--fps", o.fps, "Frames per second, 1 to 120")
        ->transform(decimal)
        ->check(CLI::Range(1u, 120u))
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
    cmd->add_flag("-f,--force", o.force, "Overwrite an existing file");
    return cmd;
}

int runVideo(const VideoOptions& options)
{
    VideoFormat format;
    if (!videoFormatFor(options.output, format))
        throw UsageError("-o: '" + options.output +
                         "' has no video extension this tool writes (.mp4 for H.264, .webm for VP9, .gif)");
    if (options.fps < 1 || options.fps > 120)
        throw UsageError("--fps: " + std::to_string(options.fps) + " is not a frame rate from 1 to 120");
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

    zivudurod::DisplayState state(damping);
    std::unique_ptr<VideoEncoder> encoder;
    std::unique_ptr<VisiblePanel> panel;
    std::uint32_t width = 0, height = 0; // of the thermal frames
    unsigned int encoded = 0, undecodable = 0, otherSize = 0, noVisible = 0;
    FrameBuffer buffer(recording.limits());
    RgbImage thermal;
    {
        Progress progress("encoding", frames.size());
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const unsigned int number = frames[k];
            const std::size_t index = number - 1;
            const std::string which = input + ": frame " + std::to_string(number);
            zivudurod::FrameInfo info;
            try {
                info = buffer.decode(recording, index);
            } catch (const zivudurod::Error& e) {
                if (isInputFailure(e))
                    throw toolError(e, options.file);
                console.note(input + ": " + errorReason(e) + "; skipped");
                ++undecodable;
                progress.advance();
                continue;
            }
            if (!encoder) {
                width = info.width;
                height = info.height;
            } else if (info.width != width || info.height != height) {
                console.note(which + ": " + sizeText(info.width, info.height) +
                             " differs from the video's " + sizeText(width, height) + "; skipped");
                ++otherSize;
                progress.advance();
                continue;
            }

            thermal.width = width;
            thermal.height = height;
            thermal.pixels.resize(static_cast<std::size_t>(width) * height * 3);
            const zivudurod::ImageView image{buffer.data(), info.width, info.height, 0};
            try {
                zivudurod::render(image, render, thermal.pixels.data(), 0, &state);
            } catch (const zivudurod::Error& e) {
                // A contrast region that the frame cannot hold.
                throw UsageError("--contrast: frame " + std::to_string(number) + ": " + e.reason());
            }
            RgbImage picture = upscaleNearest(thermal, options.scale);
            if (side) {
                if (!panel) {
                    std::vector<std::size_t> indexes;
                    for (std::size_t j = k; j < frames.size(); ++j)
                        indexes.push_back(frames[j] - 1);
                    panel.reset(new VisiblePanel(recording, indexes.data(), indexes.size(),
                                                 static_cast<double>(width) / height));
                }
                RgbImage visible;
                std::string why;
                if (!panel->picture(recording, index, picture.height, visible, why)) {
                    console.note(which + ": visible picture " + why + "; shown as a gray panel");
                    ++noVisible;
                }
                picture = sideBySide(picture, visible);
            }
            if (!encoder) {
                VideoSettings settings;
                settings.format = format;
                settings.width = picture.width;
                settings.height = picture.height;
                settings.fps = options.fps;
                settings.quality = options.quality;
                try {
                    encoder.reset(new VideoEncoder(settings));
                } catch (const std::bad_alloc&) {
                    throw;
                } catch (const std::exception& e) {
                    throw ToolError(options.output, e.what());
                }
            }
            try {
                encoder->addFrame(picture.pixels.data());
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& e) {
                throw ToolError(options.output, e.what());
            }
            ++encoded;
            progress.advance();
        }
    }

    const std::string skipped = skippedSummary(
        {{undecodable, "undecodable"}, {otherSize, "of another size than the first frame"}});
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
                              videoFormatName(format) + ", " + std::to_string(options.fps) + " fps, " +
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
