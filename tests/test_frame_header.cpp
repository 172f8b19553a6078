// Header layouts: signature check, serial data and adjustments per version.
#include <gtest/gtest.h>

#include "decode/krm_parser.h"
#include "frame_fixtures.h"

using fixtures::chars;
using zivwriter::Bytes;
using zivwriter::FrameHeader;

namespace {

struct Parsed {
    std::string out;
    bool hasSerial;
    std::vector<char> serial;
    uint32_t h, v;
    int32_t scale;
    uint32_t width, height;
};

Parsed parse(const Bytes& frame)
{
    testing::internal::CaptureStdout();
    KRMParser p(chars(frame), static_cast<int>(frame.size()));
    Parsed r;
    r.out = testing::internal::GetCapturedStdout();
    r.hasSerial = p.getSerialData() != nullptr;
    if (r.hasSerial)
        r.serial = *p.getSerialData();
    r.h = p.getHorizontalAdjustment();
    r.v = p.getVerticalAdjustment();
    r.scale = p.getLumivexScale();
    r.width = p.getWidth();
    r.height = p.getHeight();
    return r;
}

Bytes frameOf(uint8_t version, Bytes serial = {}, bool fromSerial = true, uint16_t sdLength = 0)
{
    FrameHeader h;
    h.version = version;
    h.serial = std::move(serial);
    h.sdLengthFromSerial = fromSerial;
    h.sdLength = sdLength;
    return zivwriter::buildFrame(h, {});
}

const char kNoSignature[] = "Error: No valid valid VORN signature found in header\n";

} // namespace

TEST(FrameHeader, SignatureAndSize)
{
    Bytes frame = frameOf(6);
    frame.resize(2047);
    Parsed r = parse(frame);
    EXPECT_EQ(r.out, kNoSignature);
    EXPECT_EQ(r.width, 0u);
    EXPECT_EQ(r.height, 0u);
    EXPECT_FALSE(r.hasSerial);
    EXPECT_EQ(r.scale, 100);

    frame = frameOf(6);
    frame[2] = 'X';
    EXPECT_EQ(parse(frame).out, kNoSignature);

    // A valid header and no pixel stream at all.
    r = parse(frameOf(6, {'a', 'b'}));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.width, 4294967295u);
    EXPECT_EQ(r.height, 0u);
    EXPECT_EQ(r.serial, (std::vector<char>{'a', 'b'}));
}

TEST(FrameHeader, SerialDataPerVersion)
{
    struct Case {
        uint8_t version;
        Bytes serial;
        bool fromSerial;
        uint16_t sdLength;
        bool has;
        size_t length;
        size_t fileOffset; // where the serial data starts in the frame
    };
    const Bytes five = {'a', 'b', 'c', 'd', 'e'};
    const Case cases[] = {
        {1, five, true, 0, true, 5, 10},         {2, five, true, 0, true, 5, 10},
        {2, {}, true, 0, true, 8192, 10},        {4, five, true, 0, true, 5, 10},
        {4, {}, true, 0, true, 2036, 10},        {5, five, true, 0, true, 5, 40},
        {5, {}, true, 0, true, 2006, 40},        {6, five, true, 0, true, 5, 68},
        {6, {}, true, 0, true, 1978, 68},        {0, five, true, 0, false, 0, 0},
        {3, five, true, 0, false, 0, 0},         {7, five, true, 0, false, 0, 0},
        {8, five, true, 0, false, 0, 0},         {200, five, true, 0, false, 0, 0},
        {6, five, false, 1990, true, 1990, 68}, // runs past the block into the stream bytes
    };
    for (const Case& c : cases) {
        Bytes frame = frameOf(c.version, c.serial, c.fromSerial, c.sdLength);
        frame.resize(std::max<size_t>(frame.size(), 2100), 0x5A);
        const Parsed r = parse(frame);
        SCOPED_TRACE(testing::Message() << "version " << int(c.version) << " length " << c.length);
        ASSERT_EQ(r.hasSerial, c.has);
        if (!c.has)
            continue;
        ASSERT_EQ(r.serial.size(), c.length);
        EXPECT_TRUE(std::equal(r.serial.begin(), r.serial.end(), chars(frame) + c.fileOffset));
    }
}

TEST(FrameHeader, SerialDataNeverReadsPastTheFrame)
{
    // A version-2 frame shorter than its 8204-byte layout has no serial data.
    Bytes shortFrame = frameOf(2, {'x'});
    shortFrame.resize(8203);
    EXPECT_FALSE(parse(shortFrame).hasSerial);
    shortFrame.resize(8204);
    EXPECT_TRUE(parse(shortFrame).hasSerial);

    // An sdLength reaching past the end takes the bytes up to the end.
    const Bytes frame = frameOf(6, {}, false, 5000);
    ASSERT_EQ(frame.size(), 2048u);
    const Parsed r = parse(frame);
    ASSERT_TRUE(r.hasSerial);
    EXPECT_EQ(r.serial.size(), 2048u - 68);
}

TEST(FrameHeader, AdjustmentsOnlyInVersion6)
{
    FrameHeader h;
    h.horizontalAdjustment = -10;
    h.verticalAdjustment = 7;
    h.scale = 250;
    const Bytes frame6 = zivwriter::buildFrame(h, {});
    EXPECT_EQ(frame6[56], 0xF6);
    EXPECT_EQ(frame6[59], 0xFF);
    Parsed r = parse(frame6);
    EXPECT_EQ(r.h, 4294967286u);
    EXPECT_EQ(r.v, 7u);
    EXPECT_EQ(r.scale, 250);

    for (uint8_t version : {0, 1, 2, 3, 4, 5, 7, 8, 200}) {
        Bytes other = frame6;
        other[4] = version;
        r = parse(other);
        EXPECT_EQ(r.h, 0u) << int(version);
        EXPECT_EQ(r.v, 0u);
        EXPECT_EQ(r.scale, 100);
    }
}

TEST(FrameHeader, EveryVersionDecodesPixelsFromByte2048)
{
    std::vector<uint16_t> image(200 * 3);
    for (size_t k = 0; k < image.size(); ++k)
        image[k] = static_cast<uint16_t>(100 + k % 700);
    for (uint8_t version : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 200}) {
        FrameHeader h;
        h.version = version;
        const Parsed r = parse(zivwriter::buildImageFrame(h, 200, 3, image));
        EXPECT_EQ(r.width, 200u) << int(version);
        EXPECT_EQ(r.height, 3u) << int(version);
    }
}
