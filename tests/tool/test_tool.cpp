// The zivudurod tool run as a user runs it: a separate process with
// arguments, files and exit status, on recordings made by the writer. What it
// reports and writes is checked against the library's own objects.
#include "decode/krm_parser.h"
#include "krm_writer.h"
#include "zivudurod.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using zivwriter::Bytes;

namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes readBytes(const fs::path& path)
{
    const std::string text = readText(path);
    return Bytes(text.begin(), text.end());
}

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A deterministic image of raw values, spread over much of the 14-bit range.
std::vector<uint16_t> noisyImage(uint32_t width, uint32_t height, uint32_t seed)
{
    std::vector<uint16_t> pixels(static_cast<size_t>(width) * height);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < pixels.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        pixels[i] = static_cast<uint16_t>(2000 + (state >> 8) % 12000);
    }
    return pixels;
}

Bytes frameBytes(uint32_t width, uint32_t height, uint32_t seed)
{
    zivwriter::FrameHeader header;
    header.timestamp = seed;
    return zivwriter::buildImageFrame(header, width, height, noisyImage(width, height, seed));
}

zivwriter::FusionFrame fusionFrame(uint32_t seed)
{
    return {frameBytes(160, 128, seed),
            zivwriter::buildImageBlock(6, Bytes(2048 - 5, 0), zivwriter::tinyJpeg(16, 8, static_cast<uint8_t>(30 * seed)))};
}

// A decoded PNG: the header fields that matter and the samples as stored.
struct Png {
    uint32_t width = 0;
    uint32_t height = 0;
    int colorType = -1;
    int bitDepth = 0;
    std::vector<unsigned char> pixels; // 16-bit samples in host order
};

Png readPng(const fs::path& path)
{
    const Bytes file = readBytes(path);
    Png png;
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    struct spng_ihdr ihdr;
    size_t size = 0;
    if (!ctx || spng_set_png_buffer(ctx.get(), file.data(), file.size()) || spng_get_ihdr(ctx.get(), &ihdr) ||
        spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size)) {
        ADD_FAILURE() << path << " does not decode as PNG";
        return png;
    }
    png.width = ihdr.width;
    png.height = ihdr.height;
    png.colorType = ihdr.color_type;
    png.bitDepth = ihdr.bit_depth;
    png.pixels.resize(size);
    EXPECT_EQ(spng_decode_image(ctx.get(), png.pixels.data(), size, SPNG_FMT_PNG, 0), 0) << path;
    return png;
}

// The library's view of a movie, read the way a caller reads it.
std::vector<std::unique_ptr<TauBitmapRaw>> libraryFrames(const Bytes& recording)
{
    std::vector<std::unique_ptr<TauBitmapRaw>> frames;
    KRMStream stream(reinterpret_cast<const char*>(recording.data()), static_cast<int>(recording.size()), true);
    for (unsigned int n = 1; n <= stream.getFrameCounter(); ++n) {
        TauBitmapRaw* frame = nullptr;
        stream.getFrame(&frame, n);
        frames.emplace_back(frame);
    }
    return frames;
}

std::vector<std::vector<std::string>> parseCsv(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            fields.push_back(cell);
        if (!line.empty() && line.back() == ',')
            fields.push_back("");
        rows.push_back(fields);
    }
    return rows;
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("ZIVUDUROD_TEST_TMP");
        fs::path root = base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        std::string pattern = (root / "tool-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        mRoot = pattern;
        work = mRoot / "work";
        fs::create_directory(work);
        // The library prints while the reference streams are built.
        mSavedCout = std::cout.rdbuf(mSink.rdbuf());
    }

    void TearDown() override
    {
        std::cout.rdbuf(mSavedCout);
        std::error_code ignored;
        fs::permissions(mRoot, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(mRoot, ignored);
    }

    // Runs the tool in the work folder; standard output and error are kept
    // outside it so that they never show up among the files it writes.
    Result tool(const std::string& args)
    {
        const fs::path out = mRoot / "stdout", err = mRoot / "stderr";
        const std::string command = "cd " + quote(work.string()) + " && " + quote(ZIVUDUROD_TOOL) + " " + args +
                                    " </dev/null >" + quote(out.string()) + " 2>" + quote(err.string());
        const int raw = std::system(command.c_str());
        Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = readText(out);
        r.err = readText(err);
        return r;
    }

    fs::path save(const std::string& name, const Bytes& bytes)
    {
        zivwriter::writeFile((work / name).string().c_str(), bytes);
        return work / name;
    }

    // Names of the files in a folder of the work folder, sorted.
    std::vector<std::string> listing(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work / folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path work;

private:
    fs::path mRoot;
    std::ostringstream mSink;
    std::streambuf* mSavedCout = nullptr;
};

// ---------------------------------------------------------------------------
// info

TEST_F(Tool, InfoFiguresAreTheLibrarys)
{
    const std::vector<Bytes> frames = {frameBytes(160, 128, 1), frameBytes(336, 256, 2), frameBytes(160, 128, 3)};
    const Bytes movie = zivwriter::buildMovie(frames);
    save("movie.krm", movie);

    const Result r = tool("info movie.krm --frames --csv");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = parseCsv(r.out);
    ASSERT_EQ(rows.size(), 4u) << r.out;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"frame", "offset", "size", "width", "height", "min", "max", "mean",
                                                 "hotspot_x", "hotspot_y"}));

    const auto library = libraryFrames(movie);
    ASSERT_EQ(library.size(), 3u);
    uint64_t offset = 0;
    for (size_t k = 0; k < 3; ++k) {
        const TauBitmapRaw& f = *library[k];
        KRMParser parser(reinterpret_cast<const char*>(frames[k].data()), static_cast<int>(frames[k].size()));
        const std::vector<std::string> expected = {
            std::to_string(k + 1),          std::to_string(offset),           std::to_string(frames[k].size()),
            std::to_string(f.getWidth()),   std::to_string(f.getHeight()),    std::to_string(f.getMinVal()),
            std::to_string(f.getMaxVal()),  std::to_string(f.getMeanVal()),   std::to_string(parser.getRawHotspotX()),
            std::to_string(parser.getRawHotspotY())};
        EXPECT_EQ(rows[k + 1], expected) << "frame " << k + 1;
        offset += frames[k].size();
    }
    EXPECT_EQ(rows[2][3] + "x" + rows[2][4], "336x256");
}

TEST_F(Tool, InfoTellsTheKindFromTheContent)
{
    // The names lie on purpose: only the bytes count.
    save("one.krf", frameBytes(160, 128, 1));
    save("movie.jpg", zivwriter::buildMovie({frameBytes(160, 128, 1), frameBytes(160, 128, 2)}));
    const Bytes fusion = zivwriter::buildFusion({fusionFrame(1), fusionFrame(2), fusionFrame(3)});
    save("fusion.krm", fusion);
    // A raw frame that does not start the file is a movie of one frame.
    save("late.krm", zivwriter::buildMovie({frameBytes(160, 128, 1)}, Bytes(7, 0)));

    const struct {
        const char* file;
        const char* kind;
        unsigned int frames;
    } cases[] = {{"one.krf", "frame", 1}, {"movie.jpg", "movie", 2}, {"fusion.krm", "fusion", 3}, {"late.krm", "movie", 1}};
    for (const auto& c : cases) {
        const Result r = tool(std::string("info --csv ") + c.file);
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        const auto rows = parseCsv(r.out);
        ASSERT_EQ(rows.size(), 2u) << r.out;
        EXPECT_EQ(rows[1], (std::vector<std::string>{c.file, c.kind, "6", std::to_string(c.frames), "160", "128"}));
    }

    KRFStream library(reinterpret_cast<const char*>(fusion.data()), static_cast<int>(fusion.size()), true);
    const Result text = tool("info fusion.krm");
    EXPECT_NE(text.out.find("fusion recording"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("frames          " + std::to_string(library.getFrameCounter()) + "\n"), std::string::npos);
}

TEST_F(Tool, InfoPlacesFusionImagesAndReportsJson)
{
    const std::vector<zivwriter::FusionFrame> frames = {fusionFrame(1), fusionFrame(2)};
    save("rec.krf", zivwriter::buildFusion(frames, Bytes(3, 0)));

    const Result csv = tool("info rec.krf --frames --csv");
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto rows = parseCsv(csv.out);
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows[0].size(), 12u);
    EXPECT_EQ(rows[0][10] + "," + rows[0][11], "image_offset,image_size");
    uint64_t at = 3;
    for (size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(rows[k + 1][1], std::to_string(at));
        EXPECT_EQ(rows[k + 1][2], std::to_string(frames[k].raw.size()));
        at += frames[k].raw.size();
        EXPECT_EQ(rows[k + 1][10], std::to_string(at));
        // The image block ends before its end-of-image marker.
        EXPECT_EQ(rows[k + 1][11], std::to_string(frames[k].imageBlock.size() - 2));
        at += frames[k].imageBlock.size();
    }

    const Result json = tool("info rec.krf --frames --json");
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_FALSE(json.out.empty());
    EXPECT_EQ(json.out.front(), '{');
    EXPECT_EQ(json.out.substr(json.out.size() - 2), "}\n");
    EXPECT_NE(json.out.find("\"kind\": \"fusion\""), std::string::npos);
    EXPECT_NE(json.out.find("\"frame_count\": 2,"), std::string::npos);
    EXPECT_NE(json.out.find("{\"number\": 2, \"offset\": " + rows[2][1] + ", \"size\": " + rows[2][2]),
              std::string::npos)
        << json.out;
}

// Values wider than their column keep a space in front: every row splits
// into as many fields as the header. Frame 2 (a header and one byte) reads
// as 4294967295x0 pixels with a minimum of 16384.
TEST_F(Tool, TableColumnsNeverRunTogether)
{
    const Bytes wide = zivwriter::buildMovie({frameBytes(160, 128, 1), zivwriter::buildFrame({}, {0x00})});
    save("rec.krm", wide);
    save("rec.krf", zivwriter::buildFusion({{frameBytes(160, 128, 1), fusionFrame(2).imageBlock},
                                             {zivwriter::buildFrame({}, {0x00}), fusionFrame(3).imageBlock}}));
    const auto fieldCount = [](const std::string& line) {
        std::istringstream cells(line);
        return std::distance(std::istream_iterator<std::string>(cells), std::istream_iterator<std::string>());
    };
    for (const std::string file : {"rec.krm", "rec.krf"}) {
        const Result r = tool("info --frames " + file);
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.out.substr(r.out.find("\n\n") + 2));
        std::string line;
        std::getline(lines, line);
        const auto fields = fieldCount(line) - (file == "rec.krf" ? 2 : 0); // "image at", "image bytes"
        while (std::getline(lines, line))
            EXPECT_EQ(fieldCount(line), fields) << file << ": " << line;
        EXPECT_NE(r.out.find(" 4294967295x0  16384 "), std::string::npos) << r.out;
    }
}

// JSON output is valid UTF-8 whatever bytes a file name holds: valid
// sequences stay, each byte that starts none becomes U+FFFD.
TEST_F(Tool, JsonIsValidUtf8ForAnyFileName)
{
    const Bytes movie = zivwriter::buildMovie({frameBytes(160, 128, 1)});
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string name;
        std::string json;
    } cases[] = {
        {"caf\xC3\xA9.krm", "caf\xC3\xA9.krm"},
        {"\xF0\x9F\x94\xA5.krm", "\xF0\x9F\x94\xA5.krm"},
        {"latin1-\xE9t\xE9.krm", "latin1-" + fffd + "t" + fffd + ".krm"},
        {"cut-\xE2\x82.krm", "cut-" + fffd + fffd + ".krm"},
        {"overlong-\xC0\xAF.krm", "overlong-" + fffd + fffd + ".krm"},
        {"surrogate-\xED\xA0\x80.krm", "surrogate-" + fffd + fffd + fffd + ".krm"},
        {"past-\xF4\x90\x80\x80.krm", "past-" + fffd + fffd + fffd + fffd + ".krm"},
        {"\xFF\\\"q\".krm", fffd + "\\\\\\\"q\\\".krm"},
    };
    for (const auto& c : cases) {
        save(c.name, movie);
        const Result r = tool("info --json " + quote(c.name));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\"file\": \"" + c.json + "\","), std::string::npos) << r.out;
    }
}

// The library's own lines never reach standard output; --verbose shows them
// on standard error. Without a terminal there is no progress bar.
TEST_F(Tool, StandardOutputCarriesOnlyResults)
{
    save("rec.krm", zivwriter::buildMovie({frameBytes(160, 128, 1), frameBytes(160, 128, 2)}));

    const Result quiet = tool("info rec.krm --json --frames");
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out.find("Header version"), std::string::npos);
    EXPECT_EQ(quiet.err, "");

    const Result verbose = tool("info rec.krm --json --frames --verbose");
    ASSERT_EQ(verbose.status, 0);
    EXPECT_EQ(verbose.out, quiet.out);
    EXPECT_NE(verbose.err.find("Header version: 6 with 2048 bytes per header"), std::string::npos) << verbose.err;

    const Result exported = tool("export rec.krm -o out");
    ASSERT_EQ(exported.status, 0);
    EXPECT_EQ(exported.out, "");
    EXPECT_EQ(exported.err.find('\r'), std::string::npos) << "progress bar without a terminal";
}

// ---------------------------------------------------------------------------
// export

TEST_F(Tool, ExportedPicturesAreTheRenderersBuffers)
{
    const Bytes movie = zivwriter::buildMovie({frameBytes(160, 128, 4), frameBytes(336, 256, 5)});
    save("rec.krm", movie);
    const auto library = libraryFrames(movie);
    ASSERT_EQ(library.size(), 2u);

    // What each renderer gives for frame k, in PNG sample order.
    using Expect = std::vector<unsigned char> (*)(TauBitmapRaw*);
    const struct {
        const char* args;
        int colorType;
        Expect expect;
    } cases[] = {
        {"--palette gray", SPNG_COLOR_TYPE_GRAYSCALE,
         [](TauBitmapRaw* f) {
             TauBitmapGrayScale r(f);
             return std::vector<unsigned char>(r.getDataGrayScale(), r.getDataGrayScale() + r.getDataGrayScaleSize());
         }},
        {"--palette rgb", SPNG_COLOR_TYPE_TRUECOLOR,
         [](TauBitmapRaw* f) {
             TauBitmapRGB r(f);
             return std::vector<unsigned char>(r.getDataRGB(), r.getDataRGB() + r.getDataRGBSize());
         }},
        {"--palette fusion", SPNG_COLOR_TYPE_TRUECOLOR,
         [](TauBitmapRaw* f) {
             TauBitmapRGBFusion r(f);
             return std::vector<unsigned char>(r.getDataRGB(), r.getDataRGB() + r.getDataRGBSize());
         }},
        {"--palette rainbow", SPNG_COLOR_TYPE_TRUECOLOR,
         [](TauBitmapRaw* f) {
             TauBitmapRGBRainbow r(f);
             return std::vector<unsigned char>(r.getDataRGB(), r.getDataRGB() + r.getDataRGBSize());
         }},
        {"--palette fusion --alpha 128", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA,
         [](TauBitmapRaw* f) {
             TauBitmapARGBFusion r(f, 128);
             std::vector<unsigned char> rgba(r.getDataARGBSize());
             for (size_t i = 0; i < rgba.size(); i += 4) // A, R, G, B -> R, G, B, A
                 for (size_t c = 0; c < 4; ++c)
                     rgba[i + c] = r.getDataARGB()[i + (c + 1) % 4];
             return rgba;
         }},
        {"--palette rainbow --alpha 7", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA,
         [](TauBitmapRaw* f) {
             TauBitmapARGBRainbow r(f, 7);
             std::vector<unsigned char> rgba(r.getDataARGBSize());
             for (size_t i = 0; i < rgba.size(); i += 4)
                 for (size_t c = 0; c < 4; ++c)
                     rgba[i + c] = r.getDataARGB()[i + (c + 1) % 4];
             return rgba;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = tool(std::string("export rec.krm -o out --force ") + c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (size_t k = 0; k < library.size(); ++k) {
            const Png png = readPng(work / "out" / ("rec-000" + std::to_string(k + 1) + ".png"));
            EXPECT_EQ(png.width, library[k]->getWidth());
            EXPECT_EQ(png.height, library[k]->getHeight());
            EXPECT_EQ(png.colorType, c.colorType);
            EXPECT_EQ(png.bitDepth, 8);
            EXPECT_TRUE(png.pixels == c.expect(library[k].get())) << "frame " << k + 1;
        }
    }
}

TEST_F(Tool, Raw16KeepsTheRawValuesOfAnySize)
{
    // 200 x 100 is no size the renderers support; raw values need none.
    const Bytes movie = zivwriter::buildMovie({frameBytes(160, 128, 6), frameBytes(200, 100, 7)});
    save("rec.krm", movie);
    const auto library = libraryFrames(movie);

    const Result r = tool("export rec.krm -o out --raw16");
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t k = 0; k < library.size(); ++k) {
        const Png png = readPng(work / "out" / ("rec-000" + std::to_string(k + 1) + ".png"));
        EXPECT_EQ(png.colorType, SPNG_COLOR_TYPE_GRAYSCALE);
        EXPECT_EQ(png.bitDepth, 16);
        ASSERT_EQ(png.width * png.height, library[k]->getDataRawSize());
        ASSERT_EQ(png.pixels.size(), 2u * library[k]->getDataRawSize());
        const auto* samples = reinterpret_cast<const uint16_t*>(png.pixels.data());
        const std::vector<unsigned int> decoded(samples, samples + library[k]->getDataRawSize());
        const std::vector<unsigned int> raw(library[k]->getDataRaw(),
                                            library[k]->getDataRaw() + library[k]->getDataRawSize());
        EXPECT_TRUE(decoded == raw) << "frame " << k + 1;
    }
}

TEST_F(Tool, FramesThatCannotBeRenderedAreSkippedAndTheRunGoesOn)
{
    Bytes cutShort = {'V', 'O', 'R', 'N', 6};
    cutShort.resize(100, 0); // a header that ends early: the frame does not decode
    save("rec.krm", zivwriter::buildMovie(
                        {frameBytes(160, 128, 1), frameBytes(200, 100, 2), frameBytes(160, 128, 3), cutShort}));
    const Result r = tool("export rec.krm -o out --palette gray");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("rec.krm: frame 2: 200x100 is not a size the renderers support"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("rec.krm: frame 4: does not decode; skipped"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("exported 2 of 4 frames to out (gray palette), 2 skipped: 1 undecodable, 1 of a size the "
                         "renderers do not take\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(listing("out"), (std::vector<std::string>{"rec-0001.png", "rec-0003.png"}));
}

TEST_F(Tool, SeveralJobsWriteTheSameFilesAsOne)
{
    std::vector<Bytes> frames;
    for (uint32_t k = 0; k < 9; ++k)
        frames.push_back(frameBytes(k % 3 ? 160 : 336, k % 3 ? 128 : 256, k));
    save("rec.krm", zivwriter::buildMovie(frames));

    ASSERT_EQ(tool("export rec.krm -o one --jobs 1").status, 0);
    ASSERT_EQ(tool("export rec.krm -o two --jobs 2").status, 0);
    ASSERT_EQ(tool("export rec.krm -o all --jobs 0 --frames 2-").status, 0);
    const std::vector<std::string> names = listing("one");
    ASSERT_EQ(names.size(), 9u);
    EXPECT_EQ(listing("two"), names);
    for (const std::string& name : names) {
        EXPECT_TRUE(readBytes(work / "one" / name) == readBytes(work / "two" / name)) << name;
        if (name != "rec-0001.png") {
            EXPECT_TRUE(readBytes(work / "one" / name) == readBytes(work / "all" / name)) << name;
        }
    }
}

TEST_F(Tool, FrameListsChooseFrames)
{
    std::vector<Bytes> frames;
    for (uint32_t k = 0; k < 12; ++k)
        frames.push_back(frameBytes(160, 128, k));
    save("rec.krm", zivwriter::buildMovie(frames));

    ASSERT_EQ(tool("export rec.krm -o a --frames 3,1-2,11-").status, 0);
    EXPECT_EQ(listing("a"), (std::vector<std::string>{"rec-0001.png", "rec-0002.png", "rec-0003.png",
                                                      "rec-0011.png", "rec-0012.png"}));

    const struct {
        const char* list;
        int status;
        const char* message;
    } cases[] = {
        {"13", 1, "rec.krm: frame 13 is out of range (the recording has 12 frames)"},
        {"0", 1, "rec.krm: frame 0 is out of range"},
        {"5-40", 1, "rec.krm: frame 40 is out of range"},
        {"1-x", 2, "--frames: '1-x' is not a frame list"},
        {"4-2", 2, "runs backwards"},
        {"1,,2", 2, "is not a frame list"},
    };
    for (const auto& c : cases) {
        const Result r = tool(std::string("export rec.krm -o b --frames ") + c.list);
        EXPECT_EQ(r.status, c.status) << c.list;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.list << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(work / "b")) << "nothing is made before the list is checked";
}

// ---------------------------------------------------------------------------
// extract

TEST_F(Tool, ExtractWritesWholeJpegsAndRawFrames)
{
    const std::vector<zivwriter::FusionFrame> frames = {fusionFrame(1), fusionFrame(2), fusionFrame(3)};
    save("rec.krf", zivwriter::buildFusion(frames));

    const Result r = tool("extract rec.krf -o pics --raw");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing("pics").size(), 6u);
    for (size_t k = 0; k < frames.size(); ++k) {
        const std::string stem = "pics/rec-000" + std::to_string(k + 1);
        const Bytes jpeg = readBytes(work / (stem + ".jpg"));
        ASSERT_GE(jpeg.size(), 4u);
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
        EXPECT_EQ(jpeg.back(), 0xD9);
        EXPECT_TRUE(jpeg == zivwriter::tinyJpeg(16, 8, static_cast<uint8_t>(30 * (k + 1)))) << stem;

        // A raw frame file is a recording of its own: a single raw frame.
        EXPECT_TRUE(readBytes(work / (stem + ".krm")) == frames[k].raw) << stem;
        const Result info = tool("info --csv " + stem + ".krm");
        EXPECT_NE(info.out.find(",frame,6,1,160,128"), std::string::npos) << info.out;
    }
}

TEST_F(Tool, ExtractSkipsACutShortPicture)
{
    Bytes rec = zivwriter::buildFusion({fusionFrame(1), fusionFrame(2)});
    rec.resize(rec.size() - 10); // the last picture loses its end
    save("rec.krf", rec);
    const Result r = tool("extract rec.krf -o pics");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("rec.krf: frame 2: the picture has no end-of-image marker"), std::string::npos) << r.err;
    EXPECT_EQ(listing("pics"), (std::vector<std::string>{"rec-0001.jpg"}));
    EXPECT_NE(r.err.find("extracted 1 picture to pics, 1 skipped: 1 without an end-of-image marker\n"),
              std::string::npos)
        << r.err;
}

// A run that could write no file at all fails, with the reasons.
TEST_F(Tool, NothingWrittenIsAFailure)
{
    save("odd.krm", zivwriter::buildMovie({frameBytes(200, 100, 1), frameBytes(200, 100, 2)}));
    Bytes cut = zivwriter::buildFusion({fusionFrame(1)});
    cut.resize(cut.size() - 10);
    save("cut.krf", cut);
    const struct {
        const char* args;
        const char* line; // the last line of standard error
    } cases[] = {
        {"export odd.krm -o out", "zivudurod: odd.krm: nothing exported: 2 skipped: 2 of a size the renderers do not take\n"},
        {"extract cut.krf -o out", "zivudurod: cut.krf: nothing extracted: 1 skipped: 1 without an end-of-image marker\n"},
    };
    for (const auto& c : cases) {
        const Result r = tool(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        ASSERT_GE(r.err.size(), std::strlen(c.line)) << c.args;
        EXPECT_EQ(r.err.substr(r.err.size() - std::strlen(c.line)), c.line) << c.args << ": " << r.err;
    }
    EXPECT_TRUE(listing("out").empty());
}

// ---------------------------------------------------------------------------
// synth

TEST_F(Tool, SynthMakesRecordingsTheLibraryReads)
{
    ASSERT_EQ(tool("synth -o m.krm --frames 3 --size 336x256").status, 0);
    ASSERT_EQ(tool("synth -o f.krf --kind fusion --frames 2").status, 0);

    const Bytes movie = readBytes(work / "m.krm");
    const auto frames = libraryFrames(movie);
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames) {
        EXPECT_EQ(f->getWidth(), 336u);
        EXPECT_EQ(f->getHeight(), 256u);
        EXPECT_LT(f->getMinVal(), f->getMaxVal());
    }
    const Bytes fusion = readBytes(work / "f.krf");
    KRFStream stream(reinterpret_cast<const char*>(fusion.data()), static_cast<int>(fusion.size()), true);
    EXPECT_EQ(stream.getFrameCounter(), 2u);

    // The sample the demo uses is made this way too.
    ASSERT_EQ(tool("extract f.krf -o pics").status, 0);
    EXPECT_EQ(listing("pics").size(), 2u);

    const Result bad = tool("synth -o x.krm --size 100x100");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--size"), std::string::npos);
    EXPECT_FALSE(fs::exists(work / "x.krm"));
}

// A signature planted in frame 2 splits it for the movie scan; without one
// the same recording reads back frame for frame.
TEST_F(Tool, SynthPlantsAChanceSignatureOnRequest)
{
    ASSERT_EQ(tool("synth -o plain.krm --frames 3").status, 0);
    ASSERT_EQ(tool("synth -o planted.krm --frames 3 --plant-signature 2").status, 0);
    EXPECT_EQ(libraryFrames(readBytes(work / "plain.krm")).size(), 3u);
    EXPECT_EQ(libraryFrames(readBytes(work / "planted.krm")).size(), 4u);

    const Result past = tool("synth -o x.krm --frames 3 --plant-signature 4");
    EXPECT_EQ(past.status, 2);
    EXPECT_NE(past.err.find("--plant-signature: frame 4 is past the last frame (3)"), std::string::npos) << past.err;
}

// ---------------------------------------------------------------------------
// failures: one line naming the file and the reason, status 1 (2 for usage)

TEST_F(Tool, FailuresNameTheFileAndTheReason)
{
    save("rec.krm", zivwriter::buildMovie({frameBytes(160, 128, 1)}));
    save("empty.krm", Bytes());
    save("noise.bin", Bytes(5000, 0x5A));
    fs::create_directory(work / "folder");

    const struct {
        const char* args;
        int status;
        const char* line; // the whole of standard error
    } cases[] = {
        {"info missing.krm", 1, "zivudurod: missing.krm: No such file or directory\n"},
        {"export missing.krm -o out", 1, "zivudurod: missing.krm: No such file or directory\n"},
        {"info folder", 1, "zivudurod: folder: Is a directory\n"},
        {"info empty.krm", 1, "zivudurod: empty.krm: no frame found (not a thermal recording)\n"},
        {"export noise.bin -o out", 1, "zivudurod: noise.bin: no frame found (not a thermal recording)\n"},
        {"extract rec.krm -o out", 1,
         "zivudurod: rec.krm: not a fusion recording but a single raw frame: it holds no visible-light pictures "
         "(--raw extracts its raw frames)\n"},
        {"export rec.krm -o rec.krm/pictures", 1,
         "zivudurod: rec.krm/pictures: cannot use as output folder: Not a directory\n"},
    };
    for (const auto& c : cases) {
        const Result r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err, c.line) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
    EXPECT_FALSE(fs::exists(work / "out"));
}

TEST_F(Tool, UnreadableFileAndFolder)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    save("rec.krm", zivwriter::buildMovie({frameBytes(160, 128, 1)}));
    fs::permissions(work / "rec.krm", fs::perms::none);
    Result r = tool("info rec.krm");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zivudurod: rec.krm: Permission denied\n");

    fs::permissions(work / "rec.krm", fs::perms::owner_read);
    fs::create_directory(work / "locked");
    fs::permissions(work / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    r = tool("export rec.krm -o locked");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zivudurod: locked: cannot write to the output folder: Permission denied\n");
}

TEST_F(Tool, BadUsageExitsWithTwo)
{
    save("rec.krm", zivwriter::buildMovie({frameBytes(160, 128, 1)}));
    const char* cases[] = {
        "",                                          // no subcommand
        "info",                                      // no file
        "export rec.krm",                            // no output folder
        "info rec.krm --bogus",                      // unknown option
        "info rec.krm --json --csv",                 // one format at a time
        "export rec.krm -o out --palette sepia",     // no such palette
        "export rec.krm -o out --palette gray --alpha 9", // gray has no alpha
        "export rec.krm -o out --alpha 256",
        "export rec.krm -o out --raw16 --palette rgb",
        "synth -o x.krm --kind still",
    };
    for (const char* args : cases) {
        const Result r = tool(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("zivudurod: "), std::string::npos) << args << ": " << r.err;
        EXPECT_EQ(r.out, "") << args;
    }
    EXPECT_FALSE(fs::exists(work / "out"));

    for (const char* args : {"--help", "info --help", "export --help", "extract --help", "synth --help"}) {
        const Result r = tool(args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << args;
    }
    const Result version = tool("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zivudurod " ZIVUDUROD_VERSION_STRING "\n");
}

// Wrong usage names what was wrong: an unknown command, a word where a
// number belongs. Numbers are decimal whatever their leading zeros.
TEST_F(Tool, UsageErrorsSayWhatWasWrong)
{
    save("rec.krm", zivwriter::buildMovie({frameBytes(160, 128, 1)}));
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"frobnicate", "zivudurod: 'frobnicate' is not a command (the commands are info, export, extract and synth)\n"},
        {"-q exprot rec.krm -o out", "zivudurod: 'exprot' is not a command"},
        {"export rec.krm -o out --jobs abc", "zivudurod: --jobs: expected a decimal number, not 'abc'\n"},
        {"export rec.krm -o out --alpha 0x10", "zivudurod: --alpha: expected a decimal number, not '0x10'\n"},
        {"export rec.krm -o out --alpha 0b1", "zivudurod: --alpha: expected a decimal number, not '0b1'\n"},
        {"synth -o x.krm --frames 1e3", "zivudurod: --frames: expected a decimal number, not '1e3'\n"},
        {"synth -o x.krm --plant-signature 0o7", "zivudurod: --plant-signature: expected a decimal number, not '0o7'\n"},
    };
    for (const auto& c : cases) {
        const Result r = tool(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
    EXPECT_FALSE(fs::exists(work / "out"));
    EXPECT_FALSE(fs::exists(work / "x.krm"));

    ASSERT_EQ(tool("export rec.krm -o out --alpha 010 --jobs 002").status, 0);
    const Png png = readPng(work / "out/rec-0001.png");
    ASSERT_EQ(png.colorType, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
    EXPECT_EQ(png.pixels.at(3), 10) << "alpha 010 is ten";
    ASSERT_EQ(tool("synth -o ten.krm --frames 010").status, 0);
    EXPECT_EQ(libraryFrames(readBytes(work / "ten.krm")).size(), 10u);
}

// Existing files stay untouched without --force; a write that fails leaves
// nothing behind, not even the temporary file.
TEST_F(Tool, OutputFilesAreNeverClobberedOrLeftHalfWritten)
{
    save("rec.krm", zivwriter::buildMovie({frameBytes(160, 128, 1), frameBytes(160, 128, 2)}));
    fs::create_directory(work / "out");
    save("out/rec-0002.png", Bytes{'o', 'l', 'd'});

    Result r = tool("export rec.krm -o out");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zivudurod: out/rec-0002.png: already exists (use --force to overwrite)\n");
    EXPECT_EQ(listing("out"), (std::vector<std::string>{"rec-0002.png"}));
    EXPECT_EQ(readText(work / "out/rec-0002.png"), "old");

    r = tool("export rec.krm -o out --force");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readPng(work / "out/rec-0002.png").width, 160u);

    r = tool("synth -o rec.krm");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zivudurod: rec.krm: already exists (use --force to overwrite)\n");

    // A folder where a picture should go: the rename fails, even forced.
    fs::create_directory(work / "blocked");
    fs::create_directory(work / "blocked/rec-0001.png");
    fs::create_directory(work / "blocked/rec-0001.png/keep");
    r = tool("export rec.krm -o blocked --force --frames 1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zivudurod: blocked/rec-0001.png: is a folder, not a regular file; only regular files are "
                     "replaced, --force or not\n");
    EXPECT_EQ(listing("blocked"), (std::vector<std::string>{"rec-0001.png"}));
}

// --force replaces regular files only: a FIFO, a symbolic link or a device
// node under an output's name is refused and stays as it was.
TEST_F(Tool, ForceNeverReplacesWhatIsNotARegularFile)
{
    save("rec.krm", zivwriter::buildMovie({frameBytes(160, 128, 1)}));
    save("target.krm", Bytes{'k', 'e', 'e', 'p'});
    fs::create_directory(work / "out");
    const struct {
        const char* kind;
        std::function<bool(const std::string&)> make; // false: cannot be made here
    } nodes[] = {
        {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
        {"a symbolic link", [](const std::string& p) { return symlink("../target.krm", p.c_str()) == 0; }},
        // The numbers of the null device; made only in the test's own folder.
        {"a character device",
         [](const std::string& p) { return geteuid() == 0 && mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
    };
    const std::string target = "out/rec-0001.png";
    const std::string path = (work / target).string();
    for (const auto& node : nodes) {
        for (const std::string& command : {"synth -o " + target + " --force", std::string("export rec.krm -o out --force")}) {
            SCOPED_TRACE(std::string(node.kind) + ": " + command);
            fs::remove(path);
            if (!node.make(path)) {
                std::cerr << "not tried: " << node.kind << " (cannot be made here)\n";
                continue;
            }
            struct stat before;
            ASSERT_EQ(lstat(path.c_str(), &before), 0);
            const Result r = tool(command);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "zivudurod: " + target + ": is " + node.kind +
                                 ", not a regular file; only regular files are replaced, --force or not\n");
            struct stat after;
            ASSERT_EQ(lstat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
    }
    EXPECT_EQ(readText(work / "target.krm"), "keep");
    EXPECT_EQ(listing("out"), (std::vector<std::string>{"rec-0001.png"}));
}

// SIGTERM or SIGINT while files are being written: the tool removes its
// temporary files and dies of the signal (status 143 or 130 in a shell);
// every file under a final name is whole.
TEST_F(Tool, InterruptedRunsLeaveNoTemporaryFiles)
{
    std::vector<Bytes> frames;
    for (uint32_t k = 0; k < 24; ++k)
        frames.push_back(frameBytes(640, 512, k));
    save("rec.krm", zivwriter::buildMovie(frames));

    const struct {
        int signalNumber;
        std::vector<std::string> args;
    } cases[] = {
        {SIGTERM, {"export", "rec.krm", "-o", "out", "--raw16", "--jobs", "2"}},
        {SIGINT, {"extract", "rec.krm", "-o", "out", "--raw"}},
    };
    // Runs the tool and signals it the moment a temporary file is seen;
    // false when the run ended first (on a busy machine, or when the file
    // seen was the last one), to be tried again.
    const auto interrupt = [&](const std::vector<std::string>& args, int signalNumber, int& status) {
        fs::remove_all(work / "out");
        fs::create_directory(work / "out");
        const pid_t pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            std::vector<char*> argv = {const_cast<char*>(ZIVUDUROD_TOOL)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            const int null = open("/dev/null", O_RDWR);
            if (chdir(work.c_str()) != 0 || null < 0)
                _exit(99);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            execv(argv[0], argv.data());
            _exit(98);
        }
        bool seen = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!seen && std::chrono::steady_clock::now() < deadline && waitpid(pid, nullptr, WNOHANG) == 0) {
            std::error_code ec;
            for (fs::directory_iterator it(work / "out", ec), end; !ec && it != end; it.increment(ec))
                seen = seen || it->path().filename().string()[0] == '.';
        }
        if (seen)
            kill(pid, signalNumber);
        waitpid(pid, &status, 0);
        return seen && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        int status = 0;
        bool seen = false;
        for (int attempt = 0; attempt < 3 && !seen; ++attempt)
            seen = interrupt(c.args, c.signalNumber, status);
        ASSERT_TRUE(seen) << "every run ended before it could be interrupted";
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.signalNumber);

        for (const std::string& name : listing("out")) {
            ASSERT_NE(name[0], '.') << "temporary file left: " << name;
            const size_t number = std::stoul(name.substr(4, 4));
            ASSERT_GE(number, 1u);
            if (name.size() > 4 && name.substr(name.size() - 4) == ".krm")
                EXPECT_TRUE(readBytes(work / "out" / name) == frames[number - 1]) << name;
            else
                EXPECT_EQ(readPng(work / "out" / name).width, 640u) << name;
        }
    }
}

} // namespace
