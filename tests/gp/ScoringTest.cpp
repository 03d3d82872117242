#include <gtest/gtest.h>

#include <cmath>

#include "gp/GpParams.h"

namespace korvane::gp {
namespace {

SampleSet Targets(std::initializer_list<double> ys) {
    SampleSet s;
    for (double y : ys) s.push_back(Sample{{}, y});
    return s;
}

TEST(Scoring, WorkedExample) {
    const SampleSet samples = Targets({10, 11, 11});
    const double out[] = {9, 12, 12};
    const unsigned char failed[] = {0, 0, 0};
    const Scores s = ScoreOutputs(out, failed, samples);
    EXPECT_EQ(s.trendAccuracy, 100.0);  // both rise on day 1, both stay flat on day 2
    EXPECT_NEAR(s.priceAccuracy, 1000.0 / (std::log(std::sqrt(2.0)) + 1), 1e-9);
    EXPECT_NEAR(s.priceAccuracy, 742.6256, 1e-4);
    EXPECT_NEAR(s.fitness, 0.871313, 1e-6);
}

TEST(Scoring, ExactFitScoresFullPriceAccuracy) {
    const SampleSet samples = Targets({5, 6, 4, 4});
    const double out[] = {5, 6, 4, 4};
    const unsigned char failed[4] = {};
    const Scores s = ScoreOutputs(out, failed, samples);
    EXPECT_EQ(s.priceAccuracy, 1000.0);
    EXPECT_EQ(s.trendAccuracy, 100.0);
    EXPECT_EQ(s.fitness, 0.5 + s.trendAccuracy / 200);
}

TEST(Scoring, FailedSampleChargesHugeErrorButKeepsTrendCredit) {
    // 100 rising targets; the output follows them except on day 50, where the
    // evaluation fails and counts as 0.
    SampleSet samples;
    std::vector<double> out;
    std::vector<unsigned char> failed;
    for (int i = 0; i < 100; ++i) {
        samples.push_back(Sample{{}, 100.0 + i});
        out.push_back(100.0 + i);
        failed.push_back(i == 50);
    }
    const Scores s = ScoreOutputs(out.data(), failed.data(), samples);
    // Day 50 (0 after a rise) and day 51 (back up from 0, a rise) : day 50 misses.
    EXPECT_NEAR(s.trendAccuracy, 98.0 * 100 / 99, 1e-12);
    EXPECT_NEAR(s.priceAccuracy, 1000.0 / (std::log(std::sqrt(1e128 / 100 + 1)) + 1), 1e-9);
    EXPECT_NEAR(s.priceAccuracy, 6.85, 0.01);
}

TEST(Scoring, ConstantOutputHitsOnlyFlatDays) {
    const SampleSet samples = Targets({1, 2, 2, 1, 1, 1});
    const double out[] = {7, 7, 7, 7, 7, 7};
    const unsigned char failed[6] = {};
    EXPECT_NEAR(ScoreOutputs(out, failed, samples).trendAccuracy, 3 * 100.0 / 5, 1e-12);
}

TEST(Scoring, HugeOutputsStillScoreFinite) {
    // Squared errors beyond the double range must not turn into infinities.
    const SampleSet samples = Targets({1, 2});
    const double out[] = {1.7e308, -1.7e308};
    const unsigned char failed[2] = {};
    const Scores s = ScoreOutputs(out, failed, samples);
    EXPECT_TRUE(std::isfinite(s.priceAccuracy));
    EXPECT_GT(s.priceAccuracy, 0.0);
    EXPECT_LT(s.priceAccuracy, 10.0);
}

}  // namespace
}  // namespace korvane::gp
