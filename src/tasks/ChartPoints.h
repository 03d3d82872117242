#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace korvane::tasks {

// One point of a chart line, with the text its x axis shows under it (a day "yy-mm-dd", say);
// charts of every window take whole lists of these.
struct ChartPoint {
    double x = 0.0;
    double y = 0.0;
    std::string label;
};

// The point of `points` nearest to the mouse at (mouseX, mouseY) in axis values, distances measured
// after scaling both axes to the points' own ranges (an axis whose points all share one value is not
// scaled); the point only when it lies within 0.01. A later point wins a tie.
std::optional<std::size_t> NearestPoint(const std::vector<ChartPoint>& points, double mouseX, double mouseY);

}  // namespace korvane::tasks
