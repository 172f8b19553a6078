// Output files: the folder they go to, their names, and writing them so that
// a file under its final name is always complete.
#ifndef ZIVUDUROD_CLI_OUTPUT_FILES_H
#define ZIVUDUROD_CLI_OUTPUT_FILES_H

#include <cstddef>
#include <string>
#include <vector>

namespace zcli {

// Creates `dir` (and its parents) when missing and checks that files can be
// made in it. Throws ToolError(dir, reason).
void prepareOutputFolder(const std::string& dir);

// "DIR/STEM-0007.EXT": STEM is the recording's file name without its last
// extension; numbers have at least four digits, more when the recording has
// more frames, so that names sort in frame order.
class OutputNames {
public:
    OutputNames(const std::string& dir, const std::string& recordingPath, unsigned int frameCount);
    std::string name(unsigned int frameNumber, const std::string& extension) const;

private:
    std::string mPrefix;
    int mDigits;
};

// Throws ToolError for the first of `paths` that exists, unless `force`;
// with `force` too for one that is not a regular file (a folder, symbolic
// link, FIFO, socket or device is never replaced).
void refuseToOverwrite(const std::vector<std::string>& paths, bool force);

// Writes `size` bytes under a hidden temporary name in the same folder and
// renames it to `path` once complete; on failure nothing is left behind, and
// nothing but a regular file is replaced. Throws ToolError(path, reason).
void writeFileAtomically(const std::string& path, const void* data, std::size_t size);

// On SIGINT, SIGTERM and SIGHUP removes every temporary file still being
// written, then dies of the signal (status 130, 143, 129 in a shell).
// Signals ignored when the process started stay ignored.
void removeTemporaryFilesOnSignals();

} // namespace zcli

#endif
