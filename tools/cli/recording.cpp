#include "recording.h"

#include "console.h"
#include "stream/frame_scan.h"
#include "stream/fusion_scan.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zcli {

const char* kindName(RecordingKind kind)
{
    switch (kind) {
    case RecordingKind::SingleFrame: return "frame";
    case RecordingKind::Movie: return "movie";
    case RecordingKind::Fusion: return "fusion";
    }
    return "unknown";
}

const char* kindLabel(RecordingKind kind)
{
    switch (kind) {
    case RecordingKind::SingleFrame: return "single raw frame";
    case RecordingKind::Movie: return "movie recording";
    case RecordingKind::Fusion: return "fusion recording";
    }
    return "unknown";
}

Recording::Recording(const std::string& path) : mPath(path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ToolError(path, systemReason(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        throw ToolError(path, systemReason(e));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw ToolError(path, systemReason(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ToolError(path, "not a regular file");
    }
    mSize = static_cast<uint64_t>(st.st_size);
    if (mSize > 0) {
        void* map = mmap(nullptr, mSize, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            const int e = errno;
            ::close(fd);
            throw ToolError(path, systemReason(e));
        }
        mBytes = static_cast<const char*>(map);
    }
    ::close(fd);

    try {
        indexFusion();
        if (mFrames.empty()) {
            indexMovie();
            if (mFrames.empty())
                throw ToolError(path, "no frame found (not a thermal recording)");
            mKind = (mFrames.size() == 1 && mFrames[0].offset == 0) ? RecordingKind::SingleFrame
                                                                    : RecordingKind::Movie;
        } else {
            mKind = RecordingKind::Fusion;
        }
        // The library's scanners count frames as its streams do.
        mFrameCount = static_cast<unsigned int>(mFrames.size());
    } catch (...) {
        if (mBytes)
            munmap(const_cast<char*>(mBytes), mSize);
        throw;
    }
}

Recording::~Recording()
{
    if (mBytes)
        munmap(const_cast<char*>(mBytes), mSize);
}

const FrameLocation* Recording::location(unsigned int frameNumber) const
{
    if (frameNumber == 0 || frameNumber > mFrames.size())
        return nullptr;
    return &mFrames[frameNumber - 1];
}

// The index comes from the library's own scanners, so that offsets and sizes
// are exactly those its streams use.
void Recording::indexMovie()
{
    zivudurod::FrameIndex index =
        zivudurod::scanFramesInMemory(reinterpret_cast<const unsigned char*>(mBytes), mSize);
    mHeaderVersion = index.headerVersion;
    for (std::size_t k = 0; k < index.offsets.size() && k < index.sizes.size(); ++k) {
        FrameLocation frame;
        frame.offset = index.offsets[k];
        frame.size = index.sizes[k];
        mFrames.push_back(frame);
    }
}

// Frames of a fusion recording are counted by their image tags; a raw frame
// without one is no frame.
void Recording::indexFusion()
{
    zivudurod::FusionScanner scanner;
    scanner.scan(reinterpret_cast<const unsigned char*>(mBytes), mSize, 0, true);
    const zivudurod::FusionIndex& index = scanner.index();
    mHeaderVersion = index.headerVersion;
    for (std::size_t k = 0; k < index.idxJPEG.size(); ++k) {
        FrameLocation frame;
        if (k < index.idxKRM.size() && k < index.sizeKRM.size()) {
            frame.offset = index.idxKRM[k];
            frame.size = index.sizeKRM[k];
        }
        frame.imageOffset = index.idxJPEG[k];
        if (k < index.sizeJPEG.size()) {
            frame.imageSize = index.sizeJPEG[k];
            frame.hasImageSize = true;
        }
        mFrames.push_back(frame);
    }
}

std::unique_ptr<TauBitmapRaw> Recording::decodeFrame(unsigned int frameNumber) const
{
    const Block raw = rawBlock(frameNumber);
    if (!raw.data || raw.size > static_cast<std::size_t>(INT_MAX))
        return nullptr;
    return std::unique_ptr<TauBitmapRaw>(new TauBitmapRaw(raw.data, static_cast<int>(raw.size)));
}

Recording::Block Recording::rawBlock(unsigned int frameNumber) const
{
    Block block;
    const FrameLocation* where = location(frameNumber);
    if (where && where->size > 0) {
        block.data = mBytes + where->offset;
        block.size = where->size;
    }
    return block;
}

Recording::Block Recording::imageBlock(unsigned int frameNumber) const
{
    Block block;
    const FrameLocation* where = location(frameNumber);
    if (mKind == RecordingKind::Fusion && where && where->hasImageSize) {
        block.data = mBytes + where->imageOffset;
        block.size = where->imageSize;
    }
    return block;
}

} // namespace zcli
