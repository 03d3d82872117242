// Sort texts: numbers as numbers (also the two percentage text columns),
// text as text, empty values at the small end, ties kept in arrival order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "storage/Schema.h"
#include "storage/SortOrder.h"
#include "storage/StorageError.h"

namespace korvane::storage {
namespace {

// Columns of StockForecast, shared by Add, Sorted and SortOrder::Parse so cell indexes agree.
const std::vector<ColumnDef>& ForecastColumns() {
    return FindTable("StockForecast")->columns;
}

// Rows of StockForecast labelled by their StockName.
struct Rows {
    std::vector<std::vector<Value>> values;

    void Add(const std::map<std::string, Value>& cells) {
        // Cells not named stay default, which the tests use as a missing value.
        std::vector<Value> row(ForecastColumns().size());
        for (const auto& [name, value] : cells)
            row[static_cast<std::size_t>(FindColumn(ForecastColumns(), name))] = value;
        values.push_back(std::move(row));
    }

    std::vector<std::string> Sorted(std::string_view sort) const {
        // Sorting permutes row indexes, not rows, and the indexes start in arrival order, so tied
        // rows coming out in that order shows the sort is stable.
        std::vector<std::size_t> order(values.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        SortOrder::Parse(sort, ForecastColumns()).Sort(order, values);
        std::vector<std::string> names;
        const auto name = static_cast<std::size_t>(FindColumn(ForecastColumns(), "StockName"));
        // std::get throws unless StockName is a string, so every row, including "missing", must
        // set it.
        for (std::size_t i : order) names.push_back(std::get<std::string>(values[i][name]));
        return names;
    }
};

using Names = std::vector<std::string>;

TEST(SortOrder, PercentageTextColumnsSortAsNumbersWithEmptiesAtTheSmallEnd) {
    Rows rows;
    for (const char* accuracy : {"95", "100", "", "5", "45"})
        rows.Add({{"StockName", std::string("a") + accuracy},
                  {"ForecastAccuracy", std::string(accuracy)},
                  {"TrainBestTrendAccuracy", std::string(accuracy)}});
    // The "a" row has empty texts, while "missing" sets no accuracy column at all.
    rows.Add({{"StockName", "missing"}});

    for (const char* column : {"ForecastAccuracy", "TrainBestTrendAccuracy"}) {
        SCOPED_TRACE(column);
        // 100 above 95 shows numeric order, where text order would put "95" first. Both "a" and
        // "missing" count as smallest and stay in arrival order, so DESC ends with them and ASC
        // starts with them.
        EXPECT_EQ(rows.Sorted(std::string(column) + " DESC"),
                  (Names{"a100", "a95", "a45", "a5", "a", "missing"}));
        EXPECT_EQ(rows.Sorted(std::string(column) + " ASC"),
                  (Names{"a", "missing", "a5", "a45", "a95", "a100"}));
    }
    // Any other text column compares as text.
    rows.values.clear();
    for (const char* fitness : {"95", "100", "5"})
        rows.Add({{"StockName", std::string(fitness)}, {"TrainBestFitness", std::string(fitness)}});
    // As text, "95" > "5" > "100" when compared character by character.
    EXPECT_EQ(rows.Sorted("TrainBestFitness DESC"), (Names{"95", "5", "100"}));
}

TEST(SortOrder, KeysApplyInTurnAndTiesKeepArrivalOrder) {
    Rows rows;
    rows.Add({{"StockName", "n1"},
              {"AccuracyAbove60", 80.0},
              {"StockType", "深证A股"},
              {"StockCode", "sz000002"}});
    rows.Add({{"StockName", "n2"},
              {"AccuracyAbove60", 100.0},
              {"StockType", "上证A股"},
              {"StockCode", "sh600000"}});
    rows.Add({{"StockName", "n3"}, {"StockType", "上证A股"}, {"StockCode", "sh600001"}});
    rows.Add({{"StockName", "n4"},
              {"AccuracyAbove60", 80.0},
              {"StockType", "上证A股"},
              {"StockCode", "sh600009"}});
    rows.Add({{"StockName", "n5"},
              {"AccuracyAbove60", 80.0},
              {"StockType", "上证A股"},
              {"StockCode", "sh600009"}});
    rows.Add(
        {{"StockName", "n6"}, {"AccuracyAbove60", 9.5}, {"StockType", "上证A股"}, {"StockCode", "sh600003"}});

    // 9.5 below 80 proves numeric order; n4 before n5 proves stability.
    EXPECT_EQ(rows.Sorted("AccuracyAbove60 DESC, StockType ASC,StockCode ASC"),
              (Names{"n2", "n4", "n5", "n1", "n6", "n3"}));
    // n3 has no AccuracyAbove60, so it comes first; the three 80s keep arrival order n1, n4, n5.
    EXPECT_EQ(rows.Sorted("AccuracyAbove60 ASC"), (Names{"n3", "n6", "n1", "n4", "n5", "n2"}));
    // A key may leave out its direction; n4 and n5 tie on StockCode and come out n4 first.
    EXPECT_EQ(rows.Sorted("StockCode DESC,StockName"), (Names{"n1", "n4", "n5", "n6", "n3", "n2"}));
    // An empty sort text leaves arrival order unchanged.
    EXPECT_EQ(rows.Sorted(""), (Names{"n1", "n2", "n3", "n4", "n5", "n6"}));
}

TEST(SortOrder, TextOutsideTheGrammarIsRefused) {
    // Refused: an unknown column, an unknown direction, a trailing comma, two keys with no comma,
    // the bytes column Data1, and extra text after a key.
    for (const char* text : {"Nope ASC", "StockCode UP", "StockCode ASC,", "StockCode ASC StockName DESC",
                             "Data1 ASC", "StockCode; drop table StockInfo"}) {
        SCOPED_TRACE(text);
        try {
            SortOrder::Parse(text, ForecastColumns());
            ADD_FAILURE() << "accepted";
        } catch (const StorageError& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::SortSyntax);
            // Every refusal is a SortSyntax error whose message carries the fixed phrase.
            EXPECT_NE(std::string(e.what()).find("排序条件有误"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace korvane::storage
