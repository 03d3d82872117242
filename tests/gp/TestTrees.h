#pragma once

// Small helpers for building trees and samples in the engine tests.

#include <string>

#include "gp/GpParams.h"
#include "gp/TreeNode.h"
#include "marketdata/DailySeries.h"

namespace korvane::gp::testing {

inline TreePtr Leaf(const std::string& text) {
    return MakeNode(0, text, 0);
}
inline TreePtr Un(const std::string& op, TreePtr v) {
    return MakeNode(1, op, 0, nullptr, std::move(v));
}
inline TreePtr Bin(const std::string& op, TreePtr l, TreePtr r) {
    return MakeNode(2, op, 0, std::move(l), std::move(r));
}

// The 100 training samples of the bundled Shanghai Composite bars ending on
// `endDate`, laid out as training lays them out (x1..x4 closes of the four
// days before, x5/x6 highs and x7/x8 lows of the two days before, x9 the
// volume of the day before; the target is the day's high). Built here rather
// than through the forecast library, which links the engine without the
// sanitizers the engine tests also run under.
inline SampleSet RealSamples(const std::string& endDate = "2024-09-19", std::size_t count = 100) {
    const auto series = marketdata::ReadDailyCsvFile(KORVANE_DATA_DIR "/kline/sh000001.csv");
    std::size_t end = 0;
    while (end < series.Size() && series.dates[end] <= endDate) ++end;
    SampleSet samples;
    for (std::size_t f = end - count; f < end; ++f) {
        Sample s;
        for (std::size_t k = 0; k < 4; ++k) s.x[k] = std::stod(series.closes[f - 1 - k]);
        s.x[4] = std::stod(series.highs[f - 1]);
        s.x[5] = std::stod(series.highs[f - 2]);
        s.x[6] = std::stod(series.lows[f - 1]);
        s.x[7] = std::stod(series.lows[f - 2]);
        s.x[8] = std::stod(series.volumes[f - 1]);
        s.y = std::stod(series.highs[f]);
        samples.push_back(s);
    }
    return samples;
}

}  // namespace korvane::gp::testing
