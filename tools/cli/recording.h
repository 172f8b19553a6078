// A recording file opened for the tool: its kind, found from its content, the
// place of every frame, and readers that hand out its frames through the
// library's streams.
#ifndef ZIVUDUROD_CLI_RECORDING_H
#define ZIVUDUROD_CLI_RECORDING_H

#include <zivudurod.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zcli {

enum class RecordingKind { SingleFrame, Movie, Fusion };

const char* kindName(RecordingKind kind);  // "frame", "movie", "fusion"
const char* kindLabel(RecordingKind kind); // "single raw frame", ...

// Where a frame lies in the file. For a fusion recording the raw block runs
// up to the image tag and the image block from the tag up to (not including)
// the end-of-image marker; imageSize is absent for an image that never ends.
struct FrameLocation {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint64_t imageOffset = 0;
    uint32_t imageSize = 0;
    bool hasImageSize = false;
};

// The file, mapped read-only, and its frame index. The public interface
// keeps frame offsets to itself, so the index is taken from the library's
// internal scanners; the frame count and the frames come from its streams.
class Recording {
public:
    // Throws ToolError naming the file: cannot be opened or read, or holds
    // no frame.
    explicit Recording(const std::string& path);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    const std::string& path() const { return mPath; }
    RecordingKind kind() const { return mKind; }
    int headerVersion() const { return mHeaderVersion; }
    unsigned int frameCount() const { return mFrameCount; }
    uint64_t fileSize() const { return mSize; }

    // The frame's place, or null when the tool's index does not know it.
    const FrameLocation* location(unsigned int frameNumber) const;
    // Largest raw block and image block of the index, for buffer sizes.
    uint32_t largestRawBlock() const { return mLargestRaw; }
    uint32_t largestImageBlock() const { return mLargestImage; }

    const char* bytes() const { return mBytes; }

private:
    void indexMovie();
    void indexFusion();

    std::string mPath;
    const char* mBytes = nullptr; // the mapping, or null for an empty file
    uint64_t mSize = 0;
    RecordingKind mKind = RecordingKind::Movie;
    int mHeaderVersion = -1;
    unsigned int mFrameCount = 0;
    std::vector<FrameLocation> mFrames;
    uint32_t mLargestRaw = 0;
    uint32_t mLargestImage = 0;
};

// Hands out the frames of a recording through one library stream opened on
// its path. A reader is used by one thread; make one per worker, on the main
// thread, since the streams print while they are built.
class FrameReader {
public:
    explicit FrameReader(const Recording& recording);
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    unsigned int frameCount() const;
    // The decoded frame (a 0 x 0 frame when its bytes do not decode).
    std::unique_ptr<TauBitmapRaw> frame(unsigned int frameNumber);
    // The bytes of the raw frame; false when there are none.
    bool rawBlock(unsigned int frameNumber, std::vector<char>& out);
    // Fusion only: the image block without its end-of-image marker; false
    // when the image is incomplete.
    bool imageBlock(unsigned int frameNumber, std::vector<char>& out);

private:
    const Recording& mRecording;
    std::unique_ptr<KRMStream> mMovie;
    std::unique_ptr<KRFStream> mFusion;
    std::vector<char> mBuffer;
};

} // namespace zcli

#endif
