// Recordings through the modern API: a file (read with positioned reads in
// bounded memory), a block of memory or the caller's own positioned reads,
// its frame index, frames decoded into
// caller memory, header metadata and visible pictures. Nothing here prints.
//
// The index is the streams' (KRMStream, KRFStream) on the same bytes, with
// two rules of its own:
// - Kind: fusion when the scan finds an image tag before it has settled two
//   movie frames, movie otherwise (a later tag is a chance one); a movie of
//   one frame at offset 0 is a frame.
//   No frame at all is Errc::format "no frame found (not a thermal recording)".
// - Chance signatures: compressed pixel data can hold "VORN" by chance, which
//   splits a frame in two. Where a frame ends at a signature and decodes
//   incomplete while it decodes complete joined with the next piece(s) (same
//   width, and the shape of the frame before it, when there is one), the
//   pieces are one frame (FrameEntry::joined). A signature hidden by the
//   header skip behind a chance one is found the same way. Only pieces that
//   look wrong are decoded for this: the next piece carries another version
//   byte or is shorter than a header, or the two together are no larger than
//   one and a half neighbouring frames; so indexing stays at scan speed.
//
// Frames count from 0. Thread safety: every const member of Recording may be
// called from any number of threads at once, decoding included, and
// indexMore() may run on one thread while others read (they see the frames
// indexed so far). Moving and destroying need the caller's exclusive access.
#ifndef ZIVUDUROD_RECORDING_HPP
#define ZIVUDUROD_RECORDING_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zivudurod/config.h"
#include "zivudurod/error.hpp"
#include "zivudurod/image.hpp"

namespace zivudurod {

enum class Kind { frame, movie, fusion };
ZIVUDUROD_API const char* kindName(Kind kind); // "frame", "movie", "fusion"

// Checked before anything is allocated for a frame; a frame beyond them is
// an Errc::limit error, not an allocation.
struct Limits {
    std::uint64_t maxFrameBytes = 16u << 20; // bytes of one raw frame
    std::uint32_t maxWidth = 4096;           // decoded dimensions
    std::uint32_t maxHeight = 4096;
    std::uint64_t maxImageBytes = 64u << 20; // one visible picture (JPEG)
};

// One frame's place in the recording.
struct FrameEntry {
    std::uint64_t offset = 0;      // of the raw frame's signature
    std::uint64_t size = 0;        // bytes of the raw frame
    int version = -1;              // header byte 4 of this frame, 0..255
    bool hasImage = false;         // fusion: an image block follows
    std::uint64_t imageOffset = 0; // of the image tag
    std::uint64_t imageSize = 0;   // from the tag up to the end marker (excluded)
    bool imageComplete = false;    // the end-of-image marker was found
    bool joined = false;           // two scan entries made one (a chance signature)
};

// What decoding a frame found. Statistics are those of TauBitmapRaw; the
// hotspot is the first maximum in row-major order, 0-based.
struct FrameInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t min = 0;
    std::uint16_t max = 0;
    std::uint32_t mean = 0;
    std::uint32_t hotspotX = 0;
    std::uint32_t hotspotY = 0;
    // The stream ended after a whole last line (with a line marker) or, for
    // the camera widths (160, 324, 336, 640), exactly at the camera's height
    // (128, 256, 256, 512).
    bool complete = false;
    bool nonstandard = false; // not one of the camera sizes (not a fault)
    std::size_t pixelCount() const { return std::size_t(width) * height; }
};

// Header fields of one frame, by version; a field the version does not carry
// is empty (null in JSON), never zero.
struct Metadata {
    int version = -1;
    std::optional<std::uint32_t> timestamp; // as stored
    std::optional<std::uint8_t> cameraMaker;
    std::optional<double> fpaTemperatureC;      // stored in tenths
    std::optional<std::uint16_t> fpaTemperatureRaw;
    std::optional<double> housingTemperatureC;  // stored in hundredths
    std::optional<std::uint32_t> cameraSerial;
    std::optional<std::uint32_t> sensorSerial;
    std::optional<std::string> partNumber;      // trailing zero bytes removed
    std::optional<std::uint32_t> deviceId;
    std::optional<std::string> deviceSerial;
    std::optional<std::int32_t> horizontalAdjustment;
    std::optional<std::int32_t> verticalAdjustment;
    std::optional<std::uint32_t> scale;
    std::optional<std::vector<std::uint8_t>> serialData; // empty and absent differ
};

// The metadata as one JSON object with the names every face uses (version,
// timestamp, camera_maker, fpa_temperature_c, fpa_temperature_raw,
// housing_temperature_c, camera_serial, sensor_serial, part_number,
// device_id, device_serial, horizontal_adjustment, vertical_adjustment,
// scale, serial_data as base64); texts are valid UTF-8 JSON.
ZIVUDUROD_API std::string metadataJson(const Metadata& metadata);
// The header fields of the raw frame at `bytes`.
ZIVUDUROD_API Metadata parseMetadata(const void* bytes, std::size_t size);

// An owning decoded frame.
struct Frame {
    FrameInfo info;
    std::vector<std::uint16_t> values; // info.width x info.height, row-major
    ImageView view() const { return ImageView{values.data(), info.width, info.height, 0}; }
};

struct OpenOptions {
    Limits limits;
    // Called now and then while the index is built: bytes scanned, bytes in
    // all, frames indexed so far. Returning false stops opening (Errc::io
    // "cancelled").
    std::function<bool(std::uint64_t done, std::uint64_t total, std::size_t frames)> progress;
    // Build no index at open; the caller builds it with indexMore().
    bool deferIndex = false;
};

// Bytes the caller reads by offset: an object store, a browser's File, a
// Python file object, a recording still being written.
struct ReadSource {
    // Copies up to `count` bytes at `offset` to `dest` and returns how many,
    // fewer only where the input ends. Called from every thread that uses
    // the recording, possibly at once (serialise inside if the reader cannot
    // do that). An exception thrown here reaches the caller as it is.
    std::function<std::size_t(std::uint64_t offset, void* dest, std::size_t count)> read;
    std::uint64_t size = 0; // bytes now
    // Only for a source that is still being written: indexMore() asks it
    // for the size now, and it sets `more` false once the input is whole.
    // Without it the size is fixed, and reading less is Errc::changed.
    std::function<std::uint64_t(bool& more)> grow;
    std::string name; // path() and the name in error messages
};

class ZIVUDUROD_API Recording {
public:
    // A regular file (anything else is refused before a blocking open).
    static Recording open(const std::string& path, const OpenOptions& options = OpenOptions());
    // A block the caller keeps alive and unchanged while the recording lives.
    static Recording borrow(const void* data, std::size_t size, const OpenOptions& options = OpenOptions());
    // A block the recording keeps.
    static Recording adopt(std::vector<std::uint8_t> bytes, const OpenOptions& options = OpenOptions());
    // The caller's reads. A growing source gets the frames of what is there
    // at open (the last one once the next begins or the input is whole);
    // indexMore() picks up frames that arrived since, and turns true only
    // once the source has stopped growing.
    static Recording fromSource(ReadSource source, const OpenOptions& options = OpenOptions());

    Recording(Recording&&) noexcept;
    Recording& operator=(Recording&&) noexcept;
    ~Recording();

    // Scans up to `maxBytes` more of the input (at least one 1 MiB window);
    // true once the index is whole. One thread at a time; frameCount()
    // counts only frames whose extent is settled.
    bool indexMore(std::uint64_t maxBytes = 64u << 20);
    bool indexComplete() const;

    Kind kind() const;                 // from the content
    const std::string& path() const;   // empty for memory
    std::uint64_t size() const;        // bytes of the input at open (a growing one: as indexed)
    int headerVersion() const;         // of the first frame, 0..255; -1 for none
    std::size_t frameCount() const;    // frames indexed so far
    FrameEntry entry(std::size_t index) const;   // Errc::out_of_range
    const Limits& limits() const;

    // Decodes frame `index` into `out` (room for `capacity` values, rows of
    // width values). Errc::buffer_too_small when it does not fit, nothing
    // written then; Errc::format when the frame does not decode.
    FrameInfo decode(std::size_t index, std::uint16_t* out, std::size_t capacity) const;
    Frame read(std::size_t index) const;
    Metadata metadata(std::size_t index) const;            // reads the header only
    std::vector<std::uint8_t> rawBytes(std::size_t index) const; // the raw frame as stored
    // Fusion: the visible picture as a JPEG file (start-of-image to
    // end-of-image marker, the end marker put back). Errc::no_image otherwise.
    std::vector<std::uint8_t> visible(std::size_t index) const;
    // Fusion: the image block as stored, from its tag through the
    // end-of-image marker. Errc::no_image without one or when it has no end
    // marker; Errc::limit over Limits::maxImageBytes.
    std::vector<std::uint8_t> imageBlock(std::size_t index) const;
    // `size` bytes of the input from `offset` as stored, wherever they lie
    // (between frames, say); Errc::out_of_range past its end.
    std::vector<std::uint8_t> readBytes(std::uint64_t offset, std::size_t size) const;

private:
    struct Impl;
    explicit Recording(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> mImpl;
};

// Indexes a recording handed over in order, in pieces of any size (a
// socket, a browser's stream, a pipe): the same entries as a Recording over
// the same bytes, joins included. It keeps only the bytes a join may still
// decode (about the last frames, at most a few times Limits::maxFrameBytes)
// and the entries.
class ZIVUDUROD_API PushIndexer {
public:
    explicit PushIndexer(const Limits& limits = Limits());
    PushIndexer(PushIndexer&&) noexcept;
    PushIndexer& operator=(PushIndexer&&) noexcept;
    ~PushIndexer();

    // The next `size` bytes; frames they settle are appended to entries().
    void push(const void* data, std::size_t size);
    // The input is whole: settles the last frames. Errc::format "no frame
    // found" without any. push() after it is Errc::invalid_argument.
    void finish();

    const std::vector<FrameEntry>& entries() const;
    bool kindKnown() const;
    Kind kind() const;              // movie until known
    bool finished() const;
    std::uint64_t size() const;     // bytes pushed so far
    std::size_t heldBytes() const;  // bytes kept now for joins

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace zivudurod

#endif
