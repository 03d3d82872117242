#include "gp/GpParams.h"

#include <cmath>

namespace korvane::gp {

std::string GpParams::Validate() const {
    if (popSize < 1 || popSize > kMaxPopulation)
        return "population size must be between 1 and " + std::to_string(kMaxPopulation);
    if (!(pc >= 0.0 && pc <= 1.0)) return "crossover rate must be between 0 and 1";
    if (!(pm >= 0.0 && pm <= 1.0)) return "mutation rate must be between 0 and 1";
    if (createDepth < 1 || createDepth > kMaxTreeDepthParam)
        return "creation depth must be between 1 and " + std::to_string(kMaxTreeDepthParam);
    if (maxDepth < 1 || maxDepth > kMaxTreeDepthParam)
        return "depth limit must be between 1 and " + std::to_string(kMaxTreeDepthParam);
    if (generations < 0) return "generation limit must not be negative";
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
            sse = 1e128L;
            p = 0.0;
        } else {
            const long double d = static_cast<long double>(p) - samples[i].y;
            sse += d * d;
        }
        if (i > 0) {
            const double y = samples[i].y;
            const double yPrev = samples[i - 1].y;
            if ((y > yPrev && p > prev) || (y < yPrev && p < prev) || (y == yPrev && p == prev)) ++hits;
        }
        prev = p;
    }
    Scores s;
    s.trendAccuracy = static_cast<double>(hits) * 100.0 / static_cast<double>(n - 1);
    s.priceAccuracy =
        static_cast<double>(1000.0L / (logl(sqrtl(sse / static_cast<long double>(n) + 1.0L)) + 1.0L));
    s.fitness = s.trendAccuracy / 100.0 * 0.5 + s.priceAccuracy / 1000.0 * 0.5;
    return s;
}

}  // namespace korvane::gp
