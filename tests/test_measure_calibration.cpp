// Calibrations from raw counts to degrees Celsius: the formulas against
// values worked out step by step, the inverse, the table, and the text and
// JSON forms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "zivudurod/measure.hpp"

namespace zv = zivudurod;

namespace {

zv::PlanckParameters camera(double emissivity = 1, double reflectedC = 20)
{
    zv::PlanckParameters p;
    p.R = 366545;
    p.B = 1428;
    p.F = 1;
    p.O = -342;
    p.emissivity = emissivity;
    p.reflectedC = reflectedC;
    return p;
}

void expectError(const std::string& what, const std::string& reason, const std::string& message)
{
    EXPECT_NE(message.find(what), std::string::npos) << message;
    EXPECT_NE(message.find(reason), std::string::npos) << message;
}

TEST(Calibration, ConvertsAsWorkedOutByHand)
{
    const zv::Calibration linear = zv::Calibration::linear(0.04, -273.15);
    EXPECT_NEAR(linear.toCelsius(7315), 19.45, 1e-9); // 292.6 - 273.15
    EXPECT_FLOAT_EQ(linear(7315), 19.45f);
    EXPECT_NEAR(linear.toRaw(19.45), 7315, 1e-9);
    const zv::Calibration falling = zv::Calibration::linear(-0.5, 100);
    EXPECT_NEAR(falling.toCelsius(10), 95, 1e-12);
    EXPECT_NEAR(falling.toRaw(95), 10, 1e-12);

    // E = 1: R/(S+O)+F = 366545/3658 + 1 = 101.2036632..., ln = 4.6171349...,
    // 1428/ln - 273.15 = 36.1327076...
    const zv::Calibration black = zv::Calibration::planck(camera());
    EXPECT_NEAR(black.toCelsius(4000), 36.132707624657144, 1e-9);
    // 366545/7658 + 1 = 48.8643248..., ln = 3.8890475..., 94.0350167...
    EXPECT_NEAR(black.toCelsius(8000), 94.03501674574017, 1e-9);
    EXPECT_FLOAT_EQ(black(8000), 94.03501674574017f);
    // Inverse: 366545 / (exp(1428 / 309.75) - 1) + 342 = 4025.8255743...
    EXPECT_NEAR(black.toRaw(36.6), 4025.825574311353, 1e-7);

    // E = 0.9, TR = 25: S_r = 366545/(exp(1428/298.15) - 1) + 342 = 3415.8686699...,
    // S_o = (4000 - 0.1 S_r)/0.9 = 4064.9034811..., T = 37.3034815...
    const zv::Calibration grey = zv::Calibration::planck(camera(0.9, 25));
    EXPECT_NEAR(grey.toCelsius(4000), 37.303481521099854, 1e-9);
    // Inverse: 0.9 x 4025.8255743 + 0.1 x 3415.8686699 = 3964.8298838...
    EXPECT_NEAR(grey.toRaw(36.6), 3964.8298838708884, 1e-7);
}

TEST(Calibration, InverseGivesTheRawValueBack)
{
    const zv::Calibration calibrations[] = {
        zv::Calibration::linear(0.04, -273.15), zv::Calibration::linear(-0.01, 300),
        zv::Calibration::planck(camera()),       zv::Calibration::planck(camera(0.5, -10)),
        zv::Calibration::planck(camera(0.97, 60)),
    };
    for (const zv::Calibration& c : calibrations) {
        SCOPED_TRACE(c.text());
        for (double raw = 500; raw < 16384; raw += 377.25) {
            const double t = c.toCelsius(raw);
            if (std::isnan(t))
                continue;
            EXPECT_NEAR(c.toRaw(t), raw, 1e-6 * raw);
        }
    }
    // Below absolute zero there is no signal.
    EXPECT_TRUE(std::isnan(zv::Calibration::planck(camera()).toRaw(-274)));
}

TEST(Calibration, ValuesThatCannotConvertAreNaN)
{
    const zv::Calibration black = zv::Calibration::planck(camera());
    // S + O = 0: a zero divisor.
    EXPECT_TRUE(std::isnan(black.toCelsius(342)));
    EXPECT_TRUE(std::isnan(black(342)));
    // 366545/(0 - 342) + 1 < 0: the logarithm of a negative number.
    EXPECT_TRUE(std::isnan(black(0)));
    EXPECT_TRUE(std::isnan(black(300)));
    // R/(S+O) + F = 1: a logarithm of 0 as divisor (R 1000, F 0.5, S 2000).
    zv::PlanckParameters p;
    p.R = 1000;
    p.B = 1428;
    p.F = 0.5;
    p.O = 0;
    const zv::Calibration flat = zv::Calibration::planck(p);
    EXPECT_TRUE(std::isnan(flat(2000)));
    EXPECT_FALSE(std::isnan(flat(1999)));
    // Past it the logarithm is negative: below absolute zero, no temperature.
    EXPECT_TRUE(std::isnan(flat(2001)));
    EXPECT_TRUE(std::isnan(flat.toCelsius(2001)));
    const zv::Calibration cold = zv::Calibration::linear(0.04, -300);
    EXPECT_TRUE(std::isnan(cold(0)));   // -300 C
    EXPECT_TRUE(std::isnan(cold(671))); // -273.16 C
    EXPECT_FLOAT_EQ(cold(672), -273.12f);
    EXPECT_TRUE(std::isnan(cold.toRaw(-273.15)));
    // A result beyond a float's range is NaN in the table, not infinity.
    const zv::Calibration huge = zv::Calibration::linear(1e36, 0);
    EXPECT_FALSE(std::isnan(huge(100)));
    EXPECT_TRUE(std::isnan(huge(1000)));
    // So is one for a value beyond the table (images are not always 14-bit).
    EXPECT_TRUE(std::isnan(huge(25905)));
    EXPECT_TRUE(std::isnan(huge(65535)));
}

TEST(Calibration, TableHoldsTheComputedValues)
{
    const zv::Calibration calibrations[] = {zv::Calibration(), zv::Calibration::linear(0.01, -273.15),
                                            zv::Calibration::planck(camera(0.8, 30))};
    for (const zv::Calibration& c : calibrations) {
        SCOPED_TRACE(c.text());
        for (std::uint32_t raw = 0; raw < 65536; raw += (raw < 16390 ? 1 : 997)) {
            const double exact = c.toCelsius(raw);
            const float value = c(static_cast<std::uint16_t>(raw));
            if (std::isnan(exact))
                ASSERT_TRUE(std::isnan(value)) << raw;
            else
                ASSERT_EQ(value, static_cast<float>(exact)) << raw;
        }
    }
    EXPECT_EQ(zv::Calibration()(12345), 12345.0f);

    // A frame with a row stride, into rows of floats with their own stride.
    const std::uint16_t values[] = {0, 342, 4000, 99, 8000, 16383, 20000, 99};
    const zv::ImageView image{values, 3, 2, 4};
    float out[2][5];
    const zv::Calibration black = zv::Calibration::planck(camera());
    black.convert(image, &out[0][0], 5);
    for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < 3; ++x) {
            const float expected = black(values[y * 4 + x]);
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(out[y][x]));
            else
                EXPECT_EQ(out[y][x], expected);
        }
    }
}

TEST(CalibrationText, ReadsOptionTextAndWritesItBack)
{
    const zv::Calibration raw = zv::parseCalibration("raw");
    EXPECT_EQ(raw.kind(), zv::CalibrationKind::raw);
    const zv::Calibration linear = zv::parseCalibration("linear:0.04,-273.15");
    EXPECT_EQ(linear.kind(), zv::CalibrationKind::linear);
    EXPECT_EQ(linear.gain(), 0.04);
    EXPECT_EQ(linear.offset(), -273.15);
    const zv::Calibration four = zv::parseCalibration("planck:366545,1428,1,-342");
    EXPECT_EQ(four.planck().emissivity, 1);
    EXPECT_EQ(four.planck().reflectedC, 20);
    const zv::Calibration six = zv::parseCalibration("planck:366545, 1428, 1, -342, 0.9, 25");
    EXPECT_NEAR(six.toCelsius(4000), 37.303481521099854, 1e-9);
    EXPECT_EQ(zv::parseCalibration("planck:366545,1428,1,-342,0.95").planck().reflectedC, 20);

    for (const zv::Calibration& c : {raw, linear, six, zv::Calibration::linear(1.0 / 3, 1e-7)}) {
        const zv::Calibration back = zv::parseCalibration(c.text());
        EXPECT_EQ(back.text(), c.text());
        for (std::uint16_t v : {0, 1000, 4000, 16383}) {
            if (std::isnan(c.toCelsius(v)))
                EXPECT_TRUE(std::isnan(back.toCelsius(v)));
            else
                EXPECT_EQ(back.toCelsius(v), c.toCelsius(v));
        }
    }
    EXPECT_TRUE(zv::isCalibrationText("planck:1,2,3,4"));
    EXPECT_TRUE(zv::isCalibrationText("linear:"));
    EXPECT_FALSE(zv::isCalibrationText("calibration.json"));
    EXPECT_FALSE(zv::isCalibrationText("linear.json"));
}

TEST(CalibrationText, MalformedOptionTextIsAnError)
{
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "expected raw, linear"},
        {"Linear:1,2", "expected raw, linear"},
        {"raw:1", "expected raw, linear"},
        {"linear:", "a number is missing"},
        {"linear:0.04", "1 numbers"},
        {"linear:0.04,1,2", "3 numbers"},
        {"linear:0.04,", "a number is missing"},
        {"linear:0.04,x", "'x' is not a number"},
        {"linear:0,5", "gain must not be 0"},
        {"linear:nan,5", "not a number"},
        {"linear:1e999,5", "not a number"},
        {"planck:1,2,3", "3 numbers"},
        {"planck:1,2,3,4,1,20,7", "7 numbers"},
        {"planck:366545,1428,1,-342,0", "emissivity 0 is outside (0, 1]"},
        {"planck:366545,1428,1,-342,1.01", "emissivity 1.01 is outside (0, 1]"},
        {"planck:366545,1428,1,-342,-0.5", "outside (0, 1]"},
        {"planck:366545,1428,1,-342,0.9,-273.15", "not above absolute zero"},
        // R / (exp(1428 / 293.15) - 130) overflows: no reflected signal, needed when E < 1.
        {"planck:1e308,1428,130,-342,0.9", "reflected signal"},
        // Parameters no camera has, and calibrations that tell no raw value
        // from another: every pixel the same temperature, or none.
        {"planck:14906,0,1,-7000", "B 0 is not above 0"},
        {"planck:14906,-1396,1,-7000", "B -1396 is not above 0"},
        {"planck:0,1396,1,-7000", "R 0 is not above 0"},
        {"planck:-14906,1396,1,-7000", "R -14906 is not above 0"},
        {"planck:1,1396,1,-70000", "gives no temperature above absolute zero for any of the raw values 0 to 16383"},
        {"linear:1e300,0", "gives one temperature only (0 C) for all of the raw values 0 to 16383"},
        {"linear:1e-300,5", "gives one temperature only (5 C)"},
        {"linear:0.01,-500", "gives no temperature above absolute zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            zv::parseCalibration(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const zv::Error& e) {
            EXPECT_EQ(e.code(), zv::Errc::invalid_argument);
            expectError(std::string("calibration '") + c.text + "'", c.reason, e.what());
        }
    }
    // The factories check the same.
    EXPECT_THROW(zv::Calibration::planck(camera(0)), zv::Error);
    EXPECT_THROW(zv::Calibration::linear(0, 1), zv::Error);
    EXPECT_THROW(zv::Calibration::linear(1, NAN), zv::Error);
    EXPECT_THROW(zv::Calibration::linear(1e300, 0), zv::Error);
    // With E = 1 the reflected signal is not needed.
    zv::PlanckParameters p = camera();
    p.R = 1e308;
    p.F = 130;
    EXPECT_NO_THROW(zv::Calibration::planck(p));
}

TEST(CalibrationJson, ReadsBothKinds)
{
    const zv::Calibration linear = zv::parseCalibrationJson(" {\"kind\": \"linear\", \"gain\": 4e-2,\n\"offset\": -273.15}\n");
    EXPECT_EQ(linear.kind(), zv::CalibrationKind::linear);
    EXPECT_EQ(linear.gain(), 0.04);
    EXPECT_EQ(linear.offset(), -273.15);

    const zv::Calibration planck = zv::parseCalibrationJson(
        "{\"B\":1428,\"kind\":\"planck\",\"R\":366545,\"F\":1,\"O\":-342,\"emissivity\":0.9,\"reflected_c\":25}");
    EXPECT_NEAR(planck.toCelsius(4000), 37.303481521099854, 1e-9);
    const zv::Calibration defaults = zv::parseCalibrationJson("{\"kind\":\"planck\",\"R\":366545,\"B\":1428,\"F\":1,\"O\":-342}");
    EXPECT_EQ(defaults.planck().emissivity, 1);
    EXPECT_EQ(defaults.planck().reflectedC, 20);
    EXPECT_EQ(zv::parseCalibrationJson("{\"kind\":\"raw\"}").kind(), zv::CalibrationKind::raw);
}

TEST(CalibrationJson, AnythingElseIsAnErrorSayingWhat)
{
    const struct {
        const char* json;
        const char* reason;
    } cases[] = {
        {"", "expected '{'"},
        {"[]", "expected '{'"},
        {"{}", "no \"kind\""},
        {"{\"kind\":\"linear\",\"gain\":1}", "needs \"offset\""},
        {"{\"kind\":\"planck\",\"R\":1,\"B\":2,\"F\":1}", "needs \"O\""},
        {"{\"kind\":\"cubic\"}", "unknown kind \"cubic\""},
        {"{\"kind\":\"linear\",\"gain\":1,\"offset\":0,\"R\":5}", "\"R\" does not belong to a linear calibration"},
        {"{\"kind\":\"raw\",\"gain\":1}", "it takes none"},
        {"{\"kind\":\"linear\",\"gain\":1,\"gain\":2,\"offset\":0}", "\"gain\" given twice at byte 27"},
        {"{\"kind\":\"linear\",\"gain\":\"1\",\"offset\":0}", "\"gain\" must be a number"},
        {"{\"kind\":1}", "\"kind\" must be a string"},
        {"{\"kind\":\"linear\",\"gain\":true,\"offset\":0}", "must be a number"},
        {"{\"kind\":\"linear\",\"gain\":null,\"offset\":0}", "must be a number"},
        {"{\"kind\":\"linear\",\"gain\":[1],\"offset\":0}", "must be a number"},
        {"{\"kind\":\"linear\",\"gain\":{\"a\":1},\"offset\":0}", "must be a number"},
        {"{\"kind\":\"linear\",\"gain\":01,\"offset\":0}", "expected ',' or '}'"},
        {"{\"kind\":\"linear\",\"gain\":1.,\"offset\":0}", "digits after '.'"},
        {"{\"kind\":\"linear\",\"gain\":.5,\"offset\":0}", "must be a number"},
        {"{\"kind\":\"linear\",\"gain\":1e,\"offset\":0}", "digits in the exponent"},
        {"{\"kind\":\"linear\",\"gain\":1e999,\"offset\":0}", "out of range at byte 25"},
        {"{\"kind\":\"linear\",\"gain\":+1,\"offset\":0}", "must be a number"},
        {"{\"kind\":\"linear\",\"gain\":NaN,\"offset\":0}", "must be a number"},
        {"{\"kind\":\"lin\\u0065ar\",\"gain\":1,\"offset\":0}", "escapes"},
        {"{\"kind\":\"linear\",\"gain\":1,\"offset\":0,}", "expected a string"},
        {"{\"kind\":\"linear\" \"gain\":1}", "expected ',' or '}'"},
        {"{\"kind\":\"linear\",\"gain\":1,\"offset\":0", "expected ',' or '}'"},
        {"{\"kind\":\"linear\",\"gain\":1,\"offset\":0} x", "text after the object"},
        {"{\"kind\":\"linear\",\"gain\":1,\"offset\":0}{}", "text after the object"},
        {"{\"kind\":\"linear", "does not end"},
        {"{kind:\"linear\"}", "expected a string"},
        {"{\"kind\":\"linear\",\"gain\":0,\"offset\":0}", "gain must not be 0"},
        {"{\"kind\":\"planck\",\"R\":14906,\"B\":0,\"F\":1,\"O\":-7000}", "B 0 is not above 0"},
        {"{\"kind\":\"planck\",\"R\":366545,\"B\":1428,\"F\":1,\"O\":-342,\"emissivity\":1.5}", "outside (0, 1]"},
        {"\xEF\xBB\xBF{\"kind\":\"raw\"}", "expected '{'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            zv::parseCalibrationJson(c.json);
            ADD_FAILURE() << "accepted";
        } catch (const zv::Error& e) {
            EXPECT_EQ(e.code(), zv::Errc::invalid_argument);
            expectError("calibration JSON: ", c.reason, e.what());
        }
    }
}

} // namespace
