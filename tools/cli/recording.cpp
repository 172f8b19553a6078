#include "recording.h"

#include "console.h"
#include "stream/frame_scan.h"
#include "stream/fusion_scan.h"

#include <algorithm>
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
        FrameReader counter(*this);
        mFrameCount = counter.frameCount();
        if (mFrameCount == 0)
            throw ToolError(path, "no frame found (not a thermal recording)");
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
        mLargestRaw = std::max(mLargestRaw, frame.size);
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
        mLargestRaw = std::max(mLargestRaw, frame.size);
        mLargestImage = std::max(mLargestImage, frame.imageSize);
    }
}

// Path-form streams: each reader has its own file position, and recordings
// may be larger than a memory block's int size.
FrameReader::FrameReader(const Recording& recording) : mRecording(recording)
{
    if (recording.kind() == RecordingKind::Fusion)
        mFusion.reset(new KRFStream(recording.path().c_str()));
    else
        mMovie.reset(new KRMStream(recording.path().c_str()));
}

FrameReader::~FrameReader() = default;

unsigned int FrameReader::frameCount() const
{
    return mFusion ? mFusion->getFrameCounter() : mMovie->getFrameCounter();
}

std::unique_ptr<TauBitmapRaw> FrameReader::frame(unsigned int frameNumber)
{
    if (mMovie) {
        TauBitmapRaw* raw = nullptr;
        mMovie->getFrame(&raw, frameNumber);
        return std::unique_ptr<TauBitmapRaw>(raw);
    }
    if (!rawBlock(frameNumber, mBuffer))
        return nullptr;
    return std::unique_ptr<TauBitmapRaw>(new TauBitmapRaw(mBuffer.data(), static_cast<int>(mBuffer.size())));
}

namespace {

// Copies one block out of a fusion stream into `out`; its size is known from
// the index, which the stream's own agrees with.
template <typename Extract>
bool extractBlock(Extract extract, std::vector<char>& out, uint32_t size)
{
    if (size == 0 || size > static_cast<uint32_t>(INT_MAX)) {
        out.clear();
        return false;
    }
    out.resize(size);
    const int got = extract(out.data(), static_cast<int>(size));
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return got > 0;
}

} // namespace

bool FrameReader::rawBlock(unsigned int frameNumber, std::vector<char>& out)
{
    const FrameLocation* where = mRecording.location(frameNumber);
    if (mFusion) {
        const int number = static_cast<int>(frameNumber);
        return extractBlock(
            [&](char* buffer, int capacity) { return mFusion->getKRMDataOfKRFFrame(buffer, capacity, number); },
            out, where ? where->size : 0);
    }
    // The movie stream parses its frames in place and hands out no bytes;
    // the index knows the same span.
    if (!where || frameNumber > frameCount()) {
        out.clear();
        return false;
    }
    out.assign(mRecording.bytes() + where->offset, mRecording.bytes() + where->offset + where->size);
    return true;
}

bool FrameReader::imageBlock(unsigned int frameNumber, std::vector<char>& out)
{
    if (!mFusion) {
        out.clear();
        return false;
    }
    const FrameLocation* where = mRecording.location(frameNumber);
    const int number = static_cast<int>(frameNumber);
    return extractBlock(
        [&](char* buffer, int capacity) { return mFusion->getJpegDataOfKRFFrame(buffer, capacity, number); },
        out, where && where->hasImageSize ? where->imageSize : 0);
}

} // namespace zcli
