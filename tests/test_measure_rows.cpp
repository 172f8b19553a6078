// Stats rows as table text: the shared column names, CSV and JSON.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "zivudurod/measure.hpp"

namespace zv = zivudurod;

namespace {

zv::StatsRow sampleRow()
{
    zv::StatsRow row;
    row.frame = 3;
    row.timestamp = 123456;
    row.region = "hot";
    zv::Stats& s = row.stats;
    s.count = 9;
    s.min = 7001;
    s.max = 7410;
    s.mean = 7100.0 + 1.0 / 3;
    s.sd = 2.5;
    s.median = 7099.5;
    s.hotX = 4;
    s.hotY = 5;
    s.coldX = 0;
    s.coldY = 11;
    return row;
}

TEST(StatsRows, ColumnsFollowTheOptions)
{
    EXPECT_EQ(zv::statsColumnNames(),
              (std::vector<std::string>{"frame", "timestamp", "region", "count", "min", "max", "mean", "sd", "median",
                                        "hot_x", "hot_y", "cold_x", "cold_y", "above_count", "above_fraction",
                                        "min_c", "max_c", "mean_c", "sd_c", "median_c"}));
    EXPECT_EQ(zv::statsColumns(false, false).size(), 13u);
    EXPECT_EQ(zv::statsColumns(true, false).back(), "above_fraction");
    EXPECT_EQ(zv::statsColumns(false, true)[13], "min_c");
    EXPECT_EQ(zv::statsCsvHeader(false, false),
              "frame,timestamp,region,count,min,max,mean,sd,median,hot_x,hot_y,cold_x,cold_y");
}

TEST(StatsRows, CsvAndJsonCarryTheSameFields)
{
    zv::StatsRow row = sampleRow();
    EXPECT_EQ(zv::statsCsvLine(row), "3,123456,hot,9,7001,7410,7100.333333,2.5,7099.5,4,5,0,11");
    EXPECT_EQ(zv::statsJsonObject(row),
              "{\"frame\":3,\"timestamp\":123456,\"region\":\"hot\",\"count\":9,\"min\":7001,\"max\":7410,"
              "\"mean\":7100.333333,\"sd\":2.5,\"median\":7099.5,\"hot_x\":4,\"hot_y\":5,\"cold_x\":0,\"cold_y\":11}");

    // With a threshold and a calibration; a NaN and a missing timestamp are
    // empty in CSV and null in JSON. Temperatures keep 7 digits.
    row.timestamp.reset();
    row.stats.hasAbove = true;
    row.stats.aboveCount = 3;
    row.stats.aboveFraction = 1.0 / 3;
    row.stats.calibrated = true;
    row.stats.minC = 36.6f;
    row.stats.maxC = 1e-7;
    row.stats.meanC = -0.0;
    row.stats.sdC = std::numeric_limits<double>::quiet_NaN();
    row.stats.medianC = 1234567.89;
    const std::vector<std::string> fields = zv::statsFields(row);
    ASSERT_EQ(fields.size(), zv::statsColumns(true, true).size());
    EXPECT_EQ(zv::statsCsvLine(row),
              "3,,hot,9,7001,7410,7100.333333,2.5,7099.5,4,5,0,11,3,0.3333333333,36.6,1e-07,0,,1234568");
    const std::string json = zv::statsJsonObject(row);
    EXPECT_NE(json.find("\"timestamp\":null,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"above_count\":3,\"above_fraction\":0.3333333333,\"min_c\":36.6,\"max_c\":1e-07,"
                        "\"mean_c\":0,\"sd_c\":null,\"median_c\":1234568}"),
              std::string::npos)
        << json;
}

TEST(StatsRows, NamesAreQuotedAndTheDecimalPointIgnoresTheLocale)
{
    zv::StatsRow row = sampleRow();
    const struct {
        const char* name;
        const char* csv;
        const char* json;
    } cases[] = {
        {"a,b", "\"a,b\"", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \\\"hi\\\"\""},
        {" padded", "\" padded\"", "\" padded\""},
        {"back\\slash", "back\\slash", "\"back\\\\slash\""},
        {"line\nbreak", "\"line\nbreak\"", "\"line\\nbreak\""},
        {"Zone \xC3\xBC", "Zone \xC3\xBC", "\"Zone \xC3\xBC\""},
        {"bad \xFF\xC3", "bad \xFF\xC3", "\"bad \xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        row.region = c.name;
        EXPECT_EQ(zv::statsCsvLine(row).substr(0, 10 + std::string(c.csv).size()),
                  std::string("3,123456,") + c.csv + ",");
        EXPECT_NE(zv::statsJsonObject(row).find(std::string("\"region\":") + c.json + ","), std::string::npos)
            << zv::statsJsonObject(row);
    }
    // A locale with a decimal comma, where one is installed.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        row.region = "hot";
        EXPECT_NE(zv::statsCsvLine(row).find(",7100.333333,2.5,7099.5,"), std::string::npos);
        EXPECT_NO_THROW(zv::parseCalibration("linear:0.04,-273.15"));
        EXPECT_EQ(zv::parseRegion("ellipse:1.5,2,3,4").cx, 1.5);
        std::setlocale(LC_NUMERIC, "C");
    }
}

} // namespace
