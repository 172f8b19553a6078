// `zivudurod check` and `zivudurod salvage` on recordings made by the writer
// and damaged on purpose: what check reports (text, JSON read back, exit
// status) and what salvage keeps, byte for byte.
#include "tool_harness.h"
#include "krm_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using zivwriter::Bytes;

namespace {

using toolharness::quote;
using toolharness::readBytes;
using toolharness::readText;
using toolharness::Result;
using toolharness::ToolFolder;

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes rawFrame(uint32_t seed, bool plant = false)
{
    std::vector<uint16_t> pixels(160 * 128);
    uint32_t state = seed * 2654435761u + 1;
    for (uint16_t& p : pixels) {
        state = state * 1664525u + 1013904223u;
        p = static_cast<uint16_t>(2000 + (state >> 8) % 12000);
    }
    zivwriter::FrameHeader header;
    header.timestamp = seed;
    zivwriter::EncodeOptions options;
    options.plantSignature = plant;
    return zivwriter::buildImageFrame(header, 160, 128, pixels, options);
}

Bytes imageBlock(const Bytes& jpeg)
{
    return zivwriter::buildImageBlock(6, Bytes(2048 - 5, 0), jpeg);
}

Bytes picture(uint32_t seed)
{
    return zivwriter::tinyJpeg(16, 8, static_cast<uint8_t>(40 * seed + 20));
}

// What a recording is built from: raw frames and (fusion) image blocks.
struct Parts {
    std::vector<Bytes> raw;
    std::vector<Bytes> images; // empty for a movie
};

Parts movieParts(unsigned n)
{
    Parts p;
    for (unsigned k = 0; k < n; ++k)
        p.raw.push_back(rawFrame(k + 1));
    return p;
}

Parts fusionParts(unsigned n)
{
    Parts p = movieParts(n);
    for (unsigned k = 0; k < n; ++k)
        p.images.push_back(imageBlock(picture(k + 1)));
    return p;
}

// Frame k as salvage should write it.
Bytes stored(const Parts& p, std::size_t k)
{
    return p.images.empty() ? p.raw[k] : p.raw[k] + p.images[k];
}

class Check : public ToolFolder {
protected:
    Check() : ToolFolder("check") {}

    Result tool(const std::string& args) { return runShell(quote(ZIVUDUROD_TOOL) + " " + args); }

    void save(const std::string& name, const Bytes& bytes)
    {
        zivwriter::writeFile((work / name).string().c_str(), bytes);
    }

    // check --json read back by Python's json module, one line per fact:
    // "whole B", each finding as "TYPE FRAME OFFSET LENGTH", "joined [..]".
    std::string jsonFacts(const std::string& file)
    {
        const Result r = tool("check --json " + quote(file));
        EXPECT_TRUE(r.status == 0 || r.status == 3) << r.err;
        const fs::path json = mRoot / "check.json";
        std::ofstream(json, std::ios::binary) << r.out;
        const fs::path facts = mRoot / "facts";
        const std::string script =
            "import json,sys; d=json.load(open(sys.argv[1])); "
            "print('whole', d['whole']); "
            "[print(f['type'], f['frame'], f['offset'], f['length']) for f in d['findings']]; "
            "print('joined', d['joined_frames'])";
        const std::string command = "python3 -c " + quote(script) + " " + quote(json.string()) + " >" +
                                    quote(facts.string()) + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << readText(facts) << r.out;
        return readText(facts);
    }
};

struct Case {
    const char* name;
    Bytes recording;
    std::string facts;         // jsonFacts
    Bytes salvaged;            // what salvage writes
};

std::string at(std::size_t offset) { return std::to_string(offset); }

std::size_t sizeOf(const Parts& p, std::size_t frames)
{
    std::size_t n = 0;
    for (std::size_t k = 0; k < frames; ++k)
        n += stored(p, k).size();
    return n;
}

Bytes movie(const Parts& p) { return zivwriter::buildMovie(p.raw); }

Bytes fusion(const Parts& p)
{
    Bytes out;
    for (std::size_t k = 0; k < p.raw.size(); ++k)
        out = out + p.raw[k] + p.images[k];
    return out;
}

std::vector<Case> damagedRecordings()
{
    std::vector<Case> cases;
    const Parts m = movieParts(4);
    const Parts f = fusionParts(4);
    const Bytes wholeMovie = movie(m);
    const Bytes wholeFusion = fusion(f);
    cases.push_back({"whole movie", wholeMovie, "whole True\njoined []\n", wholeMovie});
    cases.push_back({"whole fusion", wholeFusion, "whole True\njoined []\n", wholeFusion});
    {
        Parts planted = movieParts(3);
        planted.raw[1] = rawFrame(2, true);
        const Bytes rec = movie(planted);
        cases.push_back({"chance signature", rec, "whole True\njoined [2]\n", rec});
    }
    {
        Parts bad = m; // frame 2's pixel stream zeroed: markers only, no line
        std::fill(bad.raw[1].begin() + 2048, bad.raw[1].end(), 0);
        cases.push_back({"frame does not decode", movie(bad),
                         "whole False\ndoes_not_decode 2 " + at(m.raw[0].size()) + " None\njoined []\n",
                         stored(m, 0) + stored(m, 2) + stored(m, 3)});
    }
    {
        Bytes cut = wholeMovie;
        cut.resize(cut.size() - 1500);
        cases.push_back({"last frame cut", cut, "whole False\ntruncated 4 " + at(sizeOf(m, 3)) + " None\njoined []\n",
                         stored(m, 0) + stored(m, 1) + stored(m, 2)});
        cut.resize(sizeOf(m, 3) + 100);
        cases.push_back({"last frame cut in its header", cut,
                         "whole False\ntruncated 4 " + at(sizeOf(m, 3)) + " None\njoined []\n",
                         stored(m, 0) + stored(m, 1) + stored(m, 2)});
    }
    cases.push_back({"bytes before the first frame", Bytes(33, 0x5A) + wholeMovie,
                     "whole False\nunexpected_bytes None 0 33\njoined []\n", wholeMovie});
    {
        const Bytes garbage(200, 0x33);
        const Bytes rec = stored(f, 0) + stored(f, 1) + garbage + stored(f, 2) + stored(f, 3);
        cases.push_back({"bytes between fusion frames", rec,
                         "whole False\nunexpected_bytes None " + at(sizeOf(f, 2)) + " 200\njoined []\n",
                         wholeFusion});
    }
    {
        // Frame 2 has no image block: its raw frame runs on into frame 3's.
        const Bytes rec = stored(f, 0) + f.raw[1] + stored(f, 2) + stored(f, 3);
        cases.push_back({"picture missing", rec,
                         "whole False\npicture_missing 2 " + at(sizeOf(f, 1)) + " " + at(f.raw[1].size()) +
                             "\njoined []\n",
                         stored(f, 0) + stored(f, 2) + stored(f, 3)});
    }
    {
        // Frame 2's picture loses its last bytes and end marker: its block
        // runs on over frame 3 to frame 3's end marker.
        Bytes cutPicture = f.images[1];
        cutPicture.resize(cutPicture.size() - 12);
        const Bytes rec = stored(f, 0) + f.raw[1] + cutPicture + stored(f, 2) + stored(f, 3);
        // The block ends at the first end marker behind it, which may lie in
        // frame 3's pixel data: the rest of frame 3 is then stray bytes.
        const std::size_t pictureAt = sizeOf(f, 1) + f.raw[1].size();
        const Bytes endMarker{0xFF, 0xD9};
        const std::size_t blockEnd = static_cast<std::size_t>(
            std::search(rec.begin() + static_cast<std::ptrdiff_t>(pictureAt + 2048), rec.end(), endMarker.begin(),
                        endMarker.end()) - rec.begin()) + 2;
        const std::size_t lastAt = rec.size() - stored(f, 3).size();
        const std::string stray = blockEnd < lastAt ? "unexpected_bytes None " + at(blockEnd) + " " +
                                                          at(lastAt - blockEnd) + "\n"
                                                    : "";
        cases.push_back({"picture cut", rec,
                         "whole False\npicture_cut 2 " + at(pictureAt) + " None\n" + stray + "joined []\n",
                         stored(f, 0) + stored(f, 3)});
    }
    {
        Parts bad = f; // the start-of-frame marker of frame 3's picture made unknown
        Bytes& block = bad.images[2];
        for (std::size_t k = 2048; k + 1 < block.size(); ++k)
            if (block[k] == 0xFF && block[k + 1] == 0xC0) {
                block[k + 1] = 0x77;
                break;
            }
        cases.push_back({"picture corrupted", fusion(bad),
                         "whole False\npicture_damaged 3 " + at(sizeOf(f, 2) + f.raw[2].size()) +
                             " None\njoined []\n",
                         stored(f, 0) + stored(f, 1) + stored(f, 3)});
    }
    {
        Parts bad = f; // a picture of no JPEG at all
        bad.images[0] = imageBlock({'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g', 0xFF, 0xD9});
        cases.push_back({"picture without JPEG data", fusion(bad),
                         "whole False\npicture_missing 1 " + at(f.raw[0].size()) + " None\njoined []\n",
                         stored(f, 1) + stored(f, 2) + stored(f, 3)});
    }
    {
        Bytes rec = wholeFusion;
        rec.resize(rec.size() - 30);
        cases.push_back({"recording ends inside the last picture", rec,
                         "whole False\npicture_cut 4 " + at(sizeOf(f, 3) + f.raw[3].size()) + " None\njoined []\n",
                         stored(f, 0) + stored(f, 1) + stored(f, 2)});
        const Bytes endsInRaw = wholeFusion + Bytes(f.raw[0].begin(), f.raw[0].begin() + 3000);
        cases.push_back({"recording ends before the last picture", endsInRaw,
                         "whole False\npicture_missing None " + at(wholeFusion.size()) + " 3000\njoined []\n",
                         wholeFusion});
    }
    {
        Parts bad = f;
        std::fill(bad.raw[0].begin() + 2048, bad.raw[0].end(), 0);
        cases.push_back({"fusion raw frame does not decode", fusion(bad),
                         "whole False\ndoes_not_decode 1 0 None\njoined []\n",
                         stored(f, 1) + stored(f, 2) + stored(f, 3)});
    }
    return cases;
}

TEST_F(Check, DamageIsReportedAndSalvageKeepsExactlyTheWholeFrames)
{
    for (const Case& c : damagedRecordings()) {
        SCOPED_TRACE(c.name);
        save("rec", c.recording);
        const Result check = tool("check rec");
        const bool whole = c.facts.rfind("whole True", 0) == 0;
        EXPECT_EQ(check.status, whole ? 0 : 3) << check.out << check.err;
        ASSERT_FALSE(check.out.empty());
        // The verdict is the last line and names the file.
        const std::string last = check.out.substr(check.out.rfind('\n', check.out.size() - 2) + 1);
        EXPECT_EQ(last.rfind(whole ? "rec: whole: " : "rec: damaged: ", 0), 0u) << check.out;
        EXPECT_EQ(jsonFacts("rec"), c.facts) << check.out;

        fs::remove(work / "out");
        const Result salvage = tool("salvage rec -o out");
        ASSERT_EQ(salvage.status, 0) << salvage.err;
        EXPECT_TRUE(salvage.out.empty());
        EXPECT_EQ(readBytes(work / "out"), c.salvaged);
        EXPECT_EQ(readBytes(work / "rec"), c.recording) << "the input was modified";
        if (!whole) {
            EXPECT_NE(salvage.err.find("left out"), std::string::npos) << salvage.err;
        }
        const Result again = tool("check out");
        EXPECT_EQ(again.status, 0) << again.out;
    }
}

TEST_F(Check, TextReportNamesFramesOffsetsAndReasons)
{
    const Parts f = fusionParts(3);
    Bytes rec = Bytes(7, 1) + fusion(f);
    rec.resize(rec.size() - 30);
    save("rec.krf", rec);
    const Result r = tool("check rec.krf");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("offset 0: 7 unexpected bytes before the first frame\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frame 3 (picture at offset " + at(7 + sizeOf(f, 2) + f.raw[2].size()) +
                         "): its picture is cut short"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("rec.krf: damaged: fusion recording, 2 of 3 frames whole; 1 picture cut short; "
                         "7 unexpected bytes in 1 place\n"),
              std::string::npos)
        << r.out;
}

TEST_F(Check, ErrorsAndUsage)
{
    save("rec.krm", movie(movieParts(2)));
    save("taken", Bytes(5, 7));
    const struct {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        {"check missing.krm", 1, "missing.krm"},
        {"salvage missing.krm -o out", 1, "missing.krm"},
        {"check", 2, "FILE"},
        {"check rec.krm --nonsense", 2, "--nonsense"},
        {"salvage rec.krm", 2, "--output"},
        {"salvage rec.krm -o taken", 1, "already exists"},
        {"salvage rec.krm -o rec.krm --force", 1, "name of its own"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(readBytes(work / "taken"), Bytes(5, 7));
    EXPECT_EQ(tool("salvage rec.krm -o taken --force").status, 0);
    EXPECT_EQ(readBytes(work / "taken"), readBytes(work / "rec.krm"));

    // Nothing to keep: an error, and no file at all under the name.
    Parts bad = movieParts(1);
    std::fill(bad.raw[0].begin() + 2048, bad.raw[0].end(), 0);
    save("bad.krm", movie(bad));
    const Result r = tool("salvage bad.krm -o none.krm");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nothing to salvage"), std::string::npos) << r.err;
    for (const auto& entry : fs::directory_iterator(work))
        EXPECT_EQ(entry.path().filename().string().find("none"), std::string::npos) << entry.path();
}

} // namespace
