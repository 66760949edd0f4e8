// The exported inverse of the calibration cubic.
#include <gtest/gtest.h>

#include "bertdrive.h"

namespace {

TEST(InversePolynomial, FirstXWithinTheTightestTolerance)
{
    // P(x) = 2x + 10: P(100) = 210.
    double linear[4] = {0.0, 0.0, 2.0, 10.0};
    // P(x) = x^3 / 1000: P(100) = 1000, P(200) = 8000.
    double cubic[4] = {0.001, 0.0, 0.0, 0.0};
    struct Case {
        double* c;
        double y;
        int x;
    } cases[] = {
        {linear, 210.0, 100},   // exact
        {linear, 210.4, 100},   // within 0.5
        {linear, 211.0, 100},   // 0.5 misses 100 and 101 (211 vs 210, 212): 1 finds 100 first
        {linear, 9.0, 0},       // below P(0) by 1: found at the second tolerance
        {linear, 2100.0, -1},   // beyond P(1000) + 8
        {linear, 2018.0, 1000}, // P(1000) = 2010 within 8
        {cubic, 8000.0, 200},
        {cubic, 0.3, 0},        // flat start: the first x, not the nearest
    };
    for (const auto& c : cases) EXPECT_EQ(InversePolynomial(c.c, c.y), c.x) << c.y;
    EXPECT_EQ(InversePolynomial(nullptr, 1.0), -1);
}

}  // namespace
