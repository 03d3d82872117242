/*
 * Hit-tests a mouse position against chart points by finding the point nearest in distance
 * normalised to each axis's span.
 */
#include "tasks/ChartPoints.h"

#include <algorithm>
#include <cmath>

namespace korvane::tasks {

std::optional<std::size_t> NearestPoint(const std::vector<ChartPoint>& points, double mouseX, double mouseY) {
    if (points.empty()) return std::nullopt;
    double minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
    for (const ChartPoint& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // Points that all share one value on an axis leave it unscaled rather than divide by zero.
    const double spanX = maxX > minX ? maxX - minX : 1.0;
    const double spanY = maxY > minY ? maxY - minY : 1.0;
    // Any real distance beats this start, and the <= below lets a later equal point replace an
    // earlier one.
    double best = 1e16;
    std::optional<std::size_t> nearest;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double dx = (mouseX - points[i].x) / spanX;
        const double dy = (mouseY - points[i].y) / spanY;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d <= best) {
            best = d;
            nearest = i;
        }
    }
    // With spans of 100 on x and 2 on y, a point 0.5 away on x and 0.01 away on y lies about
    // 0.0071 away and is hit.
    if (best > 0.01) return std::nullopt;
    return nearest;
}

}  // namespace korvane::tasks
