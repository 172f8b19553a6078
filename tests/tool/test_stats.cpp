// `zivudurod stats` run as a user runs it. Its rows are read back and
// compared with what the library's measure() gives on the same frames.
#include "krm_writer.h"
#include "zivudurod/measure.hpp"
#include "zivudurod/recording.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;
namespace zv = zivudurod;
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

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// One CSV line's fields; quoted fields may hold commas and doubled quotes.
std::vector<std::string> csvFields(const std::string& line)
{
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
            fields.back() += line[++i];
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// Raw values spread over most of the 14-bit range.
Bytes frameBytes(uint32_t width, uint32_t height, uint32_t seed)
{
    std::vector<uint16_t> pixels(static_cast<size_t>(width) * height);
    uint32_t state = seed * 2654435761u + 1;
    for (uint16_t& p : pixels) {
        state = state * 1664525u + 1013904223u;
        p = static_cast<uint16_t>(2000 + (state >> 8) % 12000);
    }
    zivwriter::FrameHeader header;
    header.timestamp = 1000 * seed;
    return zivwriter::buildImageFrame(header, width, height, pixels);
}

Bytes cutShortFrame()
{
    Bytes frame = {'V', 'O', 'R', 'N', 6};
    frame.resize(100, 0); // a header that ends early: the frame does not decode
    return frame;
}

// The rows the library gives for these frames (1-based) and region texts, in
// the tool's order; a region with no pixel in a frame has no row there.
std::vector<zv::StatsRow> libraryRows(const fs::path& file, const std::vector<unsigned int>& frames,
                                      const std::vector<std::string>& texts, const zv::MeasureOptions& options)
{
    const zv::Recording recording = zv::Recording::open(file.string());
    const std::vector<zv::Region> regions = zv::parseRegions(texts);
    std::vector<zv::StatsRow> rows;
    for (unsigned int number : frames) {
        const zv::Frame frame = recording.read(number - 1);
        for (const zv::Region& region : regions) {
            std::optional<zv::RegionMask> mask;
            try {
                mask.emplace(region, frame.info.width, frame.info.height);
            } catch (const zv::Error&) {
                continue;
            }
            rows.push_back(zv::StatsRow{number, recording.metadata(number - 1).timestamp, region.name,
                                        zv::measure(frame.view(), *mask, options)});
        }
    }
    return rows;
}

class Stats : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("ZIVUDUROD_TEST_TMP");
        const fs::path root = base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        std::string pattern = (root / "stats-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        mRoot = pattern;
        work = mRoot / "work";
        fs::create_directory(work);
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(mRoot, ignored);
    }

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

    fs::path saveText(const std::string& name, const std::string& text)
    {
        std::ofstream(work / name, std::ios::binary) << text;
        return work / name;
    }

    // Frames of two sizes and one that does not decode: 160x128, 200x100,
    // 160x128, 160x128, cut short.
    fs::path mixedMovie()
    {
        return save("rec.krm", zivwriter::buildMovie({frameBytes(160, 128, 1), frameBytes(200, 100, 2),
                                                      frameBytes(160, 128, 3), frameBytes(160, 128, 4),
                                                      cutShortFrame()}));
    }

    fs::path work;

private:
    fs::path mRoot;
};

// Every kind of region, one clipped at the right edge, one ("low") below the
// 200x100 frame; several workers.
const std::vector<std::string> kRegions = {"spot:10,10,2",        "edge=rect:150,20,30,40", "ellipse:80,60,20.5,9",
                                           "v=poly:20,20,60,20,40,40,60,60,20,60", "low=rect:10,105,5,5", "frame"};

std::string roiArguments()
{
    std::string args;
    for (const std::string& text : kRegions)
        args += " --roi " + quote(text);
    return args;
}

TEST_F(Stats, CsvAndJsonRowsAreTheLibrarysMeasurements)
{
    const fs::path file = mixedMovie();
    const zv::Calibration calibration = zv::Calibration::linear(0.04, -273.15);
    zv::MeasureOptions options;
    options.above = 200;
    options.calibration = &calibration;
    const std::vector<zv::StatsRow> expected = libraryRows(file, {1, 2, 3, 4}, kRegions, options);
    ASSERT_EQ(expected.size(), 4 * kRegions.size() - 1);

    const std::string common = "stats rec.krm" + roiArguments() + " --calibration linear:0.04,-273.15 --above 200 --jobs 3";
    const Result csv = tool(common + " --csv");
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::vector<std::string> csvLines = lines(csv.out);
    ASSERT_EQ(csvLines.size(), expected.size() + 1) << csv.out;
    EXPECT_EQ(csvLines[0], zv::statsCsvHeader(true, true));
    const std::vector<std::string> header = csvFields(csvLines[0]);
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(csvLines[k + 1], zv::statsCsvLine(expected[k])) << "row " << k + 1;

        // Read back as numbers: the temperatures are the linear map of the
        // raw figures, and the frame numbers count from 1.
        std::map<std::string, std::string> field;
        const std::vector<std::string> cells = csvFields(csvLines[k + 1]);
        ASSERT_EQ(cells.size(), header.size());
        EXPECT_EQ(cells, zv::statsFields(expected[k]));
        for (std::size_t c = 0; c < cells.size(); ++c)
            field[header[c]] = cells[c];
        EXPECT_EQ(std::stoul(field["frame"]), expected[k].frame);
        EXPECT_EQ(std::stoul(field["timestamp"]), 1000 * expected[k].frame);
        EXPECT_NEAR(std::stod(field["min_c"]), 0.04 * std::stod(field["min"]) - 273.15, 1e-3);
        EXPECT_NEAR(std::stod(field["max_c"]), 0.04 * std::stod(field["max"]) - 273.15, 1e-3);
        EXPECT_NEAR(std::stod(field["mean_c"]), 0.04 * std::stod(field["mean"]) - 273.15, 1e-3);
        EXPECT_NEAR(std::stod(field["above_fraction"]),
                    std::stod(field["above_count"]) / std::stod(field["count"]), 1e-9);
    }

    // The undecodable frame and the region outside the small frame are
    // named on standard error, and the run still succeeds.
    EXPECT_NE(csv.err.find("rec.krm: frame 5: does not decode"), std::string::npos) << csv.err;
    EXPECT_NE(csv.err.find("rec.krm: frame 2: region 'low' has no pixel inside the 200 x 100 frame; skipped"),
              std::string::npos)
        << csv.err;

    const Result json = tool(common + " --json");
    ASSERT_EQ(json.status, 0) << json.err;
    std::string expectedJson = "[\n";
    for (std::size_t k = 0; k < expected.size(); ++k)
        expectedJson += zv::statsJsonObject(expected[k]) + (k + 1 < expected.size() ? ",\n" : "\n");
    EXPECT_EQ(json.out, expectedJson + "]\n");
}

TEST_F(Stats, TableShowsTheSameFields)
{
    const fs::path file = save("rec.krm", zivwriter::buildMovie({frameBytes(160, 128, 1), frameBytes(160, 128, 2)}));
    const std::vector<std::string> texts = {"hot=spot:3,4", "rect:0,0,160,1"};
    const std::vector<zv::StatsRow> expected = libraryRows(file, {1, 2}, texts, zv::MeasureOptions());

    const Result r = tool("stats rec.krm --roi hot=spot:3,4 --roi rect:0,0,160,1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> rows = lines(r.out);
    ASSERT_EQ(rows.size(), 5u) << r.out;
    auto words = [](const std::string& line) {
        std::istringstream in(line);
        return std::vector<std::string>(std::istream_iterator<std::string>(in), std::istream_iterator<std::string>());
    };
    EXPECT_EQ(words(rows[0]), zv::statsColumns(false, false));
    for (std::size_t k = 0; k < expected.size(); ++k) {
        std::vector<std::string> fields = zv::statsFields(expected[k]);
        EXPECT_EQ(words(rows[k + 1]), fields) << rows[k + 1];
        EXPECT_EQ(rows[k + 1].size(), rows[0].size()) << "columns line up";
    }
}

TEST_F(Stats, CalibrationFileGivesWhatItsTextGives)
{
    save("rec.krm", zivwriter::buildMovie({frameBytes(160, 128, 1), frameBytes(160, 128, 2)}));
    const std::string planck = "planck:15000,1400,1,-6000,0.95,25";
    saveText("cal.json", R"({"kind": "planck", "R": 15000, "B": 1400, "F": 1, "O": -6000,
                            "emissivity": 0.95, "reflected_c": 25})");
    const Result text = tool("stats rec.krm --roi e=ellipse:80,64,30,20 --csv --calibration " + planck);
    const Result file = tool("stats rec.krm --roi e=ellipse:80,64,30,20 --csv --calibration cal.json");
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.out, text.out);
    const std::vector<std::string> rows = lines(text.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], zv::statsCsvHeader(false, true));

    // The hottest pixel's temperature is the calibration of its raw value.
    const zv::Calibration calibration = zv::parseCalibration(planck);
    const std::vector<std::string> cells = csvFields(rows[1]);
    EXPECT_NEAR(std::stod(cells[14]), calibration.toCelsius(std::stod(cells[5])), 0.01) << rows[1];

    // Raw counts are the default, and "raw" asks for them.
    const Result raw = tool("stats rec.krm --roi e=ellipse:80,64,30,20 --csv --calibration raw");
    EXPECT_EQ(lines(raw.out)[0], zv::statsCsvHeader(false, false));
}

TEST_F(Stats, BadInputNamesTheOptionAndWritesNothing)
{
    save("rec.krm", zivwriter::buildMovie({frameBytes(160, 128, 1), frameBytes(160, 128, 2)}));
    saveText("bad.json", R"({"kind": "linear", "gain": 0.04})");
    saveText("extra.json", R"({"kind": "linear", "gain": 0.04, "offset": 1, "unit": 2})");
    fs::create_directory(work / "folder.json");
    save("cut.krm", cutShortFrame());

    const struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"--roi rect:1,2", 2, "--roi: region 'rect:1,2'"},
        {"--roi circle:1,2,3", 2, "--roi: region 'circle:1,2,3'"},
        {"--roi poly:1,1,5,5", 2, "--roi: region 'poly:1,1,5,5'"},
        {"--roi a=spot:1,1 --roi a=frame", 2, "--roi: region name 'a' given twice"},
        {"--roi spot:500,10", 2, "--roi: region 'spot:500,10' has no pixel inside the 160 x 128 frame"},
        {"--calibration linear:0.04", 2, "--calibration: calibration 'linear:0.04'"},
        {"--calibration planck:15000,1400,1,-6000,1.5", 2, "emissivity 1.5 is outside (0, 1]"},
        {"--calibration planck:15000,1400,1,-6000,0", 2, "emissivity 0 is outside (0, 1]"},
        {"--calibration missing.json", 2, "--calibration: 'missing.json' is neither calibration text"},
        {"--calibration folder.json", 2, "not a regular file"},
        {"--calibration bad.json", 2, "--calibration: bad.json: calibration JSON:"},
        {"--calibration extra.json", 2, "--calibration: extra.json: calibration JSON:"},
        {"--above warm", 2, "--above: expected a decimal number, not 'warm'"},
        {"--above inf", 2, "--above: expected a decimal number, not 'inf'"},
        {"--csv --json", 2, "--json excludes --csv"},
        {"--frames 3", 1, "rec.krm: frame 3 is out of range"},
    };
    for (const auto& c : cases) {
        const Result r = tool("stats rec.krm " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_EQ(r.err.rfind("zivudurod: ", 0), 0u) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }

    // A missing file, and one whose only frame does not decode.
    const Result missing = tool("stats nothing.krm");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("nothing.krm"), std::string::npos) << missing.err;
    const Result cut = tool("stats cut.krm --csv");
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_EQ(cut.out, "");
    EXPECT_NE(cut.err.find("cut.krm: nothing measured"), std::string::npos) << cut.err;
}

} // namespace
