// `zivudurod synth -o FILE`: a synthetic recording made with the writer, so
// that the tool and the library can be tried without a camera.
#include "commands.h"

#include "console.h"
#include "jpeg_codec.h"
#include "output_files.h"

#include "krm_writer.h"

#include <zivudurod/recording.hpp>

#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zcli {

namespace {

const uint8_t kHeaderVersion = 6;
const uint32_t kHeaderBytes = 2048;
const uint32_t kMinWidth = 160;      // narrower lines do not set the frame width
const uint32_t kMaxPixels = 640 * 512; // the largest frame the cameras make

// A frame of a camera's width reads back whole only at that camera's
// height (see FrameInfo::complete); other widths at any height.
struct CameraSize {
    uint32_t width, height;
};
constexpr CameraSize kCameraSizes[] = {{160, 128}, {324, 256}, {336, 256}, {640, 512}};
const char* const kSizeRule = "a width of 160 to 4096 and at most 640x512 pixels; the camera widths only at their "
                              "camera's height: 160x128, 324x256, 336x256, 640x512";

// Where the scene's figures are in frame `frame` of `frames`, as shares of
// the picture's width and height: the thermal and the visible pictures of a
// fusion frame show the same scene.
struct SceneLayout {
    double figureX, figureY, figureRx, figureRy; // a person walking from left to right
    double lampX, lampY, lampR;                  // a lamp on a pole

    SceneLayout(unsigned int frame, unsigned int frames)
    {
        const double t = frames > 1 ? static_cast<double>(frame) / (frames - 1) : 0.5;
        figureX = 0.15 + 0.7 * t;
        figureY = 0.62;
        figureRx = 0.06;
        figureRy = 0.2;
        lampX = 0.8;
        lampY = 0.2;
        lampR = 0.025;
    }
};

const double kPi = 3.14159265358979323846;

// A small deterministic scene in raw sensor values: a sky-to-ground gradient,
// a warm figure walking from left to right over the recording, a hot lamp,
// and a little sensor noise.
std::vector<uint16_t> sceneFrame(uint32_t width, uint32_t height, unsigned int frame, unsigned int frames)
{
    const SceneLayout s(frame, frames);
    const double figureX = width * s.figureX, figureY = height * s.figureY;
    const double figureRx = width * s.figureRx, figureRy = height * s.figureRy;
    const double lampX = width * s.lampX, lampY = height * s.lampY, lampR = width * s.lampR;

    std::vector<uint16_t> pixels(static_cast<std::size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            double v = 7400.0 + 1400.0 * y / height + 250.0 * std::sin(2.0 * kPi * x / width);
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

// The same scene as the visible-light camera sees it: sky over rolling
// ground, a person in a red coat, a lamp on a pole.
RgbImage visibleFrame(uint32_t width, uint32_t height, unsigned int frame, unsigned int frames)
{
    const SceneLayout s(frame, frames);
    RgbImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    const auto mix = [](double a, double b, double t) { return a + (b - a) * std::min(1.0, std::max(0.0, t)); };
    for (uint32_t y = 0; y < height; ++y) {
        const double v = (y + 0.5) / height;
        for (uint32_t x = 0; x < width; ++x) {
            const double u = (x + 0.5) / width;
            const double horizon = 0.5 - 0.06 * std::sin(2.0 * kPi * u);
            double r, g, b;
            if (v < horizon) { // sky, paler towards the horizon
                r = mix(70, 185, v / horizon);
                g = mix(130, 215, v / horizon);
                b = mix(210, 240, v / horizon);
            } else { // grass, darker towards the camera
                r = mix(110, 45, (v - horizon) / (1 - horizon));
                g = mix(150, 95, (v - horizon) / (1 - horizon));
                b = mix(70, 35, (v - horizon) / (1 - horizon));
            }
            if (std::fabs(u - s.lampX) < 0.006 && v > s.lampY) { // the pole
                r = g = b = 60;
            }
            const double lx = (u - s.lampX) / s.lampR, ly = (v - s.lampY) * height / width / s.lampR;
            if (lx * lx + ly * ly < 1) { // the lamp
                r = 255;
                g = 236;
                b = 150;
            }
            const double fx = (u - s.figureX) / s.figureRx, fy = (v - s.figureY) / s.figureRy;
            const double hx = (u - s.figureX) / (0.45 * s.figureRx),
                         hy = (v - (s.figureY - 0.8 * s.figureRy)) / (0.2 * s.figureRy);
            if (hx * hx + hy * hy < 1) { // the head
                r = 224;
                g = 172;
                b = 140;
            } else if (fx * fx + fy * fy < 1 && fy > -0.6) {
                if (fy < 0.45) { // the coat, lit from the left
                    r = mix(200, 120, (fx + 1) / 2);
                    g = 30;
                    b = 40;
                } else { // the trousers
                    r = 40;
                    g = 50;
                    b = 90;
                }
            }
            std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<std::uint8_t>(std::lround(r));
            p[1] = static_cast<std::uint8_t>(std::lround(g));
            p[2] = static_cast<std::uint8_t>(std::lround(b));
        }
    }
    return image;
}

// A JPEG of the picture that a recording's scans read as one image block:
// no frame signature or image tag, and no end marker before its end.
zivwriter::Bytes sceneJpeg(const RgbImage& picture)
{
    for (int quality = 85; quality > 50; --quality) {
        zivwriter::Bytes jpeg = encodeJpeg(picture, quality);
        bool clean = zivwriter::findSignatures(jpeg).empty();
        for (std::size_t k = 0; clean && k + 3 < jpeg.size(); ++k)
            clean = !(jpeg[k] == 0xFF && jpeg[k + 1] == 0xD9);
        if (clean)
            return jpeg;
    }
    throw std::runtime_error("no JPEG quality gave a picture free of frame signatures");
}

void parseSize(const std::string& text, uint32_t& width, uint32_t& height)
{
    // One to five digits on each side of an 'x', nothing else.
    auto number = [](const std::string& digits, uint32_t& value) {
        if (digits.empty() || digits.size() > 5)
            return false;
        value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + static_cast<uint32_t>(c - '0');
        }
        return true;
    };
    const std::size_t x = text.find('x');
    if (x == std::string::npos || !number(text.substr(0, x), width) || !number(text.substr(x + 1), height))
        throw UsageError("--size: '" + text + "' is not WIDTHxHEIGHT (for example 160x128)");
    // Only sizes that read back whole: the reader's limits, the width a
    // reader can find, the height that completes a camera width.
    const zivudurod::Limits limits;
    std::string why;
    if (width < kMinWidth)
        why = "narrower than " + std::to_string(kMinWidth) + " pixels, a frame has no width when read";
    else if (width > limits.maxWidth)
        why = "readers refuse frames wider than " + std::to_string(limits.maxWidth) + " pixels";
    else if (height > limits.maxHeight)
        why = "readers refuse frames higher than " + std::to_string(limits.maxHeight) + " pixels";
    else if (height == 0)
        why = "a frame needs at least one line";
    else if (static_cast<uint64_t>(width) * height > kMaxPixels)
        why = "more pixels than the largest camera frame (640x512)";
    for (const CameraSize& c : kCameraSizes)
        if (why.empty() && width == c.width && height != c.height)
            why = "a frame " + std::to_string(c.width) + " wide reads back whole only " + std::to_string(c.height) +
                  " high, as the camera of that width makes it";
    if (!why.empty())
        throw UsageError("--size: " + text + ": " + why + " (allowed: " + kSizeRule + ")");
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
    // After the last line of a one-line frame the signature would end the
    // frame inside its data: it must go between two lines.
    if (options.plantSignature != 0 && height < 2)
        throw UsageError("--plant-signature: needs frames of at least two lines, not " + options.size);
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
                // visible picture, at twice the thermal resolution, follows it.
                const zivwriter::Bytes fill(kHeaderBytes - 5, 0);
                const RgbImage picture = visibleFrame(2 * width, 2 * height, f, options.frames);
                fusionFrames.push_back(
                    {std::move(raw), zivwriter::buildImageBlock(kHeaderVersion, fill, sceneJpeg(picture))});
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
