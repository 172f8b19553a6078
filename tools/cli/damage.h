// What is wrong with a recording, frame by frame, and which frames can be
// kept: shared by `check`, which reports it, and `salvage`, which writes the
// frames worth keeping.
#ifndef ZIVUDUROD_CLI_DAMAGE_H
#define ZIVUDUROD_CLI_DAMAGE_H

#include <zivudurod/recording.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zcli {

struct Finding {
    enum Type {
        undecodable,     // the raw frame does not decode
        incomplete,      // it decodes, but its data ends before its picture does
        truncated,       // the last frame, cut short by the end of the recording
        unexpectedBytes, // bytes that belong to no frame
        pictureMissing,  // fusion: a raw frame without its visible picture
        pictureDamaged,  // fusion: the picture does not decode whole
        pictureCut,      // fusion: the picture ends early
    };
    Type type;
    std::size_t frame;    // from 1; 0 for bytes outside every indexed frame
    std::uint64_t offset; // of the frame, picture or bytes concerned
    std::uint64_t length; // unexpectedBytes, and a raw frame outside the index: bytes concerned
    std::string reason;   // a sentence without the location
};

const char* findingName(Finding::Type type); // for scripts: "does_not_decode", ...

// A frame worth keeping, as stored: its raw frame and, for fusion, its
// whole image block (tag to end marker).
struct KeptFrame {
    std::size_t index; // the index entry holding it
    std::uint64_t rawOffset;
    std::uint64_t rawSize;
    bool withImage;
};

struct DamageReport {
    zivudurod::Kind kind = zivudurod::Kind::movie;
    std::size_t frames = 0;   // frames indexed
    // Raw frames the index does not count: without a picture (folded into
    // the next frame, or at the end), or inside a picture cut short.
    std::size_t uncountedFrames = 0;
    std::uint64_t bytes = 0;  // of the input
    std::vector<Finding> findings;
    std::vector<std::size_t> joined; // frames (from 1) joined across a chance signature: not damage
    std::vector<KeptFrame> kept;
    bool whole() const { return findings.empty(); }
};

// Decodes every frame (and fusion picture) of the recording. Only failures
// of the input itself (read errors, a file that changed) throw, as
// zivudurod::Error.
DamageReport examine(const zivudurod::Recording& recording);

// "frame 3 (offset 1234)", "offset 0"
std::string findingPlace(const Finding& finding);
// One line: the state of the recording and what is wrong, counted by kind.
std::string verdict(const DamageReport& report);

} // namespace zcli

#endif
