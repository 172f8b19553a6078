// The damage examination of a recording: every frame decoded (and, for
// fusion, every picture checked), what is wrong named frame by frame, a
// verdict, and the plan for a salvaged recording of the frames worth keeping.
// Nothing here prints or writes.
//
// What counts as damage:
// - a raw frame that does not decode, decodes incomplete, or is cut short by
//   the end of the recording;
// - garbled frame data: decoding passed over pixel words up to a marker,
//   dropped a line shorter than the width, or kept a line longer than it
//   (its rows shift). Exempt is what the format itself puts there: the header
//   bytes 2048 to 8203 that versions 1 and 2 decode as stream, and the words
//   passed over at a frame signature between lines (one held by chance);
// - unexpected bytes: bytes that belong to no frame. A frame's data ends
//   with the 16-bit stream word that completed its picture (the word that
//   ended the last line at the camera's height for a camera width, else the
//   marker that closed its last kept line); up to 16 zero bytes may follow
//   (padding); anything else up to the next frame (or, in a fusion
//   recording, up to the frame's picture) is unexpected. So are bytes before
//   the first frame and after the last;
// - fusion pictures missing, cut short or not decoding (the caller's
//   PictureCheck decides the last);
// - impossible header fields (the frame's pixels may still be whole):
//   an FPA or housing temperature outside -80 to 200 degrees Celsius (a
//   stored value read as a signed number, as a camera below 0 degrees would
//   store it), a part number or device serial that is not text (printable
//   ASCII, then zero bytes to the end of the field), a timestamp out of
//   order with both of its neighbours: further from each than 10,000 times
//   the distance between them (the first and the last frame: further from
//   its one neighbour than 10,000 times that one's distance to the next).
//   Timestamps are a 32-bit counter that may wrap: distances are taken the
//   shorter way round.
#ifndef ZIVUDUROD_DAMAGE_HPP
#define ZIVUDUROD_DAMAGE_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zivudurod/config.h"
#include "zivudurod/recording.hpp"

namespace zivudurod {

enum class FindingType {
    does_not_decode,   // the raw frame does not decode (or is over the limits)
    incomplete,        // it decodes, but its data ends before its picture does
    truncated,         // the last frame, cut short by the end of the recording
    garbled,           // decoding passed over or cut part of its data
    unexpected_bytes,  // bytes that belong to no frame
    picture_missing,   // fusion: a raw frame without its picture, or a block without JPEG
    picture_damaged,   // fusion: the picture does not decode whole
    picture_cut,       // fusion: the picture ends early
    impossible_header, // header fields no camera writes
};
// The names scripts see: "does_not_decode", "incomplete", ...
ZIVUDUROD_API const char* findingTypeName(FindingType type);

struct Finding {
    FindingType type = FindingType::does_not_decode;
    std::size_t frame = 0;     // from 1; 0 for bytes outside every indexed frame
    std::uint64_t offset = 0;  // of the frame, or of the picture or bytes concerned
    std::uint64_t length = 0;  // bytes concerned; 0 when the finding names none
    std::string reason;        // a sentence, without the place
    // Salvage keeps what the finding concerns (an impossible header field:
    // the frame's pixels are whole); otherwise it leaves it out.
    bool kept = false;
};

// Bytes of the input, as stored.
struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// A frame worth keeping and its bytes: the raw frame up to the end of its
// data and normal tail and, for fusion, its image block from the tag
// through the end-of-image marker (length 0 otherwise).
struct SalvagedFrame {
    std::size_t frame = 0; // from 1
    ByteRange raw;
    ByteRange image;
};

struct DamageReport {
    Kind kind = Kind::movie;
    std::size_t frames = 0; // indexed
    // Raw frames the index does not count: without a picture (folded into
    // the next frame, or at the end), or inside a picture cut short.
    std::size_t uncountedFrames = 0;
    std::uint64_t bytes = 0; // of the input
    std::vector<Finding> findings; // in the order of the input
    std::vector<std::size_t> joinedFrames; // from 1: joined across a chance signature; not damage
    // The salvage plan: the new recording is these frames' bytes, in order.
    std::vector<SalvagedFrame> salvage;
    std::string verdict; // one line: the state of the recording and what is wrong, counted by kind
    bool whole() const { return findings.empty(); }
    std::size_t wholeFrames() const { return salvage.size(); } // frames whose pixels are whole
};

// The one rule for a frame that does not decode whole, the same in every
// face. A frame that does not decode serves nothing: it is skipped and named.
// A frame that decodes incomplete (its data ends before its picture does)
// serves only as a picture of its own, as far as its data goes (export, the
// viewer's picture, Python's Frame, frame tables, which say `complete`):
// figures of part of a picture would pass for the frame's, and in a video the
// missing part would flash. A whole frame serves every use.
enum class FrameUse {
    picture, // shown or written as a picture of its own
    figures, // measured: statistics, region series
    video,   // one frame of a video
};
ZIVUDUROD_API bool frameServes(const FrameInfo& info, FrameUse use);
// Why a frame that decoded to `info` does not serve `use`; "" when it does.
// For messages: "incomplete (its data ends before the picture does)".
ZIVUDUROD_API std::string frameShortfall(const FrameInfo& info, FrameUse use);

// Checks a fusion frame's visible picture (a JPEG file, as
// Recording::visible gives it): true when it decodes whole, else false with
// the reason in `why`.
using PictureCheck = std::function<bool(const std::vector<std::uint8_t>& jpeg, std::string& why)>;

// Examines every frame of the recording (whose index must be complete).
// Without a picture check, pictures are taken as whole once their block is.
// Only failures of the input itself throw (Errc::io, Errc::changed); a
// frame that does not decode is a finding.
ZIVUDUROD_API DamageReport examine(const Recording& recording, const PictureCheck& checkPicture = PictureCheck());

// The report as JSON, the form every face gives (no line end after it):
// {"file", "kind", "frames", "bytes", "whole", "whole_frames", "findings":
// [{"type", "frame" (null outside every frame), "offset", "length" (null
// when none), "reason"}], "joined_frames", "verdict"}. `file` names the
// recording as the caller shows it.
ZIVUDUROD_API std::string damageJson(const DamageReport& report, const std::string& file);

} // namespace zivudurod

#endif
