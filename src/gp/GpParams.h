#pragma once

#include <array>
#include <string>
#include <vector>

namespace korvane::gp {

// One parameter set of the evolution.
struct GpParams {
    int popSize = 30;        // number of individuals
    double pc = 0.8;         // probability that a pair is crossed
    double pm = 0.1;         // probability that an individual is mutated
    int createDepth = 10;    // depth at which new trees end in terminals
    int maxDepth = 20;       // largest depth a tree may keep after crossover or mutation
    int generations = 1000;  // generations after the initial one

    // Empty when the set can be run, else a description of the first bad value.
    std::string Validate() const;
};

// Limits of what one engine run accepts.
inline constexpr int kMaxPopulation = 5000;
inline constexpr int kMaxSamples = 5000;
inline constexpr int kMaxTreeDepthParam = 20;

// One training sample: the nine inputs x1 .. x9 and the target.
struct Sample {
    std::array<double, 9> x{};
    double y = 0.0;
};
using SampleSet = std::vector<Sample>;

// The three scores of an individual.
struct Scores {
    double fitness = 0.0;        // in [0, 1], higher is better
    double trendAccuracy = 0.0;  // percent of day-to-day moves predicted in the right direction
    double priceAccuracy = 0.0;  // in (0, 1000], 1000 for an exact fit
};

// Scores a tree's outputs against the samples. `failed[i]` marks a sample on
// which the evaluation failed; its output is taken as 0 and it charges an
// error of 1e128 in place of the sum so far. Needs at least two samples.
Scores ScoreOutputs(const double* outputs, const unsigned char* failed, const SampleSet& samples);

}  // namespace korvane::gp
