// Statistics of regions: a small frame worked out by hand, and random
// frames and regions against a straightforward computation over the same
// pixels, raw and calibrated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "zivudurod/measure.hpp"

namespace zv = zivudurod;

namespace {

const std::vector<std::uint16_t> kSmall = {
    5, 9, 1, 9, //
    3, 1, 7, 2, //
    8, 4, 6, 0, //
};
const zv::ImageView kSmallView{kSmall.data(), 4, 3, 0};

zv::Stats measureText(const char* text, const zv::MeasureOptions& options = zv::MeasureOptions())
{
    return zv::measure(kSmallView, zv::RegionMask(zv::parseRegion(text), 4, 3), options);
}

TEST(Stats, SmallFrameWorkedOutByHand)
{
    zv::MeasureOptions above5;
    above5.above = 5;
    // 5 9 1 9 3 1 7 2: sum 37, sorted 1 1 2 3 5 7 9 9, squares about the
    // mean 79.875.
    const zv::Stats top = measureText("rect:0,0,4,2", above5);
    EXPECT_EQ(top.count, 8u);
    EXPECT_EQ(top.min, 1);
    EXPECT_EQ(top.max, 9);
    EXPECT_DOUBLE_EQ(top.mean, 4.625);
    EXPECT_DOUBLE_EQ(top.sd, std::sqrt(79.875 / 8));
    EXPECT_DOUBLE_EQ(top.median, 4); // (3 + 5) / 2
    // Ties: the first in row-major order.
    EXPECT_EQ(std::make_pair(top.hotX, top.hotY), std::make_pair(1u, 0u));
    EXPECT_EQ(std::make_pair(top.coldX, top.coldY), std::make_pair(2u, 0u));
    EXPECT_TRUE(top.hasAbove);
    EXPECT_EQ(top.aboveCount, 3u); // 9, 9, 7; not the 5
    EXPECT_DOUBLE_EQ(top.aboveFraction, 0.375);
    EXPECT_FALSE(top.calibrated);

    // An odd count: 9 1 9 / 1 7 2 / 4 6 0 sorted 0 1 1 2 4 6 7 9 9.
    const zv::Stats spot = measureText("spot:2,1,1");
    EXPECT_EQ(spot.count, 9u);
    EXPECT_DOUBLE_EQ(spot.median, 4);
    EXPECT_EQ(std::make_pair(spot.coldX, spot.coldY), std::make_pair(3u, 2u));
    EXPECT_EQ(std::make_pair(spot.hotX, spot.hotY), std::make_pair(1u, 0u));
    EXPECT_FALSE(spot.hasAbove);

    const zv::Stats one = measureText("spot:0,2");
    EXPECT_EQ(one.count, 1u);
    EXPECT_EQ(one.min, 8);
    EXPECT_DOUBLE_EQ(one.median, 8);
    EXPECT_DOUBLE_EQ(one.sd, 0);

    // The same frame held with a row stride of 6.
    std::vector<std::uint16_t> padded;
    for (int y = 0; y < 3; ++y) {
        padded.insert(padded.end(), kSmall.begin() + 4 * y, kSmall.begin() + 4 * y + 4);
        padded.insert(padded.end(), {60000, 60000});
    }
    const zv::Stats frame =
        zv::measure(zv::ImageView{padded.data(), 4, 3, 6}, zv::RegionMask(zv::parseRegion("frame"), 4, 3));
    EXPECT_EQ(frame.count, 12u);
    EXPECT_EQ(frame.max, 9);
    EXPECT_DOUBLE_EQ(frame.mean, 55.0 / 12);
    EXPECT_DOUBLE_EQ(frame.median, 4.5);
}

// The straightforward computation: every pixel the mask holds, sorted.
struct Expected {
    std::vector<std::uint16_t> values;
    std::uint32_t hotX = 0, hotY = 0, coldX = 0, coldY = 0;
};

Expected straightforward(const zv::ImageView& image, const zv::RegionMask& mask)
{
    Expected e;
    int hot = -1, cold = 65536;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            if (!mask.contains(x, y))
                continue;
            const std::uint16_t v = image.row(y)[x];
            e.values.push_back(v);
            if (v > hot) {
                hot = v;
                e.hotX = x;
                e.hotY = y;
            }
            if (v < cold) {
                cold = v;
                e.coldX = x;
                e.coldY = y;
            }
        }
    }
    return e;
}

template <class T>
void expectSummary(std::vector<T> values, double min, double max, double mean, double sd, double median)
{
    ASSERT_FALSE(values.empty());
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (T v : values)
        sum += v;
    const double m = sum / values.size();
    double squares = 0;
    for (T v : values)
        squares += (v - m) * (v - m);
    const std::size_t n = values.size();
    EXPECT_EQ(min, values.front());
    EXPECT_EQ(max, values.back());
    EXPECT_NEAR(mean, m, 1e-9 * std::fabs(m) + 1e-12);
    EXPECT_NEAR(sd, std::sqrt(squares / n), 1e-7 * std::sqrt(squares / n) + 1e-9);
    EXPECT_DOUBLE_EQ(median, (double(values[(n - 1) / 2]) + double(values[n / 2])) / 2);
}

zv::Region randomRegion(std::mt19937& rng, int k, std::uint32_t width, std::uint32_t height)
{
    auto pick = [&](std::uint32_t span) { return int(rng() % (span + 10)) - 5; };
    const char* kinds[] = {"spot", "rect", "ellipse", "poly", "frame"};
    std::string text = kinds[k % 5];
    switch (k % 5) {
    case 0:
        text += ":" + std::to_string(rng() % width) + "," + std::to_string(rng() % height) + "," + std::to_string(rng() % 4);
        break;
    case 1:
        text += ":" + std::to_string(pick(width)) + "," + std::to_string(pick(height)) + "," +
                std::to_string(1 + rng() % width) + "," + std::to_string(1 + rng() % height);
        break;
    case 2:
        text += ":" + std::to_string(rng() % width) + "," + std::to_string(rng() % height) + "," +
                std::to_string(1 + rng() % 20) + ".5," + std::to_string(1 + rng() % 12);
        break;
    case 3:
        text += ":" + std::to_string(rng() % width) + ",0";
        for (int p = 0; p < 4; ++p)
            text += "," + std::to_string(pick(width)) + "," + std::to_string(pick(height));
        break;
    }
    return zv::parseRegion(text);
}

// Narrow scenes take the histogram, wide ones with few pixels the sorted
// copy; both must give the same statistics.
TEST(Stats, RandomFramesAndRegionsMatchAStraightforwardComputation)
{
    std::mt19937 rng(5);
    const zv::Calibration calibrations[] = {
        zv::Calibration::linear(0.04, -273.15),
        zv::Calibration::linear(-0.01, 50), // falls as the raw value rises
        [] {
            zv::PlanckParameters p; // low values do not convert
            p.R = 366545;
            p.B = 1428;
            p.F = 1;
            p.O = -342;
            p.emissivity = 0.9;
            return zv::Calibration::planck(p);
        }(),
    };
    const std::uint32_t width = 41, height = 29;
    std::vector<std::uint16_t> pixels(width * height);
    int measured = 0;
    for (int k = 0; k < 300; ++k) {
        const int scene = k % 3;
        const std::uint32_t low = scene == 0 ? 7000 : 0, range = scene == 0 ? 60 : scene == 1 ? 16384 : 65536;
        for (std::uint16_t& p : pixels)
            p = static_cast<std::uint16_t>(low + rng() % range);
        const zv::ImageView image{pixels.data(), width, height, 0};
        const zv::Region region = randomRegion(rng, k, width, height);
        SCOPED_TRACE(region.text + ", scene " + std::to_string(scene));
        std::unique_ptr<zv::RegionMask> mask;
        try {
            mask.reset(new zv::RegionMask(region, width, height));
        } catch (const zv::Error&) {
            continue; // entirely outside
        }
        ++measured;
        const Expected e = straightforward(image, *mask);

        zv::MeasureOptions options;
        const zv::Calibration& calibration = calibrations[k % 3];
        if (k % 2)
            options.calibration = &calibration;
        if (k % 4 < 2)
            options.above = options.calibration ? calibration.toCelsius(low + range / 2.0) : low + range / 3.0;
        const zv::Stats s = zv::measure(image, *mask, options);

        ASSERT_EQ(s.count, e.values.size());
        expectSummary(e.values, s.min, s.max, s.mean, s.sd, s.median);
        EXPECT_EQ(std::make_pair(s.hotX, s.hotY), std::make_pair(e.hotX, e.hotY));
        EXPECT_EQ(std::make_pair(s.coldX, s.coldY), std::make_pair(e.coldX, e.coldY));

        std::vector<float> converted;
        std::size_t above = 0;
        for (std::uint16_t v : e.values) {
            const double value = options.calibration ? calibration(v) : v;
            if (!std::isnan(value))
                converted.push_back(static_cast<float>(value));
            above += options.above && value > *options.above;
        }
        EXPECT_EQ(s.hasAbove, bool(options.above));
        if (options.above) {
            EXPECT_EQ(s.aboveCount, above);
            EXPECT_DOUBLE_EQ(s.aboveFraction, double(above) / e.values.size());
        }
        EXPECT_EQ(s.calibrated, options.calibration != nullptr);
        if (options.calibration) {
            EXPECT_EQ(s.countC, converted.size());
            if (converted.empty())
                EXPECT_TRUE(std::isnan(s.meanC) && std::isnan(s.minC) && std::isnan(s.medianC));
            else
                expectSummary(converted, s.minC, s.maxC, s.meanC, s.sdC, s.medianC);
        }
    }
    EXPECT_GT(measured, 250);
}

TEST(Stats, PixelsThatDoNotConvertAreLeftOutOfTheTemperatures)
{
    zv::PlanckParameters p;
    p.R = 366545;
    p.B = 1428;
    p.F = 1;
    p.O = -342;
    const zv::Calibration black = zv::Calibration::planck(p); // 0 and 342 give NaN
    const std::vector<std::uint16_t> values = {0, 4000, 342, 8000, 0, 342};
    const zv::ImageView image{values.data(), 3, 2, 0};
    zv::MeasureOptions options;
    options.calibration = &black;
    options.above = 0;
    const zv::Stats s = zv::measure(image, zv::RegionMask(zv::parseRegion("frame"), 3, 2), options);
    EXPECT_EQ(s.count, 6u);
    EXPECT_EQ(s.countC, 2u);
    EXPECT_FLOAT_EQ(s.minC, black(4000));
    EXPECT_FLOAT_EQ(s.maxC, black(8000));
    EXPECT_DOUBLE_EQ(s.medianC, (double(black(4000)) + black(8000)) / 2);
    EXPECT_EQ(s.aboveCount, 2u);
    EXPECT_DOUBLE_EQ(s.aboveFraction, 2.0 / 6);
    EXPECT_DOUBLE_EQ(s.median, 342); // raw statistics keep every pixel: 0 0 342 342 4000 8000

    const zv::Stats none = zv::measure(image, zv::RegionMask(zv::parseRegion("rect:1,1,2,1"), 3, 2), options);
    EXPECT_EQ(none.countC, 0u);
    EXPECT_TRUE(std::isnan(none.minC) && std::isnan(none.maxC) && std::isnan(none.meanC) && std::isnan(none.sdC) &&
                std::isnan(none.medianC));
    EXPECT_EQ(none.aboveCount, 0u);

    // A raw calibration adds nothing; its threshold is in raw counts.
    const zv::Calibration raw;
    options.calibration = &raw;
    options.above = 4000;
    const zv::Stats plain = zv::measure(image, zv::RegionMask(zv::parseRegion("frame"), 3, 2), options);
    EXPECT_FALSE(plain.calibrated);
    EXPECT_EQ(plain.aboveCount, 1u);
}

TEST(Stats, RefusesAnImageOfAnotherSizeOrAnEmptyMask)
{
    const zv::RegionMask mask(zv::parseRegion("box=rect:0,0,2,2"), 4, 3);
    const zv::ImageView cases[] = {{kSmall.data(), 3, 4, 0}, {kSmall.data(), 4, 2, 0}, {nullptr, 4, 3, 0}};
    for (const zv::ImageView& image : cases) {
        try {
            zv::measure(image, mask);
            ADD_FAILURE() << image.width << " x " << image.height;
        } catch (const zv::Error& e) {
            EXPECT_EQ(e.code(), zv::Errc::invalid_argument);
            EXPECT_NE(std::string(e.what()).find("'box' was prepared for a 4 x 3 frame"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(zv::measure(kSmallView, zv::RegionMask()), zv::Error);
}

// Scratch memory is per thread: measuring at once gives the results of
// measuring one after the other.
TEST(Stats, ThreadsMeasuringAtOnceGetTheirOwnResults)
{
    const std::uint32_t width = 160, height = 128;
    std::vector<std::vector<std::uint16_t>> frames(4, std::vector<std::uint16_t>(width * height));
    std::mt19937 rng(3);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::uint16_t& p : frames[f])
            p = static_cast<std::uint16_t>(f * 3000 + rng() % (f % 2 ? 16384 : 200));
    }
    const zv::RegionMask masks[] = {zv::RegionMask(zv::parseRegion("frame"), width, height),
                                    zv::RegionMask(zv::parseRegion("spot:50,50,2"), width, height)};
    std::vector<double> alone, together(frames.size() * 2 * 200);
    for (int round = 0; round < 200; ++round) {
        for (std::size_t f = 0; f < frames.size(); ++f) {
            for (const zv::RegionMask& mask : masks)
                alone.push_back(zv::measure(zv::ImageView{frames[f].data(), width, height, 0}, mask).median);
        }
    }
    std::vector<std::thread> threads;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        threads.emplace_back([&, f] {
            for (int round = 0; round < 200; ++round) {
                for (std::size_t m = 0; m < 2; ++m)
                    together[round * frames.size() * 2 + f * 2 + m] =
                        zv::measure(zv::ImageView{frames[f].data(), width, height, 0}, masks[m]).median;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(together, alone);
}

} // namespace
