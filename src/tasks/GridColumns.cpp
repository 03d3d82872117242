#include "tasks/GridColumns.h"

namespace korvane::tasks {

namespace {

Rgb GradeBackground(std::string_view grade) {
    if (grade == "优良股") return {0, 64, 0};
    if (grade == "一般股") return {0, 128, 0};
    if (grade == "风险股") return {128, 128, 0};
    if (grade == "高风险股") return {255, 0, 0};
    return {63, 64, 73};
}

// The trend word is the first two characters of the cell; what follows (an arrow, a price) varies.
Rgb TrendText(std::string_view trend) {
    if (trend.starts_with("上涨")) return {0, 255, 0};
    if (trend.starts_with("下跌")) return {255, 0, 0};
    if (trend.starts_with("持平")) return {255, 255, 0};
    return {255, 255, 255};
}

}  // namespace

CellColours ColoursFor(ColourRule rule, std::string_view text) {
    switch (rule) {
        case ColourRule::GradeBackground:
            return {GradeBackground(text), std::nullopt};
        case ColourRule::TrendText:
            return {std::nullopt, TrendText(text)};
        case ColourRule::None:
            break;
    }
    return {};
}

}  // namespace korvane::tasks
