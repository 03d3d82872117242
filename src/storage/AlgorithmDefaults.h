#pragma once

namespace korvane::storage {

// The values the AlgorithmSet row starts with; both parameter sets (1 for
// evaluation, 2 for forecast training) share them.
inline constexpr int kDefaultPopSize = 30;
inline constexpr double kDefaultCrossoverRate = 0.8;
inline constexpr double kDefaultMutationRate = 0.1;
inline constexpr int kDefaultCreateDepth = 10;
inline constexpr int kDefaultEvolvedDepth = 20;
inline constexpr int kDefaultGenerations = 1000;

}  // namespace korvane::storage
