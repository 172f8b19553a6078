// The decoded frame object: construction, copy, assignment, serial data,
// and the round trip of images through the writer and the parser.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "decode/krm_parser.h"
#include "frame_fixtures.h"
#include "zivudurod.h"

using fixtures::chars;
using zivwriter::Bytes;
using zivwriter::FrameHeader;

namespace {

std::vector<uint16_t> randomImage(uint32_t w, uint32_t h, std::mt19937& rng, uint16_t lo = 2, uint16_t hi = 16383)
{
    std::vector<uint16_t> px(static_cast<size_t>(w) * h);
    std::uniform_int_distribution<int> noise(-6, 6), jump(lo, hi);
    uint16_t v = static_cast<uint16_t>(jump(rng));
    for (auto& p : px) {
        // Mostly small steps, now and then a jump, so every symbol size occurs.
        v = (rng() % 16 == 0) ? static_cast<uint16_t>(jump(rng))
                              : static_cast<uint16_t>(std::min<int>(hi, std::max<int>(lo, v + noise(rng))));
        p = v;
    }
    return px;
}

Bytes imageFrame(uint32_t w, uint32_t h, const std::vector<uint16_t>& px, FrameHeader header = {})
{
    return zivwriter::buildImageFrame(header, w, h, px);
}

TauBitmapRaw parseQuietly(const Bytes& frame)
{
    testing::internal::CaptureStdout();
    TauBitmapRaw raw(chars(frame), static_cast<int>(frame.size()));
    testing::internal::GetCapturedStdout();
    return raw;
}

void expectEmpty(TauBitmapRaw& raw)
{
    EXPECT_EQ(raw.getWidth(), 0u);
    EXPECT_EQ(raw.getHeight(), 0u);
    EXPECT_EQ(raw.getMinVal(), 0u);
    EXPECT_EQ(raw.getMaxVal(), 0u);
    EXPECT_EQ(raw.getMeanVal(), 0u);
    EXPECT_EQ(raw.getLumivexScale(), 0);
    EXPECT_EQ(raw.getDataRaw(), nullptr);
    EXPECT_EQ(raw.getDataRawSize(), 0u);
    char buffer[64];
    testing::internal::CaptureStdout();
    EXPECT_EQ(raw.getSerialData(buffer, sizeof buffer), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No info about serial data found\n");
}

} // namespace

TEST(TauBitmapRaw, EmptyFrames)
{
    const Bytes frame = imageFrame(200, 2, std::vector<uint16_t>(400, 500));
    TauBitmapRaw byDefault;
    TauBitmapRaw fromNull(nullptr, 100);
    TauBitmapRaw sizeZero(chars(frame), 0);
    TauBitmapRaw sizeNegative(chars(frame), -5);
    for (TauBitmapRaw* raw : {&byDefault, &fromNull, &sizeZero, &sizeNegative})
        expectEmpty(*raw);
}

TEST(TauBitmapRaw, FrameWithoutSignatureIsZeroByZeroWithAnArray)
{
    Bytes frame = imageFrame(200, 2, std::vector<uint16_t>(400, 500));
    frame[0] = 'X';
    testing::internal::CaptureStdout();
    TauBitmapRaw raw(chars(frame), static_cast<int>(frame.size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: No valid valid VORN signature found in header\n");
    EXPECT_EQ(raw.getWidth(), 0u);
    EXPECT_EQ(raw.getHeight(), 0u);
    EXPECT_NE(raw.getDataRaw(), nullptr);
    EXPECT_EQ(raw.getDataRawSize(), 0u);
    EXPECT_EQ(raw.getMinVal(), 16384u);
    EXPECT_EQ(raw.getLumivexScale(), 100);
}

TEST(TauBitmapRaw, LinesWithoutWidthGiveZeroByZero)
{
    // A first line of 100 values never sets the width; the parser reports
    // 4294967295 x 2. The frame is 0 x 0 and keeps the statistics.
    zivwriter::Items items;
    for (int line = 0; line < 2; ++line) {
        items.push_back(zivwriter::StreamItem::marker());
        items.push_back(zivwriter::StreamItem::marker());
        for (int k = 0; k < 100; ++k)
            items.push_back(zivwriter::StreamItem::pixel(static_cast<uint16_t>(300 + line * 100 + k)));
    }
    items.push_back(zivwriter::StreamItem::marker());
    const Bytes frame = zivwriter::buildFrame(FrameHeader{}, zivwriter::encodeStream(items));
    const KRMParser parser(chars(frame), static_cast<int>(frame.size()));
    ASSERT_EQ(parser.getWidth(), 4294967295u);
    ASSERT_EQ(parser.getHeight(), 2u);

    TauBitmapRaw raw = parseQuietly(frame);
    EXPECT_EQ(raw.getWidth(), 0u);
    EXPECT_EQ(raw.getHeight(), 0u);
    EXPECT_NE(raw.getDataRaw(), nullptr);
    EXPECT_EQ(raw.getDataRawSize(), 0u);
    EXPECT_EQ(raw.getMinVal(), 300u);
    EXPECT_EQ(raw.getMaxVal(), 499u);
    EXPECT_EQ(raw.getMeanVal(), parser.getRawMean());
}

TEST(TauBitmapRaw, RoundTripOfKnownFormats)
{
    std::mt19937 rng(1234);
    const uint32_t formats[][2] = {{160, 128}, {324, 256}, {336, 256}, {640, 512}, {200, 7}, {256, 80}};
    for (const auto& f : formats) {
        for (uint8_t version : {2, 4, 6, 8}) {
            const uint32_t w = f[0], h = f[1];
            const auto image = randomImage(w, h, rng);
            FrameHeader header;
            header.version = version;
            TauBitmapRaw raw = parseQuietly(imageFrame(w, h, image, header));
            const auto expected = zivwriter::readBackImage(w, h, image);
            SCOPED_TRACE(testing::Message() << w << "x" << h << " v" << int(version));
            ASSERT_EQ(raw.getWidth(), w);
            ASSERT_EQ(raw.getHeight(), h);
            ASSERT_EQ(raw.getDataRawSize(), w * h);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), raw.getDataRaw()));
            const auto mm = std::minmax_element(expected.begin(), expected.end());
            EXPECT_EQ(raw.getMinVal(), *mm.first);
            EXPECT_EQ(raw.getMaxVal(), *mm.second);
            uint64_t sum = 0;
            for (uint16_t v : expected)
                sum += v;
            EXPECT_EQ(raw.getMeanVal(), (sum / h) / w);
        }
    }
}

TEST(TauBitmapRaw, SerialDataCopyOut)
{
    FrameHeader header;
    header.serial = Bytes(20, 'S');
    TauBitmapRaw raw = parseQuietly(imageFrame(200, 1, std::vector<uint16_t>(200, 9), header));

    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(raw.getSerialData(buffer, 64), 20u);
    EXPECT_EQ(std::string(buffer, 20), std::string(20, 'S'));
    EXPECT_EQ(std::string(buffer + 20, 44), std::string(44, '#')); // no terminator appended

    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(raw.getSerialData(buffer, 8), 8u);
    EXPECT_EQ(std::string(buffer, 9), "SSSSSSSS#");

    testing::internal::CaptureStdout();
    EXPECT_EQ(raw.getSerialData(buffer, 0), 0u);
    EXPECT_EQ(raw.getSerialData(nullptr, 64), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "No info about serial data found\nNo info about serial data found\n");

    // A zero byte inside: letters, then zeros up to the length.
    header.serial = {'a', 'b', 0, 'c', 'd'};
    TauBitmapRaw withZero = parseQuietly(imageFrame(200, 1, std::vector<uint16_t>(200, 9), header));
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(withZero.getSerialData(buffer, 16), 5u);
    EXPECT_EQ(std::string(buffer, 6), std::string("ab\0\0\0#", 6));
}

TEST(TauBitmapRaw, AssignmentAndCopy)
{
    std::mt19937 rng(5);
    FrameHeader headerA;
    headerA.serial = {'A'};
    headerA.horizontalAdjustment = 3;
    headerA.scale = 111;
    FrameHeader headerB;
    headerB.serial = {'B'};
    headerB.horizontalAdjustment = 4;
    headerB.scale = 222;

    const auto imgA = randomImage(200, 3, rng, 100, 200);
    const auto imgB = randomImage(200, 3, rng, 5000, 6000);
    const auto imgC = randomImage(300, 2, rng, 7000, 7100);
    TauBitmapRaw a = parseQuietly(imageFrame(200, 3, imgA, headerA));
    TauBitmapRaw b = parseQuietly(imageFrame(200, 3, imgB, headerB));
    TauBitmapRaw c = parseQuietly(imageFrame(300, 2, imgC, headerB));

    auto expectPixelsOf = [](TauBitmapRaw& target, TauBitmapRaw& source) {
        EXPECT_EQ(target.getWidth(), source.getWidth());
        EXPECT_EQ(target.getHeight(), source.getHeight());
        EXPECT_EQ(target.getMinVal(), source.getMinVal());
        EXPECT_EQ(target.getMaxVal(), source.getMaxVal());
        ASSERT_EQ(target.getDataRawSize(), source.getDataRawSize());
        EXPECT_TRUE(std::equal(source.getDataRaw(), source.getDataRaw() + source.getDataRawSize(),
                               target.getDataRaw()));
    };
    auto expectOwnExtras = [](TauBitmapRaw& target, unsigned mean, unsigned adj, int scale, char serial) {
        EXPECT_EQ(target.getMeanVal(), mean);
        EXPECT_EQ(target.getHorizontalAdjustment(), adj);
        EXPECT_EQ(target.getLumivexScale(), scale);
        char s[4] = {};
        EXPECT_EQ(target.getSerialData(s, 4), 1u);
        EXPECT_EQ(s[0], serial);
    };

    // Copy construction copies everything, deeply.
    TauBitmapRaw copy(a);
    EXPECT_NE(copy.getDataRaw(), a.getDataRaw());
    expectPixelsOf(copy, a);
    expectOwnExtras(copy, a.getMeanVal(), 3, 111, 'A');

    // Equal dimensions: the target keeps its array.
    const unsigned meanA = copy.getMeanVal();
    unsigned int* before = copy.getDataRaw();
    copy = b;
    EXPECT_EQ(copy.getDataRaw(), before);
    expectPixelsOf(copy, b);
    expectOwnExtras(copy, meanA, 3, 111, 'A');

    // Other dimensions: a new array of the source's size.
    copy = c;
    expectPixelsOf(copy, c);
    expectOwnExtras(copy, meanA, 3, 111, 'A');

    // Self-assignment changes nothing.
    TauBitmapRaw& self = copy;
    copy = self;
    expectPixelsOf(copy, c);

    // An empty frame takes a loaded one; 0 x 0 onto empty allocates nothing.
    TauBitmapRaw empty;
    empty = a;
    expectPixelsOf(empty, a);
    TauBitmapRaw empty2, zero;
    empty2 = zero;
    EXPECT_EQ(empty2.getDataRaw(), nullptr);

    // 512 x 640 onto 640 x 512 compares width and height separately.
    a = c;
    EXPECT_EQ(a.getWidth(), 300u);
}

TEST(TauBitmapRaw, FullFrameSize)
{
    std::mt19937 rng(9);
    TauBitmapRaw raw = parseQuietly(imageFrame(640, 512, randomImage(640, 512, rng)));
    EXPECT_EQ(raw.getDataRawSize(), 327680u);
}
