// The integer mapping of raw values onto an output range, used by every
// renderer.
#include <gtest/gtest.h>

#include "zivudurod.h"

namespace {

struct ScaleCase {
    unsigned int value, lowBound, upBound, minOutput, maxOutput;
    unsigned int expected;
};

TEST(Scale, MapsValuesByTheExactIntegerRules)
{
    const ScaleCase cases[] = {
        // 0 and an empty range give 0, whatever minOutput is.
        {0, 10, 20, 5, 9, 0},
        {15, 7, 7, 5, 9, 0},
        // Reversed bounds: the low-bound test comes first.
        {15, 20, 10, 0, 255, 0},
        {25, 20, 10, 0, 255, 255},
        // Frame range 1000..2000 onto gray.
        {999, 1000, 2000, 0, 255, 0},
        {1000, 1000, 2000, 0, 255, 0},
        {1001, 1000, 2000, 0, 255, 0},
        {1500, 1000, 2000, 0, 255, 127},
        {1999, 1000, 2000, 0, 255, 254},
        {2000, 1000, 2000, 0, 255, 255},
        {5000, 1000, 2000, 0, 255, 255},
        // Onto the colour ramp: with a range of 799 the result is value - low.
        {1001, 1000, 1799, 0, 799, 1},
        {1798, 1000, 1799, 0, 799, 798},
        {1500, 1000, 2000, 0, 799, 399},
        // At or below the low bound gives minOutput, not 0.
        {1000, 1000, 2000, 40, 50, 40},
        {1500, 1000, 2000, 40, 50, 45},
        // The product wraps modulo 2^32: 0x70000000 * 3 -> 0x50000000, / 4.
        {5, 2, 6, 0, 0x70000000u, 0x14000000u},
        // The sum exceeds 2^31 and compares as negative: below minOutput.
        {15, 10, 20, 0x7FFFFFF0u, 0x7FFFFFF0u + 200, 0x7FFFFFF0u},
        // maxOutput above 2^31 compares as negative: every result exceeds it.
        {15, 10, 20, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
        // minOutput above maxOutput: the difference wraps, maxOutput wins.
        {15, 10, 20, 200, 100, 100},
    };
    for (const ScaleCase& c : cases) {
        EXPECT_EQ(c.expected, scale(c.value, c.lowBound, c.upBound, c.minOutput, c.maxOutput))
            << "scale(" << c.value << ", " << c.lowBound << ", " << c.upBound << ", "
            << c.minOutput << ", " << c.maxOutput << ")";
    }
}

} // namespace
