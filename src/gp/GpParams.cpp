/*
 * Checks a parameter set and scores a tree's outputs against the samples, combining a trend score
 * and a price score into one fitness.
 */
#include "gp/GpParams.h"

#include <cmath>

namespace korvane::gp {

std::string GpParams::Validate() const {
    if (popSize < 1 || popSize > kMaxPopulation)
        return "种群规模必须在 1 到 " + std::to_string(kMaxPopulation) + " 之间";
    // Written as a negated range test, so a NaN is rejected as well.
    if (!(pc >= 0.0 && pc <= 1.0)) return "交叉概率必须在 0 到 1 之间";
    if (!(pm >= 0.0 && pm <= 1.0)) return "变异概率必须在 0 到 1 之间";
    if (createDepth < 1 || createDepth > kMaxTreeDepthParam)
        return "初始树深度必须在 1 到 " + std::to_string(kMaxTreeDepthParam) + " 之间";
    if (maxDepth < 1 || maxDepth > kMaxTreeDepthParam)
        return "演化树深度上限必须在 1 到 " + std::to_string(kMaxTreeDepthParam) + " 之间";
    if (generations < 0) return "演化代数不能为负数";
    return {};
}

Scores ScoreOutputs(const double* outputs, const unsigned char* failed, const SampleSet& samples) {
    // The error sum is kept in extended precision: squared errors of outputs
    // near the double limit stay finite there, so any tree gets a real score.
    long double sse = 0.0L;
    long hits = 0;
    double prev = 0.0;
    const std::size_t n = samples.size();
    for (std::size_t i = 0; i < n; ++i) {
        double p = outputs[i];
        if (failed[i]) {
            // A failure replaces the sum instead of adding to it; errors of later samples still
            // add on top.
            sse = 1e128L;
            p = 0.0;
        } else {
            const long double d = static_cast<long double>(p) - samples[i].y;
            sse += d * d;
        }
        if (i > 0) {
            const double y = samples[i].y;
            const double yPrev = samples[i - 1].y;
            // A hit is a day whose output moves the same way as its target did from the day
            // before, a failed output counting as 0.
            if ((y > yPrev && p > prev) || (y < yPrev && p < prev) || (y == yPrev && p == prev)) ++hits;
        }
        prev = p;
    }
    Scores s;
    s.trendAccuracy = static_cast<double>(hits) * 100.0 / static_cast<double>(n - 1);
    // This is 1000 / (ln sqrt(mse + 1) + 1). An exact fit gives 1000; mse = e² - 1 ≈ 6.39 gives ln
    // e = 1 and so 500.
    s.priceAccuracy =
        static_cast<double>(1000.0L / (logl(sqrtl(sse / static_cast<long double>(n) + 1.0L)) + 1.0L));
    // Each score weighs half: trend 60 and price 500 give 0.3 + 0.25 = 0.55.
    s.fitness = s.trendAccuracy / 100.0 * 0.5 + s.priceAccuracy / 1000.0 * 0.5;
    return s;
}

}  // namespace korvane::gp
