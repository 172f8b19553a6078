// `zivudurod extract FILE -o DIR`: the visible-light pictures of a fusion
// recording as JPEG files, and with --raw the raw frames as single-frame files.
#include "commands.h"

#include "console.h"
#include "frame_selection.h"
#include "output_files.h"
#include "recording.h"

#include <cstdint>
#include <vector>

namespace zcli {

int runExtract(const ExtractOptions& options)
{
    Console& console = Console::get();
    const zivudurod::Recording recording = openRecording(options.file, console.verbose());
    const std::string input = inputName(options.file);
    const bool fusion = recording.kind() == zivudurod::Kind::fusion;
    if (!fusion && !options.raw)
        throw ToolError(input, std::string("not a fusion recording but a ") + kindLabel(recording.kind()) +
                                   ": it holds no visible-light pictures (--raw extracts its raw frames)");
    const unsigned int frameCount = static_cast<unsigned int>(recording.frameCount());
    const std::vector<unsigned int> frames = selectFrames(options.frames, frameCount, input);

    prepareOutputFolder(options.outputDir);
    const OutputNames names(options.outputDir, outputStem(options.file), frameCount);
    std::vector<std::string> targets;
    for (unsigned int n : frames) {
        if (fusion)
            targets.push_back(names.name(n, "jpg"));
        if (options.raw)
            targets.push_back(names.name(n, "krm"));
    }
    refuseToOverwrite(targets, options.force);

    unsigned int pictures = 0, rawFrames = 0;
    unsigned int withoutEnd = 0, withoutStart = 0, withoutRaw = 0;
    {
        Progress progress("extracting", frames.size());
        for (unsigned int n : frames) {
            const std::size_t index = n - 1;
            try {
                if (fusion) {
                    try {
                        const std::vector<std::uint8_t> jpeg = recording.visible(index);
                        writeFileAtomically(names.name(n, "jpg"), jpeg.data(), jpeg.size());
                        ++pictures;
                    } catch (const zivudurod::Error& e) {
                        if (isInputFailure(e))
                            throw;
                        console.note(input + ": " + errorReason(e) + "; skipped");
                        const zivudurod::FrameEntry entry = recording.entry(index);
                        ++(entry.hasImage && !entry.imageComplete ? withoutEnd : withoutStart);
                    }
                }
                if (options.raw) {
                    try {
                        const std::vector<std::uint8_t> raw = recording.rawBytes(index);
                        writeFileAtomically(names.name(n, "krm"), raw.data(), raw.size());
                        ++rawFrames;
                    } catch (const zivudurod::Error& e) {
                        if (isInputFailure(e))
                            throw;
                        console.note(input + ": " + errorReason(e) + "; skipped");
                        ++withoutRaw;
                    }
                }
            } catch (const zivudurod::Error& e) {
                throw toolError(e, options.file);
            }
            progress.advance();
        }
    }

    const std::string skipped = skippedSummary({{withoutEnd, "without an end-of-image marker"},
                                                {withoutStart, "without a JPEG start-of-image marker"},
                                                {withoutRaw, "raw frames over the size limit"}});
    if (pictures + rawFrames == 0 && !frames.empty())
        throw ToolError(input, "nothing extracted: " + skipped);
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
