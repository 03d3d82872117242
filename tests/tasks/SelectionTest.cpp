// The selection list's filters and the pool operations, on a real StockSelection table.
#include <gtest/gtest.h>

#include <algorithm>

#include "storage/Columns.h"
#include "support/TempFolder.h"
#include "tasks/DatabaseSetup.h"
#include "tasks/Selection.h"

namespace korvane::tasks {
namespace {

namespace col = storage::col;

// One StockSelection row as the tests seed it: the texts go into TestResult, TestStatus and IsPool
// as they are, and above60 goes into AccuracyAbove60, the number the share box is matched against.
struct Row {
    const char* code;
    const char* grade;   // "" not graded
    const char* status;  // TestStatus
    const char* pool;    // IsPool
    double above60;
};

// The boxes of the selection list in its order: type, code, name, price type, status (fixed), grade,
// pool choice, share, the choice of the stocks ahead of the rule.
struct Boxes {
    // Pool and ahead start at "全部", which narrows nothing, so an empty Boxes lists every evaluated
    // row. Code, grade and share start empty.
    std::string code, grade, pool = "全部", share, ahead = "全部";
    // Nine texts in the order of list.filters (cStockType … cRuleVerdict). The status slot stays
    // empty because the fixed TestStatus clause already covers it.
    std::vector<std::string> Texts() const { return {"", code, "", "", "", grade, pool, share, ahead}; }
};
// Each helper sets one box and keeps the defaults for the rest. Ahead is left out of the braces,
// so it keeps its "全部".
Boxes Code(std::string code) {
    return {std::move(code), "", "全部", ""};
}
Boxes Pool(std::string pool) {
    return {"", "", std::move(pool), ""};
}
Boxes Share(std::string share) {
    return {"", "", "全部", std::move(share)};
}

// Each test gets a fresh temporary folder and database. m_folder is declared before m_database, so
// the folder exists by the time its path is opened.
class Selection : public ::testing::Test {
protected:
    // Every row gets the same type, name and price type "最高价". Mark later looks rows up by the key
    // (code, "最高价"), so that price type must stay the same.
    void Add(const std::vector<Row>& rows) {
        storage::TableView view = m_database.OpenTable(storage::tbl::StockSelection);
        for (const Row& r : rows) {
            view.Append();
            view.SetText(col::StockType, "上证A股");
            view.SetText(col::StockCode, r.code);
            view.SetText(col::StockName, "名称");
            view.SetText(col::ForecastType, "最高价");
            view.SetText(col::TestStatus, r.status);
            view.SetText(col::TestResult, r.grade);
            view.SetText(col::IsPool, r.pool);
            view.SetNumber(col::AccuracyAbove60, r.above60);
            view.Post();
        }
    }
    // The rows under the boxes, in code order.
    storage::TableView Listed(const Boxes& boxes) {
        // Listed applies the list's own filter text to the boxes. It sorts by StockCode so that
        // expectations can be written in code order. It leaves the cursor on the first row, where
        // DecideToggle and the pool operations read it.
        storage::TableView view = m_database.OpenTable(storage::tbl::StockSelection);
        view.SetFilter(ListFilterText(SelectionListDefinition(), boxes.Texts()));
        view.SetSort("StockCode ASC");
        view.First();
        return view;
    }
    std::vector<std::string> Codes(const Boxes& boxes) {
        storage::TableView view = Listed(boxes);
        std::vector<std::string> codes;
        // The loop calls First again, so the walk does not depend on where Listed left the cursor.
        for (view.First(); !view.Eof(); view.Next()) codes.push_back(view.GetText(col::StockCode));
        return codes;
    }
    std::string Mark(const char* code) {
        // Mark reads through its own view by key. It therefore shows what the file holds, not what
        // a listed view still caches.
        storage::TableView row = m_database.OpenRowByKey(storage::tbl::StockSelection, {code, "最高价"});
        return row.GetText(col::IsPool);
    }

    korvane::testing::TempFolder m_folder;
    storage::Database m_database = OpenOrCreateDatabase(m_folder.Path());
};

TEST_F(Selection, TheListShowsEvaluatedRowsUnderEachKindOfBox) {
    // sh600001 is 未评测, so the fixed status clause hides it in every case below.
    Add({{"sh600000", "优良股", "已评测", " ", 90},
         {"sz000600", "一般股", "已评测", "√", 80},
         {"sh601000", "风险股", "已评测", "√", 100},
         {"sh600001", "", "未评测", " ", 90}});
    struct Case {
        const char* why;
        Boxes boxes;
        std::vector<std::string> codes;
    } cases[] = {
        {"an unevaluated row never shows", {}, {"sh600000", "sh601000", "sz000600"}},
        {"a code part matches anywhere in the code", Code("60"), {"sh600000", "sh601000", "sz000600"}},
        {"a code part matches anywhere in the code", Code("0006"), {"sz000600"}},
        {"the share matches exactly: 90, not 80 or 100", Share("90"), {"sh600000"}},
        {"the share's number may be written as a decimal", Share(" 80.0 "), {"sz000600"}},
        {"未添加 takes the rows marked with a blank", Pool("未添加"), {"sh600000"}},
        {"已添加 takes the ticked rows", Pool("已添加"), {"sh601000", "sz000600"}},
        {"the boxes narrow together", {"", "股", "已添加", "100"}, {"sh601000"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Codes(c.boxes), c.codes) << c.why;
}

TEST_F(Selection, AShareThatIsNoNumberFromZeroToHundredShowsNoRowAndSaysWhy) {
    Add({{"sh600000", "优良股", "已评测", " ", 0}});
    const ListDefinition list = SelectionListDefinition();
    // Each entry is rejected: not a number, out of range, written with an exponent, or a lone
    // quote. Each one must still yield a filter the view accepts and that selects nothing.
    for (const char* typed : {"abc", "9O", "-10", "101", "1e3", "'"}) {
        const ListFilterOutcome outcome = BuildListFilter(list, Share(typed).Texts());
        EXPECT_EQ(outcome.mistake, "“超过60%概率”须为 0 到 100 的数字") << typed;
        storage::TableView view = m_database.OpenTable(storage::tbl::StockSelection);
        // The quote case checks that the typed text cannot break the filter text handed to
        // SetFilter.
        ASSERT_NO_THROW(view.SetFilter(outcome.filter)) << typed;
        EXPECT_EQ(view.RecordCount(), 0u) << typed;
    }
    // 0 is the lower bound of the range and is accepted.
    EXPECT_EQ(BuildListFilter(list, Share("0").Texts()).mistake, "");
    EXPECT_EQ(Codes(Share("0")), std::vector<std::string>{"sh600000"});
    // The status clause is read with the rows, and every filter of the list holds it.
    EXPECT_EQ(FixedFilterText(list), "TestStatus like '%已评测%'");
    EXPECT_NE(BuildListFilter(list, Share("x").Texts()).filter.find(FixedFilterText(list)),
              std::string::npos);
    // 未添加 becomes a match on the blank mark, appended to the fixed clause with "and".
    EXPECT_EQ(ListFilterText(list, Pool("未添加").Texts()),
              "TestStatus like '%已评测%' and IsPool like '% %'");
}

TEST_F(Selection, TheListHasTheGridOrdersAndBoxesOfTheWindow) {
    const ListDefinition list = SelectionListDefinition();
    std::vector<std::string> names;
    // One filter per box, in the same order that Boxes::Texts fills them.
    for (const ListFilter& f : list.filters) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"cStockType", "cStockCode", "cStockName", "cForecastType",
                                               "cTestStatus", "cTestResult", "cIsPool", "cAccuracyAbove60",
                                               "cRuleVerdict"}));
    EXPECT_EQ(list.filters.back().choices, (std::vector<std::string>{"全部", "显著胜过规则"}));
    // The list opens on order 1, whose caption is checked on the next line.
    EXPECT_EQ(list.initialOrder, 1u);
    EXPECT_EQ(list.orders.at(1).caption, "按准确度超过60%的概率");
    ASSERT_EQ(list.columns.size(), 35u);
    EXPECT_EQ(list.columns[5].colour, ColourRule::GradeBackground);
    EXPECT_EQ(list.columns[6].caption, "我的股票池");
    EXPECT_EQ(list.columns[11].caption, "预测准确度1(%)");
    EXPECT_EQ(list.columns[30].caption, "预测期间10");
    EXPECT_EQ(list.columns[31].caption, "未完成评测的期间");
    EXPECT_EQ(list.columns[34].caption, "对比规则");
    storage::ReadOptions options;
    // The derived columns are passed in the read options. Without them the computed grid columns
    // would not be found, and FindColumn would return a negative index.
    options.derived = list.derived;
    storage::TableView view = m_database.OpenTable(storage::tbl::StockSelection, options);
    for (const GridColumn& column : list.columns)
        EXPECT_GE(storage::FindColumn(view.Columns(), column.column), 0) << column.caption;
    // Every order's sort text must be accepted by a view opened with the derived columns.
    for (const ListOrder& order : list.orders) EXPECT_NO_THROW(view.SetSort(order.sort)) << order.caption;
}

TEST_F(Selection, TheToggleRemovesAtOnceRefusesNoGradeAndAsksForRiskyGrades) {
    // Seeding order: sh600000 ticked; sh600001 without a grade; then a risky grade and a grade
    // padded with spaces under an empty mark; then two plain grades.
    Add({{"sh600000", "高风险股", "已评测", "√", 0},
         {"sh600001", "", "已评测", " ", 0},
         {"sh600002", "风险股", "已评测", " ", 0},
         {"sh600003", " 高风险股 ", "已评测", "", 0},
         {"sh600004", "一般股", "已评测", " ", 0},
         {"sh600005", "优良股", "已评测", " ", 0}});
    using Action = PoolToggle::Action;
    // One expectation per row, in code order. The padded grade asks with its spaces trimmed, and
    // the empty mark counts as not in the pool.
    const std::vector<std::pair<Action, std::string>> expected = {
        {Action::Remove, ""},
        {Action::NoGrade, "该股票没有评测,请您先进行股票评测!"},
        {Action::Ask, "该股票为【风险股】,您确认要添加到我的股票池吗?"},
        {Action::Ask, "该股票为【高风险股】,您确认要添加到我的股票池吗?"},
        {Action::Add, ""},
        {Action::Add, ""},
    };
    // Listed leaves the cursor on the first row, and each Next steps to the row of the next
    // expectation.
    storage::TableView view = Listed({});
    for (const auto& [action, message] : expected) {
        const PoolToggle toggle = DecideToggle(view);
        EXPECT_EQ(toggle.action, action) << view.GetText(col::StockCode);
        EXPECT_EQ(toggle.message, message) << view.GetText(col::StockCode);
        view.Next();
    }
}

TEST_F(Selection, APoolMarkSavedUnderThePoolFilterTakesTheRowOutOfView) {
    // Both rows are ticked, so both show under 已添加 at first.
    Add({{"sh600000", "优良股", "已评测", "√", 0}, {"sh600001", "优良股", "已评测", "√", 0}});
    storage::TableView view = Listed(Pool("已添加"));
    // Saving a blank on sh600000 takes it out of the 已添加 filter. The view shrinks to one row with
    // the cursor on sh600001.
    SetPoolMark(view, false);
    EXPECT_EQ(view.RecordCount(), 1u);
    EXPECT_EQ(view.GetText(col::StockCode), "sh600001");
    EXPECT_EQ(Mark("sh600000"), " ");
    // A tick on a row that is already ticked keeps it under the filter, so the count stays 1.
    SetPoolMark(view, true);
    EXPECT_EQ(Mark("sh600001"), "√");
    EXPECT_EQ(view.RecordCount(), 1u);
}

// Adding all and cancelling all under each pool choice: which rows end in the pool, how many stay in
// view, and how many were saved.
TEST_F(Selection, AddAllAndCancelAllMeetEachRowOnceUnderEveryPoolChoice) {
    // The risky grades are ticked by AddAll without a question. Only the row without a grade is
    // never written.
    const std::vector<Row> rows = {{"sh600000", "优良股", "已评测", " ", 0},
                                   {"sh600001", "", "已评测", " ", 0},  // no grade: left alone
                                   {"sh600002", "高风险股", "已评测", " ", 0},
                                   {"sh600003", "一般股", "已评测", "√", 0},
                                   {"sh600004", "风险股", "已评测", " ", 0}};
    // Worked example for 未添加: the view holds the four blank rows. Three of them get saved ticks
    // (10111), and only sh600001 stays in view, so inView is 1 and saved is 3.
    struct Case {
        const char* why;
        bool add;
        const char* pool;
        std::string marks;  // per row after the walk: 1 ticked, 0 blank
        std::size_t inView, saved;
    } cases[] = {
        {"add under 未添加 empties the view but for the row without a grade, which does not stall it", true,
         "未添加", "10111", 1, 3},
        {"add under 全部 walks once and keeps every row", true, "全部", "10111", 5, 3},
        {"add under 已添加 has nothing to change", true, "已添加", "00010", 1, 0},
        {"cancel under 已添加 empties the view", false, "已添加", "00000", 0, 1},
        {"cancel under 全部 unmarks every row", false, "全部", "00000", 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts again from the same five rows, so earlier marks do not leak into it.
        m_database.ClearTable(storage::tbl::StockSelection);
        Add(rows);
        storage::TableView view = Listed(Pool(c.pool));
        EXPECT_EQ(c.add ? AddAllToPool(m_database, view) : CancelAllFromPool(m_database, view), c.saved);
        EXPECT_EQ(view.RecordCount(), c.inView);
        std::string marks;
        // The marks are read back in seeding order, one character per row.
        for (const Row& r : rows) marks += Mark(r.code) == "√" ? '1' : '0';
        EXPECT_EQ(marks, c.marks);
        // Neither AddAll nor CancelAll rewrites the blank of sh600001 under any pool choice.
        EXPECT_EQ(Mark("sh600001"), " ") << "the mark of an untouched row stays a blank";
    }
}

TEST_F(Selection, AddAllAndCancelAllOnAnEmptyViewDoNothing) {
    storage::TableView view = Listed({});
    EXPECT_EQ(AddAllToPool(m_database, view), 0u);
    EXPECT_EQ(CancelAllFromPool(m_database, view), 0u);
}

TEST_F(Selection, AnAddAllThatFailsHalfWayLeavesEveryMarkAsItWas) {
    Add({{"sh600000", "优良股", "已评测", " ", 0},
         {"sh600001", "一般股", "已评测", " ", 0},
         {"sh600002", "风险股", "已评测", " ", 0}});
    // The file refuses the third save.
    m_database.SharedConnection()->Execute(
        "CREATE TRIGGER refuse BEFORE UPDATE ON StockSelection WHEN NEW.StockCode = 'sh600002' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END",
        "test trigger");
    storage::TableView view = Listed(Pool("未添加"));
    EXPECT_THROW(AddAllToPool(m_database, view), std::exception);
    // All three marks are still blank, so the saves of the first two rows did not survive the
    // failure.
    for (const char* code : {"sh600000", "sh600001", "sh600002"}) EXPECT_EQ(Mark(code), " ") << code;
    EXPECT_EQ(view.RecordCount(), 3u) << "the view shows the rows as the file holds them";
    // After the exception the view shows the file's rows again and is back in Browse, not left
    // mid-edit.
    EXPECT_EQ(view.CurrentState(), storage::EditState::Browse);
}

TEST(SelectionChance, TheNoteSaysHowManyOfTheStocksComparedWouldBeAheadByChanceAlone) {
    // The note is 2.5 % of the compared count. For example, 120 × 0.025 = 3, 12 gives 0.3 and 5000
    // gives 125. onlyAhead picks the wording, and 0 compared gives no note.
    const struct {
        std::size_t compared;
        bool onlyAhead;
        const char* note;
    } cases[] = {
        {120, true, "其中约 3 只可能纯属偶然（参与比较的 120 只的 2.5 %）"},
        {120, false, "纯属偶然也会有约 3 只显著胜过规则（参与比较的 120 只的 2.5 %）"},
        {12, true, "其中约 0.3 只可能纯属偶然（参与比较的 12 只的 2.5 %）"},
        {5000, true, "其中约 125 只可能纯属偶然（参与比较的 5000 只的 2.5 %）"},
        {0, true, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ChanceNote(c.compared, c.onlyAhead), c.note) << c.compared;
}

}  // namespace
}  // namespace korvane::tasks
