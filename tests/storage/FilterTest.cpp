// The filter grammar, evaluated on hand-made rows: which rows pass, that
// values built from user input are matched literally, and that texts outside
// the grammar fail with a message instead of being read some other way.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "storage/Filter.h"
#include "storage/FilterText.h"
#include "storage/Schema.h"
#include "storage/StorageError.h"

namespace korvane::storage {
namespace {

// The column list of the StockSelection table; the rows built below and every Filter::Parse call
// share it, so a row's cell at index i belongs to column i of this list.
const std::vector<ColumnDef>& SelectionColumns() {
    return FindTable("StockSelection")->columns;
}

// Two parallel vectors: labels[i] is the StockCode of values[i], so Passing can name the rows a
// filter lets through by their codes.
struct Rows {
    std::vector<std::string> labels;
    std::vector<std::vector<Value>> values;

    void Add(const std::map<std::string, Value>& cells) {
        // Each row starts with one default Value per column, and columns absent from cells keep
        // that default; the tests treat this as a missing value, as opposed to an empty text.
        std::vector<Value> row(SelectionColumns().size());
        for (const auto& [name, value] : cells)
            row[static_cast<std::size_t>(FindColumn(SelectionColumns(), name))] = value;
        // cells.at throws if StockCode is absent, and std::get throws if it is not a string, so
        // each sample row names its code as text.
        labels.push_back(std::get<std::string>(cells.at("StockCode")));
        values.push_back(std::move(row));
    }

    // Rows are visited in the order Add received them, so each expected list in the tests follows
    // SampleRows' order.
    std::vector<std::string> Passing(const Filter& filter) const {
        std::vector<std::string> passing;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (filter.Matches(values[i])) passing.push_back(labels[i]);
        return passing;
    }
};

// Five rows covering the clause forms: sz000001 has neither TestResult nor AccuracyAbove60,
// sh000016 has TestResult "" and no IsPool, and the two pool marks are "√" and a single blank.
Rows SampleRows() {
    Rows rows;
    rows.Add({{"StockType", "上证A股"},
              {"StockCode", "sh600000"},
              {"StockName", "浦发银行"},
              {"ForecastType", "最高价"},
              {"TestStatus", "已评测"},
              {"TestResult", "优良股"},
              {"IsPool", "√"},
              {"AccuracyAbove60", 80.0}});
    rows.Add({{"StockType", "深证A股"},
              {"StockCode", "sz000001"},
              {"StockName", "平安银行"},
              {"ForecastType", "最低价"},
              {"TestStatus", "未评测"},
              {"IsPool", " "}});
    // This name holds a quote, the word and, and a percent sign, each of which would change a
    // clause if pasted into it unescaped.
    rows.Add({{"StockType", "上证指数"},
              {"StockCode", "sh000001"},
              {"StockName", "O'Neil and 50%"},
              {"ForecastType", "最高价"},
              {"TestStatus", "已评测"},
              {"TestResult", "一般股"},
              {"IsPool", " "},
              {"AccuracyAbove60", 90.0}});
    rows.Add({{"StockType", "深证A股"},
              {"StockCode", "sz000002"},
              {"StockName", "万科A"},
              {"ForecastType", "最高价"},
              {"TestStatus", "已评测"},
              {"TestResult", "风险股"},
              {"IsPool", "√"},
              {"AccuracyAbove60", 100.0}});
    // "50ETF" contains "50" and a "5" followed by one character, so it passes if % or _ in a built
    // clause were taken as wildcards.
    rows.Add({{"StockType", "上证指数"},
              {"StockCode", "sh000016"},
              {"StockName", "50ETF"},
              {"ForecastType", "最低价"},
              {"TestStatus", "已评测"},
              {"TestResult", ""}});
    return rows;
}

using Codes = std::vector<std::string>;

// why labels the case in the failure trace; expected lists the passing StockCodes in SampleRows
// order.
struct MatchCase {
    const char* why;
    std::string filter;
    Codes expected;
};

TEST(Filter, SelectsTheRowsEachClauseFormDescribes) {
    const Rows rows = SampleRows();
    // The numeric cases show = on a number column compares values: 90.0 finds the 90 row, while 9
    // finds nothing. The two TestResult cases show sz000001, which has no TestResult, and
    // sh000016, whose TestResult is "", fall on the same side of both <> '' and = ''.
    const std::vector<MatchCase> cases = {
        {"empty filter shows all", "", {"sh600000", "sz000001", "sh000001", "sz000002", "sh000016"}},
        {"contains", "StockType like '%A股%'", {"sh600000", "sz000001", "sz000002"}},
        {"contains ignores ASCII case", "StockCode like '%SH6%'", {"sh600000"}},
        {"like without percent signs is equality", "IsPool like ' '", {"sz000001", "sh000001"}},
        {"pool mark contained", "IsPool like '%√%'", {"sh600000", "sz000002"}},
        {"numeric equality", "AccuracyAbove60 = 90", {"sh000001"}},
        {"numeric equality is exact", "AccuracyAbove60 = 9", {}},
        {"numeric equality by value, not text", "AccuracyAbove60 = 90.0", {"sh000001"}},
        {"text equality", "StockType = '深证A股'", {"sz000001", "sz000002"}},
        {"text equality is whole text", "StockType = '深证'", {}},
        {"not empty skips empty text and missing values",
         "TestResult<>''",
         {"sh600000", "sh000001", "sz000002"}},
        {"empty and missing compare alike", "TestResult = ''", {"sz000001", "sh000016"}},
        {"clauses joined by and",
         "StockType like '%A股%' and ForecastType like '%最高价%'",
         {"sh600000", "sz000002"}},
        {"blanks and keyword case around and",
         "  StockType like '%A股%'   AND  TestStatus like '%已评测%' ",
         {"sh600000", "sz000002"}},
        {"a number column matched as its text", "AccuracyAbove60 like '%8%'", {"sh600000"}},
        {"column names ignore case", "stockcode like '%000001%'", {"sz000001", "sh000001"}},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.why);
        // The filter text is streamed after the check so a failure shows which text gave the wrong
        // rows, next to the trace label.
        EXPECT_EQ(rows.Passing(Filter::Parse(c.filter, SelectionColumns())), c.expected) << c.filter;
    }
}

// Values as a user types them into a filter box, built into clauses the way
// the windows do: each must stay one clause that matches its text literally.
TEST(Filter, UserValuesWithQuotesPercentSignsOrAndAreMatchedLiterally) {
    const Rows rows = SampleRows();
    const std::vector<std::pair<std::string, Codes>> cases = {
        {"O'Neil", {"sh000001"}},
        {"50%", {"sh000001"}},  // "50ETF" would pass if % were a wildcard
        {"5_", {}},             // and "50ETF" if _ were one
        {" and ", {"sh000001"}},
        {"O'Neil and 50%", {"sh000001"}},
        {"%' or '1'='1", {}},
        {"' and StockCode like '%", {}},
        {"x%' and StockName like '%", {}},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        // ClauseCount of 1 shows that the value's quotes, percent signs and " and " were escaped
        // into one clause rather than splitting it or ending its quote early.
        const Filter contains = Filter::Parse(ContainsClause("StockName", value), SelectionColumns());
        EXPECT_EQ(contains.ClauseCount(), 1u);
        EXPECT_EQ(rows.Passing(contains), expected);

        // Every expected row is 已评测, so adding this TestStatus clause keeps the same expected
        // codes; the test then shows the escaping still holds after JoinClauses.
        const Filter combined = Filter::Parse(
            JoinClauses({ContainsClause("StockName", value), EqualsClause("TestStatus", "已评测")}),
            SelectionColumns());
        EXPECT_EQ(combined.ClauseCount(), 2u);
        EXPECT_EQ(rows.Passing(combined), expected);
    }
    // Equality must match the whole name, quote and percent sign included.
    const Filter equals = Filter::Parse(EqualsClause("StockName", "O'Neil and 50%"), SelectionColumns());
    EXPECT_EQ(rows.Passing(equals), Codes{"sh000001"});
    EXPECT_EQ(rows.Passing(Filter::Parse(NumberEqualsClause("AccuracyAbove60", 100), SelectionColumns())),
              Codes{"sz000002"});
    // NotEmptyClause must pass the same three rows as "TestResult<>''" does in the test above:
    // sh600000, sh000001 and sz000002.
    EXPECT_EQ(rows.Passing(Filter::Parse(NotEmptyClause("TestResult"), SelectionColumns())).size(), 3u);
}

TEST(Filter, TextOutsideTheGrammarIsRefusedWithAMessage) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a quote pasted into a value", "StockName like '%O'Neil%'"},
        {"unterminated quote", "StockName like '%abc"},
        {"unknown column", "Nope like '%a%'"},
        {"missing operator", "StockName"},
        {"like without quotes", "StockName like abc"},
        {"equals without value", "StockName = "},
        {"unsupported comparison", "AccuracyAbove60 > 5"},
        {"<> only against ''", "StockName <> 'x'"},
        {"dangling and", "StockName like '%a%' and"},
        {"or is not part of the grammar", "StockName like '%a%' or StockCode like '%b%'"},
        {"clauses without and", "StockName like '%a%' StockCode like '%b%'"},
        {"number glued to a word", "AccuracyAbove60 = 90abc"},
    };
    for (const auto& [why, text] : cases) {
        SCOPED_TRACE(why);
        // A try block is used rather than EXPECT_THROW so that the error's kind and message can
        // also be checked.
        try {
            Filter::Parse(text, SelectionColumns());
            ADD_FAILURE() << "accepted: " << text;
        } catch (const StorageError& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::FilterSyntax);
            EXPECT_NE(std::string(e.what()).find("筛选条件有误"), std::string::npos) << e.what();
            // The message must hold the fixed phrase and the whole rejected text, so a user can
            // see which filter was refused.
            EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
        }
    }
    // Data1 is a StockForecast column that the views fill with SetBytes; a like clause on it is
    // refused even with the forecast columns.
    EXPECT_THROW(Filter::Parse("Data1 like '%a%'", FindTable("StockForecast")->columns), StorageError);
}

}  // namespace
}  // namespace korvane::storage
