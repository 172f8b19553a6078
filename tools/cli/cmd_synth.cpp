// `zivudurod synth -o FILE`: a synthetic recording made with the writer, so
// that the tool and the library can be tried without a camera.
#include "commands.h"

#include "console.h"
#include "output_files.h"

#include "krm_writer.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <regex>
#include <stdexcept>
#include <vector>

namespace zcli {

namespace {

const uint8_t kHeaderVersion = 6;
const uint32_t kHeaderBytes = 2048;
const uint32_t kMinWidth = 160;      // narrower lines do not set the frame width
const uint32_t kMaxPixels = 640 * 512; // the largest frame the cameras make

// A small deterministic scene in raw sensor values: a sky-to-ground gradient,
// a warm figure walking from left to right over the recording, a hot lamp,
// and a little sensor noise.
std::vector<uint16_t> sceneFrame(uint32_t width, uint32_t height, unsigned int frame, unsigned int frames)
{
    const double pi = 3.14159265358979323846;
    const double t = frames > 1 ? static_cast<double>(frame) / (frames - 1) : 0.5;
    const double figureX = width * (0.15 + 0.7 * t), figureY = height * 0.62;
    const double figureRx = width * 0.06, figureRy = height * 0.2;
    const double lampX = width * 0.8, lampY = height * 0.2, lampR = width * 0.025;

    std::vector<uint16_t> pixels(static_cast<std::size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            double v = 7400.0 + 1400.0 * y / height + 250.0 * std::sin(2.0 * pi * x / width);
            const double fx = (x - figureX) / figureRx, fy = (y - figureY) / figureRy;
            v += 2200.0 * std::exp(-(fx * fx + fy * fy));
            const double lx = (x - lampX) / lampR, ly = (y - lampY) / lampR;
            v += 3000.0 * std::exp(-(lx * lx + ly * ly));
            uint32_t h = x * 73856093u ^ y * 19349663u ^ (frame + 1) * 83492791u;
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            h ^= h >> 15;
            v += static_cast<double>(h % 41) - 20.0;
            // 0 and 1 are not always expressible in the pixel stream.
            pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<uint16_t>(std::min(16383.0, std::max(2.0, std::round(v))));
        }
    }
    return pixels;
}

void parseSize(const std::string& text, uint32_t& width, uint32_t& height)
{
    std::smatch m;
    static const std::regex pattern("([0-9]{1,5})x([0-9]{1,5})");
    if (!std::regex_match(text, m, pattern))
        throw UsageError("--size: '" + text + "' is not WIDTHxHEIGHT (for example 160x128)");
    width = static_cast<uint32_t>(std::stoul(m[1]));
    height = static_cast<uint32_t>(std::stoul(m[2]));
    if (width < kMinWidth || height == 0 || static_cast<uint64_t>(width) * height > kMaxPixels)
        throw UsageError("--size: " + text + " is outside the frames a camera makes (width at least " +
                         std::to_string(kMinWidth) + ", at most 640x512 pixels)");
}

} // namespace

int runSynth(const SynthOptions& options)
{
    uint32_t width = 0, height = 0;
    parseSize(options.size, width, height);
    if (options.kind != "movie" && options.kind != "fusion")
        throw UsageError("--kind: '" + options.kind + "' is neither movie nor fusion");
    if (options.frames == 0)
        throw UsageError("--frames: a recording needs at least one frame");
    if (options.plantSignature > options.frames)
        throw UsageError("--plant-signature: frame " + std::to_string(options.plantSignature) +
                         " is past the last frame (" + std::to_string(options.frames) + ")");
    // A frame takes at most about three bytes per pixel. The recording is
    // built in memory before it is written: keep it below 2 GiB.
    const uint64_t estimate = static_cast<uint64_t>(options.frames) * (kHeaderBytes + 3ull * width * height);
    if (estimate > static_cast<uint64_t>(INT_MAX))
        throw UsageError("--frames: " + std::to_string(options.frames) + " frames of " + options.size +
                         " would make a recording of 2 GiB or more");
    refuseToOverwrite({options.output}, options.force);

    const bool fusion = options.kind == "fusion";
    std::vector<zivwriter::Bytes> movieFrames;
    std::vector<zivwriter::FusionFrame> fusionFrames;
    {
        Progress progress("synthesising", options.frames);
        for (unsigned int f = 0; f < options.frames; ++f) {
            zivwriter::FrameHeader header;
            header.version = kHeaderVersion;
            header.timestamp = f * 40; // 25 frames a second, in milliseconds
            const std::string serial = "zivudurod synth " + std::to_string(f + 1);
            header.serial.assign(serial.begin(), serial.end());
            zivwriter::EncodeOptions encoding;
            encoding.plantSignature = f + 1 == options.plantSignature;
            zivwriter::Bytes raw = zivwriter::buildImageFrame(header, width, height,
                                                              sceneFrame(width, height, f, options.frames), encoding);
            if (fusion) {
                // The image header is as long as a raw frame header; the
                // picture, a flat gray of half the thermal size, follows it.
                const zivwriter::Bytes fill(kHeaderBytes - 5, 0);
                const uint16_t w = static_cast<uint16_t>(std::max<uint32_t>(8, width / 2 / 8 * 8));
                const uint16_t h = static_cast<uint16_t>(std::max<uint32_t>(8, height / 2 / 8 * 8));
                const uint8_t gray = static_cast<uint8_t>(90 + (f * 20) % 120);
                fusionFrames.push_back({std::move(raw),
                                        zivwriter::buildImageBlock(kHeaderVersion, fill, zivwriter::tinyJpeg(w, h, gray))});
            } else {
                movieFrames.push_back(std::move(raw));
            }
            progress.advance();
        }
    }
    const zivwriter::Bytes recording =
        fusion ? zivwriter::buildFusion(fusionFrames) : zivwriter::buildMovie(movieFrames);
    writeFileAtomically(options.output, recording.data(), recording.size());

    Console& console = Console::get();
    if (!console.quiet())
        console.note("wrote " + options.output + ": " + (fusion ? "fusion" : "movie") + " recording, " +
                     std::to_string(options.frames) + (options.frames == 1 ? " frame" : " frames") + " of " +
                     std::to_string(width) + "x" + std::to_string(height) + ", " +
                     std::to_string(recording.size()) + " bytes");
    return 0;
}

} // namespace zcli
