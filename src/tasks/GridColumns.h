#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::tasks {

// What a list grid shows of a table view, column by column. The grid of a window and its
// spreadsheet export read the same list, so both show the same captions, alignments and colours.

struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

enum class CellAlignment { Left, Center, Right };

// How a column colours its cells by their text.
enum class ColourRule {
    None,
    // The background by the evaluation grade (TestResult): 优良股, 一般股, 风险股, 高风险股, other.
    GradeBackground,
    // The text by the trend word that starts a ForecastTrend: 上涨 green, 下跌 red, 持平 yellow, other
    // white.
    TrendText,
};

struct GridColumn {
    std::string caption;  // the column title
    std::string column;   // the table column it shows
    CellAlignment alignment = CellAlignment::Center;
    ColourRule colour = ColourRule::None;
    // The widest text the column usually holds, when wider than its caption: the grid is as wide as
    // this without measuring every row of a long list.
    std::string widthSample{};
};
using GridColumns = std::vector<GridColumn>;

// The colours a cell takes by its column's rule; none where the grid's own look applies.
struct CellColours {
    std::optional<Rgb> background;
    std::optional<Rgb> text;
};
CellColours ColoursFor(ColourRule rule, std::string_view text);

}  // namespace korvane::tasks
