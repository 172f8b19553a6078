// Recordings opened for the tool through the library's modern API: a file
// (positioned reads, bounded memory) or standard input ("-", read into
// memory up to a cap), and the translation of the library's errors into the
// tool's one-line failures, with frames counted from 1 as the tool counts them.
#ifndef ZIVUDUROD_CLI_RECORDING_H
#define ZIVUDUROD_CLI_RECORDING_H

#include <zivudurod/recording.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zcli {

class ToolError;

// Standard input is read into memory; more than this is refused.
constexpr std::uint64_t kStdinCap = std::uint64_t(1) << 30;

// "-" names standard input.
bool isStandardInput(const std::string& file);
// What messages call the input: the path, or "standard input".
std::string inputName(const std::string& file);
// The stem of output names: "stdin" for standard input.
std::string outputStem(const std::string& file);

// Opens `file` ("-": standard input). Anything but a regular file is
// refused before it is opened. Throws ToolError naming the input. With
// `verbose`, says on standard error what the index found worth knowing
// (frames joined across a chance signature).
zivudurod::Recording openRecording(const std::string& file, bool verbose);

using zivudurod::kindLabel;

// The library's error as the tool reports it: the input as subject, then
// "frame N (offset O): reason" with N counted from 1.
ToolError toolError(const zivudurod::Error& e, const std::string& file);
// Only the part after the subject, for notes about a skipped frame.
std::string errorReason(const zivudurod::Error& e);
// Failures of the input itself (read errors, a file that changed): the run
// cannot go on. Anything else concerns one frame, which can be skipped.
bool isInputFailure(const zivudurod::Error& e);

// Room for any frame the limits allow, one per worker. The memory is
// allocated but not touched beyond what frames fill, so it costs little.
class FrameBuffer {
public:
    explicit FrameBuffer(const zivudurod::Limits& limits);
    std::uint16_t* data() { return mValues.get(); }
    std::size_t capacity() const { return mCapacity; }
    zivudurod::FrameInfo decode(const zivudurod::Recording& recording, std::size_t index);

private:
    std::size_t mCapacity;
    std::unique_ptr<std::uint16_t[]> mValues;
};

} // namespace zcli

#endif
