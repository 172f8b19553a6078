#include "damage.h"

#include "jpeg_codec.h"
#include "recording.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace zcli {

namespace {

using zivudurod::Errc;
using zivudurod::FrameEntry;
using zivudurod::Recording;

constexpr std::size_t kSearchChunk = 1 << 20;

// Offset of the first `tag` in the input's bytes [from, from + length), or
// `from + length`; read a chunk at a time, so long stretches cost little memory.
std::uint64_t findInInput(const Recording& recording, std::uint64_t from, std::uint64_t length, const char* tag)
{
    const std::size_t tagSize = std::strlen(tag);
    const std::uint64_t end = from + length;
    for (std::uint64_t at = from; at + tagSize <= end;) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(kSearchChunk, end - at));
        const std::vector<std::uint8_t> bytes = recording.readBytes(at, take);
        const auto hit = std::search(bytes.begin(), bytes.end(), tag, tag + tagSize);
        if (hit != bytes.end())
            return at + static_cast<std::uint64_t>(hit - bytes.begin());
        if (at + take == end)
            break;
        at += take - (tagSize - 1); // a tag across two chunks is found in the second
    }
    return end;
}

std::string plural(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The library's reasons often say so already.
std::string notDecoding(const std::string& reason)
{
    const std::string head = "does not decode";
    return reason.compare(0, head.size(), head) == 0 ? reason : head + ": " + reason;
}

class Examiner {
public:
    explicit Examiner(const Recording& recording) : mRec(recording), mBuffer(recording.limits()) {}

    DamageReport run()
    {
        mReport.kind = mRec.kind();
        mReport.frames = mRec.frameCount();
        mReport.bytes = mRec.size();
        const bool fusion = mReport.kind == zivudurod::Kind::fusion;
        std::uint64_t end = 0; // where the frames so far end
        for (std::size_t i = 0; i < mReport.frames; ++i) {
            const FrameEntry e = mRec.entry(i);
            if (e.joined)
                mReport.joined.push_back(i + 1);
            if (e.offset > end)
                strayBytes(end, e.offset - end, i);
            if (fusion) {
                fusionFrame(i, e);
                end = e.imageComplete ? e.imageOffset + e.imageSize + 2 : mReport.bytes;
            } else {
                movieFrame(i, e);
                end = e.offset + e.size;
            }
        }
        if (end < mReport.bytes)
            trailingBytes(end);
        return mReport;
    }

private:
    void add(Finding::Type type, std::size_t frame, std::uint64_t offset, std::string reason,
             std::uint64_t length = 0)
    {
        mReport.findings.push_back({type, frame, offset, length, std::move(reason)});
    }

    // Whether the raw frame decoded whole; what is wrong becomes a finding.
    // `decode` decodes it; `last` says the recording ends with it.
    template <class Decode>
    bool rawFrameIsWhole(std::size_t frame, std::uint64_t offset, std::uint64_t size, bool last, Decode decode)
    {
        try {
            const zivudurod::FrameInfo info = decode();
            if (info.complete)
                return true;
            const std::string shape = std::to_string(info.width) + " x " + std::to_string(info.height);
            if (last)
                add(Finding::truncated, frame, offset,
                    "cut short: the recording ends inside it (" + shape + " decoded)");
            else
                add(Finding::incomplete, frame, offset, "incomplete: its data ends early (" + shape + " decoded)");
        } catch (const zivudurod::Error& e) {
            if (isInputFailure(e))
                throw;
            if (last && size < 2048)
                add(Finding::truncated, frame, offset,
                    "cut short: the recording ends inside its header (" + plural(size, "byte", "bytes") + ")");
            else
                add(Finding::undecodable, frame, offset, notDecoding(e.reason()));
        }
        return false;
    }

    void movieFrame(std::size_t i, const FrameEntry& e)
    {
        const bool last = i + 1 == mReport.frames;
        if (rawFrameIsWhole(i + 1, e.offset, e.size, last, [&] { return mBuffer.decode(mRec, i); }))
            mReport.kept.push_back({i, e.offset, e.size, false});
    }

    void fusionFrame(std::size_t i, const FrameEntry& e)
    {
        // The raw part runs up to the image tag; a raw frame whose picture is
        // missing runs on into the next one, so it is split as a movie.
        std::uint64_t rawOffset = e.offset, rawSize = e.size;
        bool rawWhole = false;
        try {
            const std::vector<std::uint8_t> raw = mRec.rawBytes(i);
            zivudurod::OpenOptions limited;
            limited.limits = mRec.limits();
            const Recording pieces = Recording::borrow(raw.data(), raw.size(), limited);
            for (std::size_t k = 0; k + 1 < pieces.frameCount(); ++k) {
                const FrameEntry p = pieces.entry(k);
                ++mReport.uncountedFrames;
                add(Finding::pictureMissing, i + 1, e.offset + p.offset,
                    "a raw frame without a picture (" + plural(p.size, "byte", "bytes") +
                        "): another raw frame follows it at offset " +
                        std::to_string(e.offset + pieces.entry(k + 1).offset),
                    p.size);
            }
            const FrameEntry p = pieces.entry(pieces.frameCount() - 1);
            rawOffset = e.offset + p.offset;
            rawSize = p.size;
            const std::size_t k = pieces.frameCount() - 1;
            rawWhole = rawFrameIsWhole(i + 1, rawOffset, rawSize, false, [&] { return mBuffer.decode(pieces, k); });
        } catch (const zivudurod::Error& e2) {
            if (isInputFailure(e2))
                throw;
            add(Finding::undecodable, i + 1, e.offset, notDecoding(e2.reason()));
        }
        if (pictureIsWhole(i, e) && rawWhole)
            mReport.kept.push_back({i, rawOffset, rawSize, true});
    }

    bool pictureIsWhole(std::size_t i, const FrameEntry& e)
    {
        if (!e.imageComplete) {
            add(Finding::pictureCut, i + 1, e.imageOffset,
                "its picture is cut short: the recording ends inside it, with no end-of-image marker");
            return false;
        }
        try {
            // A picture cut short mid-recording runs on to the next picture's
            // end marker and holds the raw frames in between.
            const std::vector<std::uint8_t> block = mRec.imageBlock(i);
            const std::uint8_t signature[] = {'V', 'O', 'R', 'N', static_cast<std::uint8_t>(e.version)};
            const auto inside = std::search(block.begin() + 5, block.end(), std::begin(signature), std::end(signature));
            if (inside != block.end()) {
                for (auto at = inside; at != block.end();
                     at = std::search(at + 1, block.end(), std::begin(signature), std::end(signature)))
                    ++mReport.uncountedFrames;
                add(Finding::pictureCut, i + 1, e.imageOffset,
                    "its picture is cut short: a raw frame at offset " +
                        std::to_string(e.imageOffset + static_cast<std::uint64_t>(inside - block.begin())) +
                        " lies inside its image block, which runs on to the next end-of-image marker "
                        "(the frames in between are lost)");
                return false;
            }
            const std::vector<std::uint8_t> jpeg = mRec.visible(i);
            std::string why;
            RgbImage decoded;
            if (decodeJpeg(jpeg.data(), jpeg.size(), decoded, why))
                return true;
            add(Finding::pictureDamaged, i + 1, e.imageOffset, "its picture does not decode: " + why);
        } catch (const zivudurod::Error& e2) {
            if (isInputFailure(e2))
                throw;
            add(e2.code() == Errc::no_image ? Finding::pictureMissing : Finding::pictureDamaged, i + 1,
                e.imageOffset, "its picture is unusable: " + e2.reason());
        }
        return false;
    }

    // Bytes between the end of one frame and the start of the next.
    void strayBytes(std::uint64_t from, std::uint64_t length, std::size_t nextIndex)
    {
        std::string reason = plural(length, "unexpected byte", "unexpected bytes") +
                             (nextIndex == 0 ? " before the first frame"
                                             : " between frame " + std::to_string(nextIndex) + " and frame " +
                                                   std::to_string(nextIndex + 1));
        if (mReport.kind == zivudurod::Kind::fusion && findInInput(mRec, from, length, "JPEG") < from + length)
            reason += " (they hold an image tag: a picture whose raw frame is missing?)";
        add(Finding::unexpectedBytes, 0, from, reason, length);
    }

    // A fusion recording ends at an image block's end marker; what follows
    // is a raw frame whose picture never came, or stray bytes.
    void trailingBytes(std::uint64_t from)
    {
        const std::uint64_t length = mReport.bytes - from;
        const std::uint64_t raw = findInInput(mRec, from, length, "VORN");
        if (raw > from)
            add(Finding::unexpectedBytes, 0, from,
                plural(raw - from, "unexpected byte", "unexpected bytes") + " after the last frame", raw - from);
        if (raw < mReport.bytes) {
            ++mReport.uncountedFrames;
            add(Finding::pictureMissing, 0, raw,
                "a raw frame after the last frame (" + plural(mReport.bytes - raw, "byte", "bytes") +
                    ") has no picture: the recording ends before its image block",
                mReport.bytes - raw);
        }
    }

    const Recording& mRec;
    FrameBuffer mBuffer;
    DamageReport mReport;
};

} // namespace

const char* findingName(Finding::Type type)
{
    switch (type) {
    case Finding::undecodable: return "does_not_decode";
    case Finding::incomplete: return "incomplete";
    case Finding::truncated: return "truncated";
    case Finding::unexpectedBytes: return "unexpected_bytes";
    case Finding::pictureMissing: return "picture_missing";
    case Finding::pictureDamaged: return "picture_damaged";
    case Finding::pictureCut: return "picture_cut";
    }
    return "unknown";
}

DamageReport examine(const Recording& recording)
{
    return Examiner(recording).run();
}

std::string findingPlace(const Finding& finding)
{
    const std::string offset = std::to_string(finding.offset);
    if (finding.frame == 0)
        return "offset " + offset;
    const bool picture = finding.type == Finding::pictureCut || finding.type == Finding::pictureDamaged ||
                         (finding.type == Finding::pictureMissing && finding.length == 0);
    return "frame " + std::to_string(finding.frame) + (picture ? " (picture at offset " : " (offset ") + offset + ")";
}

std::string verdict(const DamageReport& report)
{
    const std::size_t frames = report.frames + report.uncountedFrames;
    std::string head = std::string(kindLabel(report.kind)) + ", " + plural(frames, "frame", "frames");
    if (report.whole()) {
        std::string line = "whole: " + head;
        if (!report.joined.empty())
            line += " (" + plural(report.joined.size(), "frame holds", "frames hold") +
                    " the frame signature by chance, read as one frame each)";
        return line;
    }
    std::map<Finding::Type, std::uint64_t> counts;
    std::uint64_t stray = 0;
    for (const Finding& f : report.findings) {
        ++counts[f.type];
        if (f.type == Finding::unexpectedBytes)
            stray += f.length;
    }
    std::string line = "damaged: " + std::string(kindLabel(report.kind)) + ", " + std::to_string(report.kept.size()) +
                       " of " + plural(frames, "frame", "frames") + " whole";
    const std::pair<Finding::Type, std::pair<const char*, const char*>> labels[] = {
        {Finding::undecodable, {"frame does not decode", "frames do not decode"}},
        {Finding::incomplete, {"incomplete frame", "incomplete frames"}},
        {Finding::truncated, {"last frame cut short", "last frames cut short"}},
        {Finding::pictureMissing, {"picture missing", "pictures missing"}},
        {Finding::pictureDamaged, {"picture damaged", "pictures damaged"}},
        {Finding::pictureCut, {"picture cut short", "pictures cut short"}},
    };
    for (const auto& label : labels)
        if (counts[label.first] > 0)
            line += "; " + plural(counts[label.first], label.second.first, label.second.second);
    if (stray > 0)
        line += "; " + plural(stray, "unexpected byte", "unexpected bytes") + " in " +
                plural(counts[Finding::unexpectedBytes], "place", "places");
    return line;
}

} // namespace zcli
