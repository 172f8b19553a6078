// zivudurod::Recording: decoding against TauBitmapRaw, header metadata of
// every version, every error with its message, visible pictures, chance
// signatures, progressive indexing and decoding from several threads.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "test_stream_support.h"
#include "zivudurod.hpp"
#include "zivudurod/json.hpp"

using namespace streamtest;
using zivudurod::Errc;
using zivudurod::Error;
using zivudurod::Recording;

namespace {

// Short form of Recording::adopt with default OpenOptions, for tests that build their recording
// bytes in memory.
Recording adopt(const Bytes& b, const zivudurod::OpenOptions& o = {}) { return Recording::adopt(b, o); }

// The error a call throws; fails the test when it throws none.
template <class Fn>
Error errorOf(Fn fn)
{
    // Only zivudurod::Error is caught; any other exception leaves this helper and fails the test
    // on its own.
    try {
        fn();
    } catch (const Error& e) {
        return e;
    }
    // When fn returns normally, the failure is recorded without stopping the test, and a
    // placeholder io error is returned so the caller's checks on it still run (and fail).
    ADD_FAILURE() << "no error thrown";
    return Error(Errc::io, "none");
}

// One test frame's pixel size and the nonstandard flag Recording is expected to report for it.
struct Sized {
    uint32_t width, height;
    bool nonstandard;
};

// Frames of camera and other sizes, each decoded as TauBitmapRaw would.
const Sized kSizes[] = {{160, 128, false}, {336, 256, false}, {181, 7, true}, {200, 5, true}};

// Frames get seeds 1 to 4 in kSizes order, so each has different pixels. The {{1, 2, 3}} argument
// produces the three extra bytes that DecodesEveryFrameAsTauBitmapRawDoes counts as part of frame
// 0's block.
Bytes movieOfSizes(std::vector<Bytes>* frames = nullptr)
{
    std::vector<Bytes> f;
    uint32_t seed = 1;
    for (const Sized& s : kSizes)
        f.push_back(imageFrame(6, s.width, s.height, seed++));
    if (frames)
        *frames = f;
    return zivwriter::buildMovie(f, {}, {{1, 2, 3}}, {});
}

} // namespace

// The same movie is opened three ways (file path, borrowed memory, adopted bytes), and every form
// must give identical entries and pixels.
TEST(Recording, DecodesEveryFrameAsTauBitmapRawDoes)
{
    std::vector<Bytes> frames;
    const Bytes movie = movieOfSizes(&frames);
    TempFile file("sizes.krm", movie);
    // A separate copy for borrow(). It is declared before forms, so it is destroyed after them and
    // stays valid while the borrowed Recording is read.
    Bytes block = movie;
    std::vector<Recording> forms;
    // capture collects stdout and stderr during the three opens, and both must stay empty.
    const Captured printed = capture([&] {
        forms.push_back(Recording::open(file.path()));
        forms.push_back(Recording::borrow(block.data(), block.size()));
        forms.push_back(adopt(movie));
    });
    EXPECT_TRUE(printed.out.empty() && printed.err.empty()) << "the modern API prints nothing";
    for (const Recording& r : forms) {
        ASSERT_EQ(r.kind(), zivudurod::Kind::movie);
        ASSERT_EQ(r.frameCount(), frames.size());
        EXPECT_EQ(r.headerVersion(), 6);
        EXPECT_TRUE(r.indexComplete());
        // Running offset: each entry starts where the previous block ended. Frame 0 is at 0, and
        // frame 1 is at frames[0].size() + 3.
        uint64_t at = 0;
        for (std::size_t k = 0; k < frames.size(); ++k) {
            SCOPED_TRACE(k);
            // The block a stream hands out: up to the next signature.
            const uint64_t size = frames[k].size() + (k == 0 ? 3 : 0);
            EXPECT_EQ(r.entry(k).offset, at);
            EXPECT_EQ(r.entry(k).size, size);
            EXPECT_EQ(r.rawBytes(k), slice(movie, at, size));
            std::unique_ptr<TauBitmapRaw> expected;
            // The reference decoder parses the same byte range. capture swallows whatever it
            // prints.
            capture([&] { expected.reset(new TauBitmapRaw(chars(movie) + at, static_cast<int>(size))); });
            at += size;

            const zivudurod::Frame f = r.read(k);
            ASSERT_EQ(f.info.width, expected->getWidth());
            ASSERT_EQ(f.info.height, expected->getHeight());
            EXPECT_EQ(f.info.min, expected->getMinVal());
            EXPECT_EQ(f.info.max, expected->getMaxVal());
            EXPECT_EQ(f.info.mean, expected->getMeanVal());
            ASSERT_EQ(f.values.size(), expected->getDataRawSize());
            EXPECT_TRUE(std::equal(f.values.begin(), f.values.end(), expected->getDataRaw()));
            // std::max_element returns the first maximum, so ties go to the earliest value. With
            // width 160, index 330 gives hotspot (10, 2).
            const std::size_t hot = static_cast<std::size_t>(
                std::max_element(f.values.begin(), f.values.end()) - f.values.begin());
            EXPECT_EQ(f.info.hotspotX, hot % f.info.width);
            EXPECT_EQ(f.info.hotspotY, hot / f.info.width);
            EXPECT_TRUE(f.info.complete);
            EXPECT_EQ(f.info.nonstandard, kSizes[k].nonstandard);

            // Into caller memory: the same; one value short writes nothing.
            std::vector<uint16_t> out(f.values.size(), 0xABCD);
            // The buffer is pre-filled with 0xABCD, so a value decode failed to write would show
            // up in the comparison.
            const zivudurod::FrameInfo info = r.decode(k, out.data(), out.size());
            EXPECT_EQ(out, f.values);
            EXPECT_EQ(info.hotspotX, f.info.hotspotX);
            // A buffer one value short must raise buffer_too_small carrying the frame index, and
            // every value must still read 0xABCD afterwards.
            std::vector<uint16_t> small(f.values.size() - 1, 0xABCD);
            const Error e = errorOf([&] { r.decode(k, small.data(), small.size()); });
            EXPECT_EQ(e.code(), Errc::buffer_too_small);
            EXPECT_EQ(e.frame(), static_cast<int64_t>(k));
            EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint16_t v) { return v == 0xABCD; }));
        }
    }
}

// Odd line shapes, where values cannot simply go to the caller in stream
// order: each decodes as TauBitmapRaw does, the hotspot is the first maximum
// of the values handed out, and caller memory past the frame stays untouched.
TEST(Recording, OddLineShapesDecodeAsTauBitmapRawDoes)
{
    using zivwriter::Items;
    using zivwriter::StreamItem;
    // Two marker items open a line, then `length` pixels of base + x % 7. The default peakAt of
    // 0xFFFF lies beyond every length used here, so no peak is placed unless one is asked for.
    auto line = [](Items& items, uint32_t length, uint16_t base, uint16_t peakAt = 0xFFFF, uint16_t peak = 0) {
        items.push_back(StreamItem::marker());
        items.push_back(StreamItem::marker());
        for (uint32_t x = 0; x < length; ++x)
            items.push_back(StreamItem::pixel(x == peakAt ? peak : static_cast<uint16_t>(base + x % 7)));
    };
    // `count` whole lines of one length, the y-th with base raised by y, none holding a peak.
    auto lines = [&](Items& items, uint32_t count, uint32_t length, uint16_t base) {
        for (uint32_t y = 0; y < count; ++y)
            line(items, length, static_cast<uint16_t>(base + y));
    };
    // A named pixel stream, turned into a frame in the loop below.
    struct Case {
        const char* name;
        Items items;
    };
    std::vector<Case> cases;
    {
        // The marker after the last line closes it, so every line here is whole.
        Items i; // a short line dropped between whole ones, holding the largest value
        lines(i, 3, 200, 8000);
        line(i, 120, 8000, 50, 9999);
        lines(i, 3, 200, 8100);
        i.push_back(StreamItem::marker());
        cases.push_back({"dropped line", i});
    }
    {
        // The 9999 peak sits at x = 220, beyond the 200 values of a normal line.
        Items i; // a longer line kept: more values than width x height
        lines(i, 2, 200, 8000);
        line(i, 230, 8000, 220, 9999);
        lines(i, 2, 200, 8100);
        i.push_back(StreamItem::marker());
        cases.push_back({"longer line", i});
    }
    {
        // No closing marker follows, so the stream stops inside the 150-value line.
        Items i; // the stream ends inside a line that holds the largest value
        lines(i, 4, 200, 8000);
        line(i, 150, 8000, 20, 9999);
        cases.push_back({"open last line", i});
    }
    {
        // The nine 12000 words exceed the 9999 peak, so whether they are kept decides which value
        // the hotspot lands on.
        Items i; // pixel words between lines, and the maximum first in a line
        lines(i, 2, 180, 8000);
        for (int k = 0; k < 9; ++k)
            i.push_back(StreamItem::pixel(12000));
        line(i, 180, 8000, 0, 9999);
        lines(i, 2, 180, 8100);
        i.push_back(StreamItem::marker());
        cases.push_back({"between lines, first value", i});
    }
    {
        // 127 lines of 160 plus one of 157 make 128 lines. The three markers that follow, taken as
        // values, bring the last line to 157 + 3 = 160.
        Items i; // a camera format whose last line takes markers as values
        lines(i, 127, 160, 8000);
        line(i, 157, 8000, 100, 9999);
        for (int k = 0; k < 3; ++k)
            i.push_back(StreamItem::marker());
        cases.push_back({"last line of 160x128", i});
    }
    // Each case is built with a default header and decoded into a buffer 500 values larger than
    // the reference count. Exactly `count` values must be written, and the rest must be left
    // alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zivwriter::FrameHeader header;
        const Bytes frame = zivwriter::buildFrame(header, zivwriter::encodeStream(c.items));
        std::unique_ptr<TauBitmapRaw> expected;
        capture([&] { expected.reset(new TauBitmapRaw(chars(frame), static_cast<int>(frame.size()))); });
        const std::size_t count = expected->getDataRawSize();
        ASSERT_GT(count, 0u);
        const Recording r = Recording::borrow(frame.data(), frame.size());
        std::vector<uint16_t> out(count + 500, 0xABCD);
        const zivudurod::FrameInfo info = r.decode(0, out.data(), out.size());
        // pixelCount() must match what TauBitmapRaw produced, even where it differs from width x
        // height.
        ASSERT_EQ(info.pixelCount(), count);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count), expected->getDataRaw()));
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(count), out.end(),
                                [](uint16_t v) { return v == 0xABCD; }));
        EXPECT_EQ(info.min, expected->getMinVal());
        EXPECT_EQ(info.max, expected->getMaxVal());
        EXPECT_EQ(info.mean, expected->getMeanVal());
        // The hotspot is taken from the values handed to the caller, not from the stream order.
        const std::size_t hot = static_cast<std::size_t>(
            std::max_element(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count)) - out.begin());
        EXPECT_EQ(info.hotspotX, hot % info.width);
        EXPECT_EQ(info.hotspotY, hot / info.width);
        // read() must return the same values that decode() wrote into caller memory.
        EXPECT_EQ(r.read(0).values, std::vector<uint16_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count)));
    }
}

TEST(Recording, CompleteOnlyForWholeFramesAtTheCameraHeight)
{
    // complete and nonstandard are the flags the decoded frame must report.
    struct Case {
        uint32_t width, height;
        std::size_t cut; // bytes taken off the end
        bool complete, nonstandard;
    } cases[] = {
        {160, 128, 0, true, false},   {160, 127, 0, false, true},  // a camera width one line short
        {160, 128, 200, false, true}, {181, 7, 0, true, true},     // cut inside the last lines
        {181, 7, 150, false, true},    {336, 256, 0, true, false},
    };
    // Each case builds a version 6 frame with seed 9 and then cuts `cut` bytes from its end.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " cut " << c.cut);
        Bytes frame = imageFrame(6, c.width, c.height, 9);
        // Cutting bytes drops the end of the pixel stream, so the last lines come out partial.
        frame.resize(frame.size() - c.cut);
        // Per these cases, a frame is complete only when it is whole, and it is standard only when
        // whole at 160x128 or 336x256. A whole 181x7 frame is complete but nonstandard.
        const zivudurod::Frame f = adopt(frame).read(0);
        EXPECT_EQ(f.info.complete, c.complete);
        EXPECT_EQ(f.info.nonstandard, c.nonstandard);
    }
}

namespace {

// Little endian: 315 (0x013B) stores 0x3B at `at` and 0x01 at `at` + 1.
void put16(Bytes& b, std::size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// The low 16 bits go first, then the high 16 bits, again little endian.
void put32(Bytes& b, std::size_t at, uint32_t v)
{
    put16(b, at, static_cast<uint16_t>(v));
    put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// A frame of `version` with every header field set, at the places of each
// layout.
Bytes frameWithFields(uint8_t version)
{
    // Fields are written straight into the built bytes at fixed offsets. Byte 9 is set for every
    // version, and bytes 10 to 55 only for the later layouts, so each version's parser must ignore
    // what its layout lacks.
    zivwriter::FrameHeader h;
    h.version = version;
    h.timestamp = 1700000001;
    if (version != 1 && version != 2) // their serial length word would decode as a pixel
        h.serial = {'S', 'N', 0xFF, '7'};
    // Three lines of 180 pixels, all 5000, so the image decodes plainly whatever the header holds.
    std::vector<uint16_t> pixels(180 * 3, 5000);
    Bytes f = zivwriter::buildImageFrame(h, 180, 3, pixels);
    f[9] = 3; // camera maker
    if (version == 5 || version == 6) {
        // Stored in tenths, so 315 is expected back as 31.5 degrees.
        put16(f, 10, 315);   // FPA, tenths
        put16(f, 12, 8123);
        // Stored in hundredths, so 2957 is expected back as 29.57 degrees.
        put16(f, 14, 2957);  // housing, hundredths
        put32(f, 16, 4000001);
        put32(f, 20, 4000002);
        // 16 bytes: "PN-336" and ten zero bytes, which the parser must trim.
        std::memcpy(&f[24], "PN-336\0\0\0\0\0\0\0\0\0\0", 16);
    }
    if (version == 6) {
        put32(f, 40, 77);
        // 0xC3 followed by 0x28 is not a valid sequence; the JSON below shows it replaced by
        // U+FFFD followed by '('.
        std::memcpy(&f[44], "DEV\xC3\x28X\0\0\0\0\0\0", 12); // not UTF-8
    }
    return f;
}

} // namespace

// Every version from 0 to 9 and 255 is checked: which optional fields are present, their values,
// and their JSON form.
TEST(Recording, MetadataOfEveryHeaderVersion)
{
    // version: {timestamp set, temperatures set, device set, serial data}
    const char* const none = nullptr;
    // layout covers timestamp and camera maker, camera covers the temperatures, serials and part
    // number, and device covers the device fields. A null serialBase64 means serial data must be
    // absent, and an empty one skips the serial check.
    struct Case {
        uint8_t version;
        bool layout, camera, device;
        const char* serialBase64;
    } cases[] = {{0, false, false, false, none}, {1, true, false, false, ""}, {2, true, false, false, ""},
                 {3, false, false, false, none}, {4, true, false, false, "U07/Nw=="},
                 {5, true, true, false, "U07/Nw=="}, {6, true, true, true, "U07/Nw=="},
                 {7, false, false, false, none}, {8, false, false, false, none},
                 {9, false, false, false, none}, {255, false, false, false, none}};
    // Metadata read through a Recording must match parseMetadata on the raw bytes. The two are
    // compared by their JSON text.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.version));
        const Bytes frame = frameWithFields(c.version);
        const zivudurod::Metadata m = adopt(frame).metadata(0);
        const zivudurod::Metadata direct = zivudurod::parseMetadata(frame.data(), frame.size());
        EXPECT_EQ(zivudurod::metadataJson(m), zivudurod::metadataJson(direct));
        EXPECT_EQ(m.version, c.version);
        EXPECT_EQ(m.timestamp.has_value(), c.layout);
        EXPECT_EQ(m.cameraMaker.has_value(), c.layout);
        if (c.layout) {
            EXPECT_EQ(*m.timestamp, 1700000001u);
            EXPECT_EQ(*m.cameraMaker, 3);
        }
        // ASSERT, not EXPECT, because the lines below dereference the optionals.
        ASSERT_EQ(m.fpaTemperatureC.has_value(), c.camera);
        if (c.camera) {
            EXPECT_DOUBLE_EQ(*m.fpaTemperatureC, 31.5);
            EXPECT_EQ(*m.fpaTemperatureRaw, 8123);
            EXPECT_DOUBLE_EQ(*m.housingTemperatureC, 29.57);
            EXPECT_EQ(*m.cameraSerial, 4000001u);
            EXPECT_EQ(*m.sensorSerial, 4000002u);
            EXPECT_EQ(*m.partNumber, "PN-336");
        }
        // As above: the device fields are dereferenced only once their presence has been asserted.
        ASSERT_EQ(m.deviceId.has_value(), c.device);
        if (c.device) {
            EXPECT_EQ(*m.deviceId, 77u);
            EXPECT_EQ(*m.deviceSerial, "DEV\xC3\x28X");
            EXPECT_EQ(*m.horizontalAdjustment, 0);
            EXPECT_EQ(*m.scale, 100u);
        }
        // "U07/Nw==" is the Base64 form of the four serial bytes 'S', 'N', 0xFF, '7' set in
        // frameWithFields.
        const std::string json = zivudurod::metadataJson(m);
        if (c.serialBase64 == nullptr) {
            EXPECT_FALSE(m.serialData.has_value());
            EXPECT_NE(json.find("\"serial_data\":null"), std::string::npos) << json;
        } else if (*c.serialBase64) {
            EXPECT_NE(json.find(std::string("\"serial_data\":\"") + c.serialBase64 + "\""), std::string::npos) << json;
        }
    }
    // Full JSON for version 6, with fixed key order and the invalid device serial byte turned into
    // U+FFFD.
    EXPECT_EQ(zivudurod::metadataJson(adopt(frameWithFields(6)).metadata(0)),
              "{\"version\":6,\"timestamp\":1700000001,\"camera_maker\":3,\"fpa_temperature_c\":31.5,"
              "\"fpa_temperature_raw\":8123,\"housing_temperature_c\":29.57,\"camera_serial\":4000001,"
              "\"sensor_serial\":4000002,\"part_number\":\"PN-336\",\"device_id\":77,"
              "\"device_serial\":\"DEV\xEF\xBF\xBD(X\",\"horizontal_adjustment\":0,\"vertical_adjustment\":0,"
              "\"scale\":100,\"serial_data\":\"U07/Nw==\"}");
    // Version 3 has no known layout, so every field after the version is null.
    EXPECT_EQ(zivudurod::metadataJson(adopt(frameWithFields(3)).metadata(0)),
              "{\"version\":3,\"timestamp\":null,\"camera_maker\":null,\"fpa_temperature_c\":null,"
              "\"fpa_temperature_raw\":null,\"housing_temperature_c\":null,\"camera_serial\":null,"
              "\"sensor_serial\":null,\"part_number\":null,\"device_id\":null,\"device_serial\":null,"
              "\"horizontal_adjustment\":null,\"vertical_adjustment\":null,\"scale\":null,\"serial_data\":null}");
}

// Frame 0 is the four signature bytes alone. Its version is -1, and headerVersion() follows frame
// 0.
TEST(Recording, FrameEndingAtItsSignatureHasNoVersion)
{
    // "VORN" directly followed by the next frame: the byte after the first
    // signature is the next one's 'V', not a version of the first.
    Bytes recording = {'V', 'O', 'R', 'N'};
    const Bytes frame = imageFrame(6, 160, 4, 3);
    recording.insert(recording.end(), frame.begin(), frame.end());
    const Recording r = adopt(recording);
    ASSERT_EQ(r.frameCount(), 2u);
    EXPECT_EQ(r.entry(0).size, 4u);
    EXPECT_EQ(r.entry(0).version, -1);
    EXPECT_EQ(r.headerVersion(), -1);
    EXPECT_EQ(r.metadata(0).version, -1);
    EXPECT_EQ(r.entry(1).version, 6);
}

TEST(Recording, JsonQuoteGivesValidUtf8)
{
    // Pairs of input and expected quoted output. Each byte that cannot start or continue a valid
    // sequence becomes one U+FFFD: two for the cut three-byte sequence, two for the overlong form,
    // three for the encoded surrogate.
    const std::pair<std::string, std::string> cases[] = {
        {"plain.krm", "\"plain.krm\""},
        {"a\"b\\c\n\t\x01", "\"a\\\"b\\\\c\\n\\t\\u0001\""},
        {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x94\xA5", "\"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x94\xA5\""},
        {"bad\xFF\xFEname", "\"bad\xEF\xBF\xBD\xEF\xBF\xBDname\""},
        {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},                 // truncated sequence
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                        // overlong slash
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},        // surrogate
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zivudurod::jsonQuote(c.first), c.second);
}

// Each failure must carry the right Errc and the exact message. Path-based opens prefix the path,
// and frame errors add the frame number and offset.
TEST(Recording, ErrorsNameWhatWasWrong)
{
    const Bytes movie = movieOfSizes();
    TempFile file("errors.krm", movie);
    // 5000 'x' bytes contain no frame signature.
    TempFile junk("junk.bin", Bytes(5000, 'x'));
    const std::string folder = tempDir();
#ifndef _WIN32 // Windows has no FIFOs in its file system
    // The process id keeps parallel test runs from sharing one FIFO.
    const std::string fifo = tempDir() + "/recording_fifo_" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
#endif

    // Frame 2 (181x7) must exceed 4000 bytes, because reading it is expected to hit this limit.
    zivudurod::OpenOptions tinyFrames;
    tinyFrames.limits.maxFrameBytes = 4000;
    // Frame 3 is 200 pixels wide and so exceeds 190; the message also shows the height limit of
    // 4096.
    zivudurod::OpenOptions narrow;
    narrow.limits.maxWidth = 190;
    // Everything past the 2048-byte raw header becomes 0xFF, so the decoder finds no line.
    Bytes broken = imageFrame(6, 181, 3, 1);
    std::fill(broken.begin() + 2048, broken.end(), 0xFF); // no line ever starts
    // A signature and version 6 in 1000 bytes, less than the 2048-byte raw header.
    Bytes small(1000, 0);
    std::memcpy(small.data(), "VORN\x06", 5);

    struct Case {
        const char* what;
        std::function<void()> call;
        Errc code;
        std::string message;
    } cases[] = {
        {"missing", [] { Recording::open("/nonexistent/x.krm"); }, Errc::not_found, "/nonexistent/x.krm: no such file"},
        {"folder", [&] { Recording::open(folder); }, Errc::not_regular, folder + ": is a folder, not a recording file"},
#ifndef _WIN32
        {"fifo", [&] { Recording::open(fifo); }, Errc::not_regular, fifo + ": is a FIFO, not a regular file"},
#endif
        {"no frame", [&] { Recording::open(junk.path()); }, Errc::format,
         std::string(junk.path()) + ": no frame found (not a thermal recording)"},
        {"empty memory", [] { Recording::borrow(nullptr, 0); }, Errc::format, "no frame found (not a thermal recording)"},
        {"out of range", [&] { Recording::open(file.path()).entry(4); }, Errc::out_of_range,
         std::string(file.path()) + ": frame 4: no frame 4 (4 frames)"},
        {"frame limit", [&] { Recording::open(file.path(), tinyFrames).read(2); }, Errc::limit,
         std::string(file.path()) + ": frame 2 (offset " + std::to_string(adopt(movie).entry(2).offset) +
             "): frame of " + std::to_string(adopt(movie).entry(2).size) + " bytes is larger than the limit of 4000 bytes"},
        {"width limit", [&] { adopt(movie, narrow).read(3); }, Errc::limit,
         "frame 3 (offset " + std::to_string(adopt(movie).entry(3).offset) +
             "): frame of 200 x 5 pixels is larger than the limit of 190 x 4096"},
        {"does not decode", [&] { adopt(broken).read(0); }, Errc::format,
         "frame 0 (offset 0): does not decode: no image lines in the frame"},
        {"short frame", [&] { adopt(small).read(0); }, Errc::format,
         "frame 0 (offset 0): frame of 1000 bytes is shorter than a raw frame header (2048)"},
        {"no picture", [&] { adopt(movie).visible(0); }, Errc::no_image,
         "frame 0: no visible picture: a movie recording, not fusion"},
    };
    // Each call runs on its own thread with a ten-second wait, so a blocking open (a FIFO without
    // a writer blocks on open) fails the test rather than hanging it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing may block, a FIFO least of all.
        auto pending = std::async(std::launch::async, [&] { return errorOf(c.call); });
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const Error e = pending.get();
        EXPECT_EQ(e.code(), c.code);
        // what() must equal the whole message, prefixes included.
        EXPECT_EQ(std::string(e.what()), c.message);
    }
#ifndef _WIN32
    // What is not a regular file carries the errno a caller would expect.
    for (const auto& path : {std::make_pair(folder, EISDIR), std::make_pair(fifo, ESPIPE),
                             std::make_pair(std::string("/dev/null"), ENODEV)})
        EXPECT_EQ(errorOf([&] { Recording::open(path.first); }).sysError(), path.second) << path.first;
    // The FIFO lives outside TempFile, so it is removed here.
    std::remove(fifo.c_str());
#endif
}

// The file is cut to 100 bytes past frame 3's start after indexing. Per the calls below, even
// frame 0, which still lies whole in the file, reports the change.
TEST(Recording, FileThatShrinksWhileOpenIsChanged)
{
    const Bytes movie = movieOfSizes();
    TempFile file("shrinks.krm", movie);
    const Recording r = Recording::open(file.path());
    const uint64_t last = r.entry(3).offset;
    ASSERT_TRUE(resizeFile(file.path(), last + 100));
    for (auto call : {std::function<void()>([&] { r.read(3); }), std::function<void()>([&] { r.read(0); }),
                      std::function<void()>([&] { r.metadata(3); })}) {
        // Each call must report changed with the file path and a frame index of at least 0.
        const Error e = errorOf(call);
        EXPECT_EQ(e.code(), Errc::changed);
        EXPECT_EQ(e.reason(), "changed while being read");
        EXPECT_EQ(e.path(), file.path());
        EXPECT_GE(e.frame(), 0);
    }
}

// Fusion frames pair a raw thermal frame with an image block holding a JPEG, checked here along
// with the bytes stored between blocks.
TEST(Recording, VisiblePicturesOfAFusionRecording)
{
    std::vector<zivwriter::FusionFrame> frames(3);
    for (uint8_t k = 0; k < 3; ++k) {
        frames[k].raw = imageFrame(6, 160, 128, k);
        // FF D8 at offsets 10 and 11 of the image header looks like a JPEG start marker, and the
        // picture search must skip it.
        Bytes fill(2043, 0);
        fill[10] = 0xFF; // a stray start marker in the image header is passed over
        fill[11] = 0xD8;
        frames[k].imageBlock = zivwriter::buildImageBlock(6, fill, zivwriter::tinyJpeg(8, 8, static_cast<uint8_t>(40 * k)));
    }
    Bytes recording = zivwriter::buildFusion(frames);
    // Dropping the final byte removes the last picture's end marker, so frame 2 gets imageComplete
    // false and visible(2) raises no_image.
    recording.resize(recording.size() - 1); // the last picture loses its end marker
    const Recording r = adopt(recording);
    ASSERT_EQ(r.kind(), zivudurod::Kind::fusion);
    ASSERT_EQ(r.frameCount(), 3u);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(r.visible(k), zivwriter::tinyJpeg(8, 8, static_cast<uint8_t>(40 * k)));
        EXPECT_EQ(r.rawBytes(k), frames[k].raw);
        EXPECT_TRUE(r.read(k).info.complete);
    }
    EXPECT_FALSE(r.entry(2).imageComplete);
    EXPECT_EQ(errorOf([&] { r.visible(2); }).code(), Errc::no_image);

    // Image blocks and the bytes between them, as stored.
    Bytes gap(9, 'x');
    const Bytes stored = zivwriter::buildFusion(frames, {}, {gap});
    const Recording s = adopt(stored);
    ASSERT_EQ(s.frameCount(), 3u);
    EXPECT_EQ(s.imageBlock(0), frames[0].imageBlock);
    EXPECT_EQ(s.imageBlock(1), frames[1].imageBlock);
    const std::uint64_t afterFirst = s.entry(0).imageOffset + frames[0].imageBlock.size();
    EXPECT_EQ(s.readBytes(afterFirst, gap.size()), gap);
    EXPECT_EQ(s.entry(1).offset, afterFirst + gap.size());
    // A range that runs past the end is out_of_range, while a zero-length read at the very end
    // gives empty bytes.
    EXPECT_EQ(errorOf([&] { s.readBytes(stored.size() - 2, 3); }).code(), Errc::out_of_range);
    EXPECT_TRUE(s.readBytes(stored.size(), 0).empty());
    // The truncated recording has no image block for frame 2, and index 3 does not exist in either
    // recording.
    EXPECT_EQ(errorOf([&] { r.imageBlock(2); }).code(), Errc::no_image);
    EXPECT_EQ(errorOf([&] { adopt(stored).imageBlock(3); }).code(), Errc::out_of_range);
}

namespace {

// A frame whose pixel stream holds "VORN" by chance: four 8-bit difference
// symbols (+27, +34, +26, +30) starting on a word boundary spell it. A run
// of 5-bit symbols before them moves them onto one.
Bytes frameWithChanceSignature(uint32_t width, uint32_t height)
{
    // Each attempt moves the four steps one pixel right, changing the bit position where their
    // symbols land, until the encoded stream holds "VORN" after the 2048-byte header.
    for (uint32_t lead = 0; lead < 16; ++lead) {
        std::vector<uint16_t> pixels(static_cast<std::size_t>(width) * height, 1000);
        // Middle row, starting at column 1 + lead.
        const std::size_t at = static_cast<std::size_t>(height / 2) * width + 1 + lead;
        // Differences from 1000 and from each other: 27, 34, 26, 30, the four symbols named above.
        const uint16_t steps[] = {1027, 1061, 1087, 1117};
        for (std::size_t k = 0; k < 4; ++k)
            pixels[at + k] = steps[k];
        zivwriter::FrameHeader h;
        zivwriter::EncodeOptions plain;
        plain.avoidSignatures = false; // the writer avoids such bytes unless told not to
        const Bytes f = zivwriter::buildImageFrame(h, width, height, pixels, plain);
        const char sig[] = "VORN";
        // Only the pixel stream is searched, from byte 2048 on.
        if (std::search(f.begin() + 2048, f.end(), sig, sig + 4) != f.end())
            return f;
    }
    ADD_FAILURE() << "no frame with a chance signature";
    return {};
}

} // namespace

// The chance frame is checked alone and in the middle of plain, chance, plain. Recording must keep
// it as one joined frame where KRMStream splits it.
TEST(Recording, ChanceSignaturesAreJoined)
{
    const Bytes chance = frameWithChanceSignature(181, 20);
    const Bytes plain = imageFrame(6, 181, 20, 5);
    for (const Bytes& recording : {chance, zivwriter::buildMovie({plain, chance, plain})}) {
        SCOPED_TRACE(recording.size());
        // Only the single-frame recording is exactly as long as the chance frame.
        const bool single = recording.size() == chance.size();
        std::unique_ptr<KRMStream> stream;
        capture([&] { stream.reset(new KRMStream(chars(recording), intSize(recording), false)); });
        const Recording r = adopt(recording);
        // The stream splits the frame at the chance signature; behind it, it
        // also skips a header's worth of bytes and so misses the next frame.
        EXPECT_EQ(stream->getFrameCounter(), single ? 2u : 3u);
        ASSERT_EQ(r.frameCount(), single ? 1u : 3u);
        EXPECT_EQ(r.kind(), single ? zivudurod::Kind::frame : zivudurod::Kind::movie);
        if (!single) {
            // Frame 2 follows the plain and chance frames, so a split at the chance signature does
            // not shift its offset.
            EXPECT_EQ(r.entry(2).offset, plain.size() + chance.size());
            EXPECT_EQ(r.rawBytes(2), plain);
        }
        const std::size_t k = single ? 0 : 1;
        EXPECT_TRUE(r.entry(k).joined);
        EXPECT_EQ(r.entry(k).size, chance.size());
        EXPECT_EQ(r.rawBytes(k), chance);
        const zivudurod::Frame f = r.read(k);
        EXPECT_TRUE(f.info.complete);
        EXPECT_EQ(f.info.height, 20u);
        // Only the chance frame may be flagged joined.
        for (std::size_t j = 0; j < r.frameCount(); ++j)
            EXPECT_EQ(r.entry(j).joined, j == k);
    }
}

TEST(Recording, DeferredIndexGrowsWhileOthersRead)
{
    // A recording of several MiB, so that the index grows window by window.
    std::vector<Bytes> frames;
    // 40 frames of 336x256 give a recording of several MiB, large enough for the index to grow
    // window by window.
    for (uint32_t k = 0; k < 40; ++k)
        frames.push_back(imageFrame(6, 336, 256, k));
    const Bytes movie = zivwriter::buildMovie(frames);
    TempFile file("deferred.krm", movie);

    std::vector<std::size_t> counts;
    zivudurod::OpenOptions options;
    options.deferIndex = true;
    // Deferred open that the next line replaces. It makes r exist so the progress lambda can
    // capture it by reference.
    Recording r = Recording::open(file.path(), options);
    std::atomic<int> readDuringIndexing(0);
    // Called while indexMore() runs: another thread reads what is settled.
    r = Recording::open(file.path(), [&] {
        zivudurod::OpenOptions o = options;
        // n is the number of settled frames. The callback blocks on the future while another
        // thread reads frame n - 1, and returning true lets indexing go on.
        o.progress = [&](uint64_t done, uint64_t total, std::size_t n) {
            EXPECT_LE(done, total);
            counts.push_back(n);
            if (n > 0) {
                auto f = std::async(std::launch::async, [&] { return r.frameCount() >= n && r.read(n - 1).info.complete; });
                if (f.get())
                    ++readDuringIndexing;
            }
            return true;
        };
        return o;
    }());
    // With deferIndex, open returns before any frame is indexed.
    EXPECT_EQ(r.frameCount(), 0u);
    EXPECT_FALSE(r.indexComplete());

    std::atomic<bool> stop(false);
    std::atomic<int> checks(0);
    // Reads the newest settled frame over and over, racing with indexMore(), until stop is set.
    std::thread reader([&] {
        while (!stop) {
            const std::size_t n = r.frameCount();
            if (n > 0) {
                const zivudurod::Frame f = r.read(n - 1); // the newest settled frame is whole
                EXPECT_TRUE(f.info.complete);
                ++checks;
            }
        }
    });
    // indexMore() returns false while work remains, so this loop drives indexing to its end.
    while (!r.indexMore(1)) {
    }
    stop = true;
    reader.join();
    EXPECT_GT(readDuringIndexing.load(), 2);
    EXPECT_TRUE(r.indexComplete());
    ASSERT_EQ(r.frameCount(), frames.size());
    // Progress counts never go down, and more than three calls show the index grew in steps.
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_GT(counts.size(), 3u);
    // The deferred index must give the same offsets as one built at open.
    const Recording whole = Recording::open(file.path());
    for (std::size_t k = 0; k < frames.size(); ++k)
        EXPECT_EQ(r.entry(k).offset, whole.entry(k).offset);

    // Without deferral, the progress callback runs inside open(), and returning false makes it
    // fail with io and reason "cancelled".
    options.deferIndex = false;
    options.progress = [](uint64_t, uint64_t, std::size_t) { return false; };
    const Error e = errorOf([&] { Recording::open(file.path(), options); });
    EXPECT_EQ(e.code(), Errc::io);
    EXPECT_EQ(e.reason(), "cancelled");
}

// Four threads decode the same frames concurrently and must match a one-thread decode value for
// value.
TEST(Recording, FourThreadsDecodeAsOne)
{
    std::vector<Bytes> frames;
    for (uint32_t k = 0; k < 24; ++k)
        frames.push_back(imageFrame(6, 160, 128, 100 + k));
    TempFile file("threads.krm", zivwriter::buildMovie(frames));
    const Recording r = Recording::open(file.path());
    std::vector<std::vector<uint16_t>> single;
    // Reference values, decoded on this thread before any other thread starts.
    for (std::size_t k = 0; k < r.frameCount(); ++k)
        single.push_back(r.read(k).values);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches(0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread decodes into its own buffer, sized 160 x 128 to match every frame.
            std::vector<uint16_t> out(160 * 128);
            for (int round = 0; round < 3; ++round)
                for (std::size_t k = (t + round) % 4; k < r.frameCount(); ++k) {
                    r.decode(k, out.data(), out.size());
                    // Each round starts at frame (t + round) % 4, so thread 1 starts at frame 1 in
                    // round 0 and at frame 3 in round 2. The threads stay on different frames
                    // while overlapping.
                    if (out != single[k])
                        ++mismatches;
                }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}
