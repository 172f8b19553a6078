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

// The file, mapped read-only, and its frame index, taken from the library's
// own scanners (the streams keep their offsets to themselves). Frames are
// parsed straight from the mapping, as a stream over a memory block does:
// any number of threads may decode frames at once, each its own objects.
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

    // The frame's place, or null for a number outside 1..frameCount().
    const FrameLocation* location(unsigned int frameNumber) const;

    // The decoded frame (0 x 0 when its bytes do not decode). Throws what the
    // library throws for a malformed frame (std::out_of_range,
    // std::bad_array_new_length).
    std::unique_ptr<TauBitmapRaw> decodeFrame(unsigned int frameNumber) const;

    struct Block {
        const char* data = nullptr;
        std::size_t size = 0;
    };
    // The bytes of the raw frame: what a stream hands to TauBitmapRaw.
    Block rawBlock(unsigned int frameNumber) const;
    // Fusion only: the image block, from its tag up to the end-of-image
    // marker (not included); empty when the picture never ends.
    Block imageBlock(unsigned int frameNumber) const;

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
};

} // namespace zcli

#endif
