// Video files through the FFmpeg libraries: H.264 in MP4, VP9 in WebM, and
// animated GIF with a palette made for each frame. The file is built in
// memory, so that the caller can put it in place whole.
#ifndef ZIVUDUROD_CLI_VIDEO_ENCODER_H
#define ZIVUDUROD_CLI_VIDEO_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zcli {

enum class VideoFormat { mp4, webm, gif };

// The format a file name asks for by its extension (any case); false for
// an extension none of them has.
bool videoFormatFor(const std::string& path, VideoFormat& format);
const char* videoFormatName(VideoFormat format); // "MP4 (H.264)", ...

// Frames per second as a fraction in lowest terms, as FFmpeg takes rates:
// 2.5 is 5/2, 29.97 is 2997/100, NTSC's rate 30000/1001.
struct FrameRate {
    unsigned int num = 25;
    unsigned int den = 1;
};

// Reads "25", "2.5", "29.97" (exactly, up to 6 decimals) or "30000/1001";
// false with the reason for anything else or a rate outside 1 to 120.
bool parseFrameRate(const std::string& text, FrameRate& rate, std::string& why);
// "25", "2.5", "30000/1001": the decimal when it is exact.
std::string frameRateText(const FrameRate& rate);

struct VideoSettings {
    VideoFormat format = VideoFormat::mp4;
    std::uint32_t width = 0;  // of the pictures handed in
    std::uint32_t height = 0;
    FrameRate fps;            // 1..120 frames per second
    unsigned int quality = 23; // 0..51, lower is better (x264's CRF; VP9 gets it on its own 0..63 scale)
};

class VideoEncoder {
public:
    // Throws std::runtime_error naming the FFmpeg part that failed (an
    // encoder missing from this FFmpeg build, for instance).
    explicit VideoEncoder(const VideoSettings& settings);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // The frame size in the file: the pictures' size, padded at the right
    // and bottom to even numbers for the 4:2:0 formats.
    std::uint32_t codedWidth() const;
    std::uint32_t codedHeight() const;

    // One picture of settings.width x settings.height, R, G, B bytes, rows
    // `stride` bytes apart (0: width * 3).
    void addFrame(const std::uint8_t* rgb, std::size_t stride = 0);
    // Flushes the encoder and closes the file; returns its bytes.
    std::vector<std::uint8_t> finish();

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace zcli

#endif
