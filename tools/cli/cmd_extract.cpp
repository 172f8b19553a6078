// `zivudurod extract FILE -o DIR`: the visible-light pictures of a fusion
// recording as JPEG files, and with --raw the raw frames as single-frame files.
#include "commands.h"

#include "console.h"
#include "frame_selection.h"
#include "output_files.h"
#include "recording.h"

#include <algorithm>
#include <vector>

namespace zcli {

namespace {

// Start of a JPEG stream: the start-of-image marker and the next marker's
// 0xFF, which keeps a stray 0xFF 0xD8 in the image header from counting.
const unsigned char kStartOfImage[] = {0xFF, 0xD8, 0xFF};
const unsigned char kEndOfImage[] = {0xFF, 0xD9};
const std::size_t kImageTagBytes = 5; // "JPEG" and the version byte

// The JPEG file inside an image block: from the start-of-image marker to the
// block's end, with the end-of-image marker that the block lacks put back.
// Empty when the block holds no start-of-image marker.
std::vector<unsigned char> jpegFromImageBlock(const Recording::Block& block)
{
    if (block.size <= kImageTagBytes)
        return {};
    const auto* begin = reinterpret_cast<const unsigned char*>(block.data);
    const auto* end = begin + block.size;
    const auto* soi = std::search(begin + kImageTagBytes, end, std::begin(kStartOfImage), std::end(kStartOfImage));
    if (soi == end)
        return {};
    std::vector<unsigned char> jpeg(soi, end);
    jpeg.insert(jpeg.end(), std::begin(kEndOfImage), std::end(kEndOfImage));
    return jpeg;
}

} // namespace

int runExtract(const ExtractOptions& options)
{
    Recording recording(options.file);
    const bool fusion = recording.kind() == RecordingKind::Fusion;
    if (!fusion && !options.raw)
        throw ToolError(options.file, std::string("not a fusion recording but a ") + kindLabel(recording.kind()) +
                                          ": it holds no visible-light pictures (--raw extracts its raw frames)");
    const std::vector<unsigned int> frames = selectFrames(options.frames, recording.frameCount(), options.file);

    prepareOutputFolder(options.outputDir);
    const OutputNames names(options.outputDir, options.file, recording.frameCount());
    std::vector<std::string> targets;
    for (unsigned int n : frames) {
        if (fusion)
            targets.push_back(names.name(n, "jpg"));
        if (options.raw)
            targets.push_back(names.name(n, "krm"));
    }
    refuseToOverwrite(targets, options.force);

    Console& console = Console::get();
    unsigned int pictures = 0, rawFrames = 0;
    unsigned int withoutEnd = 0, withoutStart = 0, withoutRaw = 0;
    {
        Progress progress("extracting", frames.size());
        for (unsigned int n : frames) {
            const std::string which = options.file + ": frame " + std::to_string(n);
            if (fusion) {
                const Recording::Block image = recording.imageBlock(n);
                const std::vector<unsigned char> jpeg = jpegFromImageBlock(image);
                if (!image.data) {
                    console.note(which + ": the picture has no end-of-image marker (cut short?); skipped");
                    ++withoutEnd;
                } else if (jpeg.empty()) {
                    console.note(which + ": the image block holds no JPEG start-of-image marker; skipped");
                    ++withoutStart;
                } else {
                    writeFileAtomically(names.name(n, "jpg"), jpeg.data(), jpeg.size());
                    ++pictures;
                }
            }
            if (options.raw) {
                const Recording::Block raw = recording.rawBlock(n);
                if (raw.data) {
                    writeFileAtomically(names.name(n, "krm"), raw.data, raw.size);
                    ++rawFrames;
                } else {
                    console.note(which + ": no raw frame bytes; skipped");
                    ++withoutRaw;
                }
            }
            progress.advance();
        }
    }

    const std::string skipped = skippedSummary({{withoutEnd, "without an end-of-image marker"},
                                                {withoutStart, "without a JPEG start-of-image marker"},
                                                {withoutRaw, "without raw frame bytes"}});
    if (pictures + rawFrames == 0 && !frames.empty())
        throw ToolError(options.file, "nothing extracted: " + skipped);
    if (!console.quiet()) {
        std::string summary = "extracted";
        if (fusion)
            summary += " " + std::to_string(pictures) + (pictures == 1 ? " picture" : " pictures");
        if (fusion && options.raw)
            summary += " and";
        if (options.raw)
            summary += " " + std::to_string(rawFrames) + (rawFrames == 1 ? " raw frame" : " raw frames");
        summary += " to " + options.outputDir;
        if (!skipped.empty())
            summary += ", " + skipped;
        console.note(summary);
    }
    return 0;
}

} // namespace zcli
