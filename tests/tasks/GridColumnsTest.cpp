// The colour rules of list grid columns, as the grid and the spreadsheet export apply them.
#include <gtest/gtest.h>

#include "tasks/GridColumns.h"

namespace korvane::tasks {
namespace {

// One table row: the rule and cell text given to ColoursFor, and the background and text colour it
// must give back, where std::nullopt means the rule leaves that colour unset.
struct ColourCase {
    const char* why;
    ColourRule rule;
    const char* text;
    std::optional<Rgb> background;
    std::optional<Rgb> textColour;
};

// Trend text is judged by its first two characters only, so a leading space or a lone first
// character falls back to white text. A grade must equal the whole cell, so a trailing space falls
// back to the default background {63, 64, 73}.
TEST(GridColumns, CellsAreColouredByTheirColumnsRule) {
    constexpr Rgb white{255, 255, 255};
    const ColourCase cases[] = {
        {"best grade", ColourRule::GradeBackground, "优良股", Rgb{0, 64, 0}, std::nullopt},
        {"fair grade", ColourRule::GradeBackground, "一般股", Rgb{0, 128, 0}, std::nullopt},
        {"risky grade", ColourRule::GradeBackground, "风险股", Rgb{128, 128, 0}, std::nullopt},
        {"high risk is not read as risky", ColourRule::GradeBackground, "高风险股", Rgb{255, 0, 0},
         std::nullopt},
        {"no grade yet", ColourRule::GradeBackground, "", Rgb{63, 64, 73}, std::nullopt},
        {"a grade must match whole", ColourRule::GradeBackground, "优良股 ", Rgb{63, 64, 73}, std::nullopt},
        {"up with arrow and price", ColourRule::TrendText, "上涨↑  ＞12.35", std::nullopt, Rgb{0, 255, 0}},
        {"down", ColourRule::TrendText, "下跌↓  ＜9.5", std::nullopt, Rgb{255, 0, 0}},
        {"flat, the word alone", ColourRule::TrendText, "持平", std::nullopt, Rgb{255, 255, 0}},
        {"only the first two characters count", ColourRule::TrendText, " 上涨", std::nullopt, white},
        {"half a word", ColourRule::TrendText, "上", std::nullopt, white},
        {"no forecast yet", ColourRule::TrendText, "", std::nullopt, white},
        {"plain column", ColourRule::None, "优良股", std::nullopt, std::nullopt},
    };
    for (const ColourCase& c : cases) {
        // All cases share one loop, so SCOPED_TRACE tags any failure with that case's why text.
        SCOPED_TRACE(c.why);
        const CellColours colours = ColoursFor(c.rule, c.text);
        EXPECT_EQ(colours.background, c.background);
        EXPECT_EQ(colours.text, c.textColour);
    }
}

}  // namespace
}  // namespace korvane::tasks
