// `zivudurod salvage FILE -o OUT`: a new recording of the frames that decode,
// byte for byte as stored in FILE, which is only read.
#include "commands.h"

#include "console.h"
#include "damage.h"
#include "output_files.h"
#include "recording.h"

#include <cerrno>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zcli {

namespace {

// 0 or the errno of a failed write.
int writeAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Renaming onto the input would replace it; the input is never modified.
void refuseToReplaceInput(const std::string& input, const std::string& output)
{
    struct stat in, out;
    if (!isStandardInput(input) && stat(input.c_str(), &in) == 0 && stat(output.c_str(), &out) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw ToolError(output, "is the recording being salvaged; the salvaged recording needs a name of its own");
}

} // namespace

int runSalvage(const SalvageOptions& options)
{
    Console& console = Console::get();
    if (options.output.empty())
        throw UsageError("the output (-o) must not be empty");
    const zivudurod::Recording recording = openRecording(options.file, console.verbose());
    const std::string input = inputName(options.file);
    refuseToReplaceInput(options.file, options.output);
    refuseToOverwrite({options.output}, options.force);
    try {
        const zivudurod::DamageReport report = examineRecording(recording);
        for (const zivudurod::Finding& f : report.findings)
            console.note(input + ": " + findingPlace(f) + ": " + f.reason +
                         (f.kept ? "; kept: its pixels are whole" : "; left out"));
        if (report.salvage.empty())
            throw ToolError(input, "nothing to salvage: no frame decodes whole (" + report.verdict + ")");

        AtomicFile file(options.output);
        int error = 0;
        std::uint64_t written = 0;
        {
            Progress progress("salvaging", report.salvage.size());
            for (const zivudurod::SalvagedFrame& kept : report.salvage) {
                std::vector<std::uint8_t> bytes = recording.readBytes(kept.raw.offset, kept.raw.length);
                if (kept.image.length != 0) {
                    const std::vector<std::uint8_t> block = recording.readBytes(kept.image.offset, kept.image.length);
                    bytes.insert(bytes.end(), block.begin(), block.end());
                }
                error = writeAll(file.fd(), bytes);
                if (error != 0)
                    break;
                written += bytes.size();
                progress.advance();
            }
        }
        file.commit(error);
        const std::size_t seen = report.frames + report.uncountedFrames;
        if (!console.quiet())
            console.note("salvaged " + std::to_string(report.salvage.size()) + " of " + std::to_string(seen) +
                         (seen == 1 ? " frame" : " frames") + " (" +
                         std::to_string(written) + " bytes) to " + options.output +
                         (report.whole() ? "; nothing was damaged" : "; " + report.verdict));
    } catch (const zivudurod::Error& e) {
        throw toolError(e, options.file);
    }
    return 0;
}

} // namespace zcli
