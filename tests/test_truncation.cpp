// Recordings cut short, as a full card or a power loss leaves them: a movie
// and a fusion recording cut at every byte near each signature, header end,
// image tag and end marker, and at a spread of other offsets. Every cut goes
// through the file form and both memory forms (copied and borrowed): the
// three agree on every count, frame and block, and what survives the cut is
// exactly what the whole recording holds there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "krm_writer.h"
#include "test_stream_support.h"
#include "zivudurod.h"

namespace {

using zivwriter::Bytes;

std::string scratchFile(const char* name)
{
    return streamtest::tempDir() + "/truncation_" + std::to_string(streamtest::processId()) + "_" + name;
}

// The library reports every stream it opens; thousands of streams here.
class Quiet : public ::testing::Test {
protected:
    void SetUp() override
    {
        mOut = std::cout.rdbuf(&mNull);
        mErr = std::cerr.rdbuf(&mNull);
    }
    void TearDown() override
    {
        std::cout.rdbuf(mOut);
        std::cerr.rdbuf(mErr);
        std::cout.flags(std::ios_base::skipws | std::ios_base::dec);
        std::cout.precision(6);
    }

private:
    struct NullBuffer : std::streambuf {
        int overflow(int c) override { return traits_type::not_eof(c); }
    } mNull;
    std::streambuf* mOut = nullptr;
    std::streambuf* mErr = nullptr;
};

std::vector<uint16_t> scene(uint32_t width, uint32_t height, uint16_t base)
{
    std::vector<uint16_t> pixels(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint16_t>(base + (i % width) / 3 + 5 * (i / width) + (i % 7 == 0 ? 40 : 0));
    return pixels;
}

Bytes sampleFrame(uint8_t version, uint32_t height, uint16_t base)
{
    zivwriter::FrameHeader h;
    h.version = version;
    h.timestamp = 1000u + base;
    if (version != 1 && version != 2) {
        const char serial[] = "TAU2 SN 1234 VORN JPEG";
        h.serial.assign(serial, serial + sizeof serial - 1);
        h.horizontalAdjustment = 3;
        h.verticalAdjustment = -5;
    }
    return zivwriter::buildImageFrame(h, 160, height, scene(160, height, base));
}

Bytes prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// Offsets to cut at: every byte within `radius` of each landmark, a spread
// of others, and the very end.
std::vector<size_t> cutsAround(const std::vector<size_t>& landmarks, size_t total, size_t radius, size_t spread)
{
    std::set<size_t> cuts;
    for (size_t mark : landmarks)
        for (size_t c = mark > radius ? mark - radius : 0; c <= mark + radius && c <= total; ++c)
            cuts.insert(c);
    for (size_t c = 0; c <= total; c += spread)
        cuts.insert(c);
    cuts.insert(total);
    return std::vector<size_t>(cuts.begin(), cuts.end());
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    // An empty recording is an empty file.
    if (bytes.empty()) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        return;
    }
    zivwriter::writeFile(path.c_str(), bytes);
}

const char* dataOf(const Bytes& b) { return b.empty() ? nullptr : reinterpret_cast<const char*>(b.data()); }

// Everything a caller can see of a frame; equal frames give equal strings.
std::string describe(const TauBitmapRaw* f)
{
    if (!f)
        return "null";
    std::string s = std::to_string(f->getWidth()) + "x" + std::to_string(f->getHeight()) + " " +
                    std::to_string(f->getMinVal()) + ".." + std::to_string(f->getMaxVal()) + " mean " +
                    std::to_string(f->getMeanVal()) + " adj " + std::to_string(f->getHorizontalAdjustment()) +
                    "," + std::to_string(f->getVerticalAdjustment()) + " scale " +
                    std::to_string(f->getLumivexScale()) + " data " + (f->getDataRaw() ? "set" : "none");
    std::vector<char> serial(64, 0);
    s += " serial " + std::to_string(f->getSerialData(serial.data(), 64)) + ":" + serial.data();
    for (unsigned int i = 0; i < f->getDataRawSize(); ++i)
        s += "," + std::to_string(f->getDataRaw()[i]);
    return s;
}

// Frame n of a stream, or "threw" when the parser refused it.
std::string frameOf(KRMStream& s, unsigned int n)
{
    TauBitmapRaw* f = nullptr;
    std::string d;
    try {
        s.getFrame(&f, n);
        d = describe(f);
    } catch (const std::out_of_range&) {
        d = "threw";
    }
    delete f;
    return d;
}

struct MovieSample {
    Bytes bytes;
    std::vector<size_t> offsets; // each frame's signature
    std::vector<TauBitmapRaw> frames;
};

MovieSample movieSample(uint8_t version)
{
    MovieSample m;
    std::vector<Bytes> frames = {sampleFrame(version, 6, 6000), sampleFrame(version, 4, 9000),
                                 sampleFrame(version, 5, 3000)};
    const Bytes junk = {'x', 'V', 'O', 'R', 0, 'y'};
    m.bytes = zivwriter::buildMovie(frames, {}, {junk}, {});
    size_t at = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        m.offsets.push_back(at);
        at += frames[k].size() + (k == 0 ? junk.size() : 0);
    }
    // A frame's block runs up to the next signature (junk included) or the end.
    for (size_t k = 0; k < frames.size(); ++k) {
        const size_t end = k + 1 < frames.size() ? m.offsets[k + 1] : m.bytes.size();
        m.frames.emplace_back(reinterpret_cast<const char*>(m.bytes.data() + m.offsets[k]),
                              static_cast<int>(end - m.offsets[k]));
    }
    return m;
}

class MovieTruncation : public Quiet, public ::testing::WithParamInterface<int> {};

TEST_P(MovieTruncation, EveryCutAgreesAcrossFormsAndKeepsWhatPrecedesIt)
{
    const MovieSample m = movieSample(static_cast<uint8_t>(GetParam()));
    const int headerBytes = GetParam() == 1 || GetParam() == 2 ? 8204 : 2048;
    std::vector<size_t> landmarks;
    for (size_t o : m.offsets) {
        landmarks.push_back(o + 2);                   // the signature and version byte
        landmarks.push_back(o + 2048);                // where the pixel stream starts
        landmarks.push_back(o + headerBytes);         // where the scan resumes
    }
    const std::string path = scratchFile("movie.krm");

    for (size_t cut : cutsAround(landmarks, m.bytes.size(), 4, 331)) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(m.bytes.size()));
        const Bytes part = prefix(m.bytes, cut);
        writeFile(path, part);
        KRMStream fromFile(path.c_str());
        KRMStream copied(dataOf(part), static_cast<int>(part.size()), true);
        std::unique_ptr<Bytes> block(new Bytes(part));
        KRMStream borrowed(dataOf(*block), static_cast<int>(block->size()), false);

        // A frame counts once its signature and version byte are there.
        const unsigned int expected = static_cast<unsigned int>(
            std::count_if(m.offsets.begin(), m.offsets.end(), [cut](size_t o) { return o + 5 <= cut; }));
        ASSERT_EQ(copied.getFrameCounter(), expected);
        ASSERT_EQ(borrowed.getFrameCounter(), expected);
        ASSERT_EQ(fromFile.getFrameCounter(), expected);

        for (unsigned int n = 0; n <= expected + 1; ++n) {
            const std::string a = frameOf(copied, n);
            ASSERT_TRUE(frameOf(borrowed, n) == a) << "frame " << n << " differs in the borrowed form";
            ASSERT_TRUE(frameOf(fromFile, n) == a) << "frame " << n << " differs in the file form";
            if (n == 0 || n > expected) {
                EXPECT_EQ(a, "null");
                continue;
            }
            // Whole: the next frame is counted, or the recording is complete.
            if (n < expected || cut == m.bytes.size()) {
                EXPECT_TRUE(a == describe(&m.frames[n - 1])) << "frame " << n;
                continue;
            }
            // A frame cut short, or followed by the first bytes of the next
            // one, keeps a prefix of its lines, never more.
            TauBitmapRaw* f = nullptr;
            copied.getFrame(&f, n);
            std::unique_ptr<TauBitmapRaw> own(f);
            const TauBitmapRaw& whole = m.frames[n - 1];
            ASSERT_LE(f->getHeight(), whole.getHeight()) << "frame " << n;
            if (f->getHeight() > 0) {
                ASSERT_EQ(f->getWidth(), whole.getWidth());
                EXPECT_TRUE(std::equal(f->getDataRaw(), f->getDataRaw() + f->getDataRawSize(), whole.getDataRaw()));
            }
        }
    }
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Versions, MovieTruncation, ::testing::Values(6, 2));

struct FusionSample {
    Bytes bytes;
    std::vector<size_t> raw, tag, end; // offsets of signatures, image tags, 0xFF of each end marker
    std::vector<Bytes> rawBlocks, imageBlocks;
};

FusionSample fusionSample()
{
    FusionSample s;
    std::vector<zivwriter::FusionFrame> frames;
    for (int k = 0; k < 3; ++k) {
        zivwriter::FusionFrame f;
        f.raw = sampleFrame(6, static_cast<uint32_t>(3 + k), static_cast<uint16_t>(4000 + 1000 * k));
        // An image header is as long as a raw header; this one holds an end
        // marker, which the header skip passes over.
        Bytes fill(2048 - 5, 0);
        fill[7] = 0xFF;
        fill[8] = 0xD9;
        f.imageBlock = zivwriter::buildImageBlock(6, fill, zivwriter::tinyJpeg(8, 8, static_cast<uint8_t>(50 * k)));
        frames.push_back(f);
    }
    const Bytes gap = {'J', 'P', 'E', 'G', 6, 0xFF};
    s.bytes = zivwriter::buildFusion(frames, {}, {gap}, {});
    size_t at = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        s.raw.push_back(at);
        s.tag.push_back(at + frames[k].raw.size());
        s.end.push_back(s.tag.back() + frames[k].imageBlock.size() - 2);
        s.rawBlocks.push_back(frames[k].raw);
        s.imageBlocks.push_back(prefix(frames[k].imageBlock, frames[k].imageBlock.size() - 2));
        at += frames[k].raw.size() + frames[k].imageBlock.size() + (k == 0 ? gap.size() : 0);
    }
    return s;
}

// A frame's raw block or image block; empty for 0 or -1.
Bytes blockOf(KRFStream& s, bool raw, int n, int capacity)
{
    Bytes out(static_cast<size_t>(capacity) + 1);
    char* dest = reinterpret_cast<char*>(out.data());
    const int r = raw ? s.getKRMDataOfKRFFrame(dest, capacity, n) : s.getJpegDataOfKRFFrame(dest, capacity, n);
    EXPECT_GE(r, 0);
    out.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return out;
}

class FusionTruncation : public Quiet {};

TEST_F(FusionTruncation, EveryCutAgreesAcrossFormsAndKeepsWholeBlocks)
{
    const FusionSample s = fusionSample();
    // Sanity of the sample: the whole recording reads back block for block.
    KRFStream whole(reinterpret_cast<const char*>(s.bytes.data()), static_cast<int>(s.bytes.size()), false);
    ASSERT_EQ(whole.getFrameCounter(), 3u);
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(blockOf(whole, true, n, static_cast<int>(s.bytes.size())) == s.rawBlocks[n - 1]) << n;
        ASSERT_TRUE(blockOf(whole, false, n, static_cast<int>(s.bytes.size())) == s.imageBlocks[n - 1]) << n;
    }

    std::vector<size_t> landmarks;
    for (size_t k = 0; k < s.raw.size(); ++k) {
        landmarks.push_back(s.raw[k] + 2);
        landmarks.push_back(s.raw[k] + 2048);
        landmarks.push_back(s.tag[k] + 2);
        landmarks.push_back(s.tag[k] + 2048); // the image header ends
        landmarks.push_back(s.end[k] + 1);
    }
    const std::string path = scratchFile("fusion.krf");

    for (size_t cut : cutsAround(landmarks, s.bytes.size(), 4, 151)) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(s.bytes.size()));
        const Bytes part = prefix(s.bytes, cut);
        writeFile(path, part);
        KRFStream fromFile(path.c_str());
        KRFStream copied(dataOf(part), static_cast<int>(part.size()), true);
        std::unique_ptr<Bytes> block(new Bytes(part));
        KRFStream borrowed(dataOf(*block), static_cast<int>(block->size()), false);

        // A frame counts once its image tag and version byte are there.
        const unsigned int expected = static_cast<unsigned int>(
            std::count_if(s.tag.begin(), s.tag.end(), [cut](size_t t) { return t + 5 <= cut; }));
        ASSERT_EQ(copied.getFrameCounter(), expected);
        ASSERT_EQ(borrowed.getFrameCounter(), expected);
        ASSERT_EQ(fromFile.getFrameCounter(), expected);

        const int capacity = static_cast<int>(s.bytes.size());
        for (int n = 0; n <= static_cast<int>(expected) + 1; ++n) {
            for (bool raw : {true, false}) {
                const Bytes a = blockOf(copied, raw, n, capacity);
                ASSERT_TRUE(blockOf(borrowed, raw, n, capacity) == a) << "frame " << n << (raw ? " raw" : " image");
                ASSERT_TRUE(blockOf(fromFile, raw, n, capacity) == a) << "frame " << n << (raw ? " raw" : " image");
                if (n == 0 || n > static_cast<int>(expected)) {
                    EXPECT_TRUE(a.empty());
                } else if (raw) {
                    EXPECT_TRUE(a == s.rawBlocks[static_cast<size_t>(n) - 1]) << "frame " << n;
                } else {
                    // The image block is there once its end marker is.
                    const bool closed = s.end[static_cast<size_t>(n) - 1] + 2 <= cut;
                    EXPECT_TRUE(a == (closed ? s.imageBlocks[static_cast<size_t>(n) - 1] : Bytes())) << "frame " << n;
                }
            }
        }
        // The raw block of every counted frame still parses as it did whole.
        for (unsigned int n = 1; n <= expected; ++n) {
            const Bytes rawBlock = blockOf(copied, true, static_cast<int>(n), capacity);
            const TauBitmapRaw f(reinterpret_cast<const char*>(rawBlock.data()), static_cast<int>(rawBlock.size()));
            const TauBitmapRaw w(reinterpret_cast<const char*>(s.rawBlocks[n - 1].data()),
                                 static_cast<int>(s.rawBlocks[n - 1].size()));
            EXPECT_TRUE(describe(&f) == describe(&w)) << "frame " << n;
        }
    }
    std::remove(path.c_str());
}

} // namespace
