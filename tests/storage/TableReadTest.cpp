// What a view reads from the file: the filter handed to the engine selects exactly the rows the
// client-side filter passes, one row by rowid or key, columns read only when asked for, and rows
// read on a worker's connection shown and edited by a view of the interface thread's connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "storage/Database.h"
#include "storage/FilterText.h"
#include "storage/Statement.h"
#include "storage/StorageError.h"
#include "support/TempFolder.h"

namespace korvane::storage {
namespace {

using korvane::testing::TempFolder;
using Codes = std::vector<std::string>;

void ExpectError(ErrorKind kind, const std::function<void()>& action) {
    try {
        action();
        ADD_FAILURE() << "no error";
    } catch (const StorageError& e) {
        EXPECT_EQ(e.Kind(), kind) << e.what();
    }
}

Codes CodesInView(TableView& view) {
    Codes codes;
    for (view.First(); !view.Eof(); view.Next()) codes.push_back(view.GetText("StockCode"));
    return codes;
}

ReadOptions Options(std::string filter, std::vector<std::string> columns = {}, std::string sort = {}) {
    ReadOptions options;
    options.filter = std::move(filter);
    options.sort = std::move(sort);
    options.columns = std::move(columns);
    return options;
}

class TableReadTest : public ::testing::Test {
protected:
    TableReadTest() : m_database(Database::Create(m_folder / "ReduzUrevazu.dll", "read-test")) {}

    // Saves one row through SQL with the values exactly as given (as another tool might write them).
    void Insert(const char* table, const std::map<std::string, Value>& cells) {
        std::string names;
        std::string marks;
        for (const auto& [name, value] : cells) {
            names += (names.empty() ? "" : ", ") + QuoteIdentifier(name);
            marks += marks.empty() ? "?" : ", ?";
        }
        Statement insert(m_database.SharedConnection()->Handle(),
                         std::string("INSERT INTO ") + table + " (" + names + ") VALUES (" + marks + ")");
        int parameter = 1;
        for (const auto& [name, value] : cells) insert.BindValue(parameter++, value, false);
        insert.Step();
    }

    // The codes of the rows the engine selects with the filter's SQL alone, in rowid order.
    Codes SelectedBySql(const std::string& text) {
        const TableDef& table = *FindTable("StockSelection");
        const SqlCondition condition = Filter::Parse(text, table.columns).ToSql(table.columns);
        std::string sql = "SELECT StockCode FROM StockSelection";
        if (!condition.sql.empty()) sql += " WHERE " + condition.sql;
        Statement select(m_database.SharedConnection()->Handle(), sql + " ORDER BY rowid");
        for (std::size_t p = 0; p < condition.parameters.size(); ++p)
            select.BindValue(static_cast<int>(p) + 1, condition.parameters[p], false);
        Codes codes;
        while (select.Step()) codes.push_back(select.ColumnText(0));
        return codes;
    }

    // Forecast entries sh600000, sh600001, sh600002 with their chart columns and a model.
    void AddForecasts() {
        TableView view = m_database.OpenTable("StockForecast");
        for (int i = 0; i < 3; ++i) {
            view.Append();
            view.SetText("StockCode", "sh60000" + std::to_string(i));
            view.SetText("ForecastType", "最高价");
            view.SetText("TrainEndDate", "2024-09-19");
            view.SetText("TestResult", i == 1 ? "风险股" : "优良股");
            view.SetBytes("Data1", "model " + std::to_string(i));
            view.SetText("Date3", "2024-08-0" + std::to_string(i + 1));
            view.SetNumber("Real5", 10.5 + i);
            view.SetNumber("Forecast21", 20.25 + i);
            view.Post();
        }
    }

    TempFolder m_folder;
    Database m_database;
};

// Every filter runs twice over the same rows: in the engine alone (the SQL of Filter::ToSql with
// its bound values) and on the client (a view that read every row). The rows hold what tends to
// break an SQL translation: quotes, % and _, a backslash, empty and missing values, Chinese and
// other non-ASCII text, numbers stored as numbers, number-like text, and a Double column holding
// text that another tool wrote.
TEST_F(TableReadTest, TheEngineSelectsExactlyTheRowsTheClientFilterPasses) {
    const std::vector<std::map<std::string, Value>> rows = {
        {{"StockCode", "sh600000"},
         {"StockType", "上证A股"},
         {"StockName", "浦发银行"},
         {"TestResult", "优良股"},
         {"IsPool", "√"},
         {"AccuracyAbove60", 80.0},
         {"Period1", " 80 "}},
        {{"StockCode", "SZ000001"},
         {"StockType", "深证a股"},
         {"StockName", "平安银行"},
         {"IsPool", " "},
         {"AccuracyAbove60", 80.5},
         {"TestResult", ""}},
        {{"StockCode", "sh000001"},
         {"StockType", "上证指数"},
         {"StockName", "O'Neil and 50%"},
         {"TestResult", "一般股"},
         {"AccuracyAbove60", 90.0},
         {"Accuracy1", 0.0}},
        {{"StockCode", "sz000002"}, {"StockName", "50ETF"}, {"TestResult", "风险股"}, {"Period1", "8e1"}},
        {{"StockCode", "sh000016"}, {"StockName", "5_x\\y"}, {"AccuracyAbove60", std::int64_t{100}}},
        {{"StockCode", "sh000017"}, {"StockName", "ÉCOLE"}, {"AccuracyAvg", "n/a"}},
        {{"StockCode", "sh000018"}, {"StockName", "Ａ股 école"}, {"AccuracyAvg", ""}},
    };
    for (const auto& row : rows) Insert("StockSelection", row);

    const std::vector<std::string> filters = {
        "",
        "StockType like '%A股%'",
        "StockType like '%a股%'",
        "StockCode like '%SH6%'",
        "StockCode like '%sz%' and StockType like '%股%'",
        "IsPool like ' '",
        "IsPool like '%√%'",
        "StockType = '深证A股'",
        "StockType = '深证'",
        "StockName like '%银行%'",
        "StockName like '%%'",
        "StockName like '%'",
        "StockName like '%é%'",
        "StockName like '%É%'",
        "StockName like '%ａ%'",
        "TestResult<>''",
        "TestResult = ''",
        "StockType = ''",
        "AccuracyAbove60 = 80",
        "AccuracyAbove60 = 80.0",
        "AccuracyAbove60 = 8",
        "AccuracyAbove60 = 100",
        "AccuracyAbove60 = '80'",
        "AccuracyAbove60 = '80.0'",
        "AccuracyAbove60 like '%8%'",
        "AccuracyAbove60 like '%.5%'",
        "AccuracyAbove60<>''",
        "AccuracyAbove60 = ''",
        "Accuracy1 = 0",
        "Accuracy1<>''",
        "AccuracyAvg<>''",
        "AccuracyAvg like '%N/A%'",
        "AccuracyAvg = 0",
        "Period1 = 80",
        "Period1 like '%80%'",
        ContainsClause("StockName", "O'Neil"),
        ContainsClause("StockName", "o'neil AND 50%"),
        ContainsClause("StockName", "50%"),
        ContainsClause("StockName", "%"),
        ContainsClause("StockName", "_"),
        ContainsClause("StockName", "5_"),
        ContainsClause("StockName", "5_x\\"),
        ContainsClause("StockName", "\\"),
        ContainsClause("StockName", "' or '1'='1"),
        EqualsClause("StockName", "o'neil and 50%"),
        EqualsClause("StockName", "50ETF"),
        EqualsClause("StockName", "50et_"),
        NumberEqualsClause("AccuracyAbove60", 90),
    };
    TableView everything = m_database.OpenTable("StockSelection");
    ASSERT_EQ(everything.RecordCount(), rows.size());
    for (const std::string& filter : filters) {
        SCOPED_TRACE(filter);
        // Everything was read, so this filter runs on the client only.
        everything.SetFilter(filter);
        const Codes onClient = CodesInView(everything);
        EXPECT_EQ(SelectedBySql(filter), onClient);
        // A view given the filter reads only the rows that pass.
        EXPECT_EQ(m_database.ReadRows("StockSelection", Options(filter)).rowIds.size(), onClient.size());
        TableView pushed = m_database.OpenTable("StockSelection", Options(filter));
        EXPECT_EQ(CodesInView(pushed), onClient);
    }
    // A few of the answers, so that both sides being wrong the same way shows too.
    EXPECT_EQ(SelectedBySql("StockType like '%a股%'"), (Codes{"sh600000", "SZ000001"}));
    EXPECT_EQ(SelectedBySql(ContainsClause("StockName", "50%")), Codes{"sh000001"});
    EXPECT_EQ(SelectedBySql(ContainsClause("StockName", "5_")), Codes{"sh000016"});
    EXPECT_EQ(SelectedBySql("StockName like '%é%'"), Codes{"sh000018"});
    EXPECT_EQ(SelectedBySql("TestResult = ''"), (Codes{"SZ000001", "sh000016", "sh000017", "sh000018"}));
    EXPECT_EQ(SelectedBySql("AccuracyAbove60 = '80'"), Codes{"sh600000"});
    EXPECT_EQ(SelectedBySql("Period1 = 80"), (Codes{"sh600000", "sz000002"}));
    EXPECT_EQ(SelectedBySql("AccuracyAvg<>''"), Codes{"sh000017"});
}

// A view opened with a filter holds only the rows that pass: a narrower filter runs on them, a
// wider one reads again, and a saved row that fails the filter still leaves at once.
TEST_F(TableReadTest, AViewOpenedWithAFilterReadsAgainWhenTheFilterLetsMoreThrough) {
    for (const char* code : {"sh600000", "sh600001", "sz000001", "sz000002"})
        Insert("StockSelection", {{"StockCode", code}, {"IsPool", code[1] == 'h' ? "√" : " "}});
    TableView view = m_database.OpenTable("StockSelection", Options("StockCode like '%sh%'"));
    EXPECT_EQ(CodesInView(view), (Codes{"sh600000", "sh600001"}));

    // Rows saved elsewhere show only once the view reads again.
    Insert("StockSelection", {{"StockCode", "sh600002"}});
    view.SetFilter("StockCode like '%sh6000%'");  // narrower: runs on the rows in memory
    EXPECT_EQ(CodesInView(view), (Codes{"sh600000", "sh600001"}));
    view.SetFilter("StockCode like '%6000%'");  // not implied by the filter read with
    EXPECT_EQ(CodesInView(view), (Codes{"sh600000", "sh600001", "sh600002"}));
    view.SetFilter("");
    EXPECT_EQ(view.RecordCount(), 5u);

    view.SetFilter("IsPool like '%√%'");
    ASSERT_EQ(view.RecordCount(), 2u);
    view.First();
    view.SetText("IsPool", " ");
    view.Post();
    EXPECT_EQ(CodesInView(view), Codes{"sh600001"});

    ExpectError(ErrorKind::FilterSyntax,
                [&] { m_database.OpenTable("StockSelection", Options("StockCode like '%sh")); });
    ExpectError(ErrorKind::UnknownColumn, [&] {
        m_database.OpenTable("StockSelection", Options("", {"StockCode", "Nope"}));
    });
}

TEST(FilterNarrowing, AFilterNarrowsAnotherOnlyWhenEachOfItsClausesIsImplied) {
    const std::vector<ColumnDef>& columns = FindTable("StockSelection")->columns;
    struct Case {
        const char* narrow;
        const char* wide;
        bool narrows;
    };
    const std::vector<Case> cases = {
        {"StockCode like '%sh60%'", "StockCode like '%sh6%'", true},
        {"StockCode like '%sh6%'", "StockCode like '%sh60%'", false},
        {"StockCode like '%SH60%'", "StockCode like '%sh6%'", true},
        {"StockCode like '%sh60%'", "StockName like '%sh6%'", false},
        {"StockCode = 'sh600000'", "StockCode like '%600%'", true},
        {"StockCode like '%600%'", "StockCode = '600'", false},
        {"StockCode like '%600%'", "StockCode<>''", true},
        {"StockCode like '%%'", "StockCode<>''", false},
        {"StockCode = ''", "StockCode<>''", false},
        {"AccuracyAvg = 80", "AccuracyAvg<>''", true},
        {"AccuracyAvg = 80", "AccuracyAvg = 8", false},
        {"AccuracyAvg = 80 and StockCode like '%sh%'", "StockCode like '%s%'", true},
        {"StockCode like '%sh%'", "StockCode like '%s%' and AccuracyAvg = 80", false},
        {"StockCode like '%sh%'", "", true},
        {"", "StockCode like '%sh%'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.narrow) + " | " + c.wide);
        EXPECT_EQ(Filter::Parse(c.narrow, columns).Narrows(Filter::Parse(c.wide, columns)), c.narrows);
    }
}

TEST_F(TableReadTest, OneRowIsReadByItsRowidOrByItsExactKey) {
    AddForecasts();
    TableView list = m_database.OpenTable("StockForecast");
    list.MoveTo(1);
    const std::int64_t rowId = list.RowId();

    TableView byRowId = m_database.OpenRow("StockForecast", rowId);
    EXPECT_EQ(CodesInView(byRowId), Codes{"sh600001"});
    EXPECT_EQ(m_database.OpenRow("StockForecast", rowId + 100).RecordCount(), 0u);

    struct KeyCase {
        Codes key;
        Codes found;
    };
    const std::vector<KeyCase> cases = {
        {{"sh600002", "最高价", "2024-09-19"}, {"sh600002"}},
        {{"SH600002", "最高价", "2024-09-19"}, {}},  // a key is exact, unlike the filter's =
        {{"sh600002", "最低价", "2024-09-19"}, {}},
        {{"sh60000%", "最高价", "2024-09-19"}, {}},
        {{"sh600002", "最高价", "2024-09-19' or '1'='1"}, {}},
    };
    for (const KeyCase& c : cases) {
        TableView row = m_database.OpenRowByKey("StockForecast", c.key, ViewAccess::ReadOnly);
        EXPECT_EQ(CodesInView(row), c.found) << c.key[0];
    }

    // A row whose key holds an empty value (views refuse to save one; an older file may hold it) is
    // found by "".
    TableView keyed = m_database.OpenRowByKey("StockForecast", {"sh600002", "最高价", "2024-09-19"});
    EXPECT_EQ(keyed.GetText("Forecast21"), "22.25");
    EXPECT_EQ(keyed.GetBytes("Data1"), "model 2");
    m_database.SharedConnection()->Execute(
        "UPDATE StockForecast SET ForecastType = NULL WHERE StockCode = 'sh600002'", "test");
    EXPECT_EQ(m_database.OpenRowByKey("StockForecast", {"sh600002", "", "2024-09-19"}).RecordCount(), 1u);

    // Refresh reads the same row again, with what was saved elsewhere.
    byRowId.First();
    list.SetText("TestResult", "一般股");
    list.Post();
    byRowId.Refresh();
    EXPECT_EQ(byRowId.GetText("TestResult"), "一般股");
    list.Delete();
    byRowId.Refresh();
    EXPECT_TRUE(byRowId.Eof());

    ExpectError(ErrorKind::QuerySyntax, [&] { m_database.OpenRowByKey("StockForecast", {"sh600000"}); });
    ExpectError(ErrorKind::QuerySyntax, [&] { m_database.OpenRowByKey("AlgorithmSet", {"1"}); });
    ExpectError(ErrorKind::UnknownTable, [&] { m_database.OpenRow("Nope", 1); });
    list.Append();
    ExpectError(ErrorKind::NoCurrentRow, [&] { list.RowId(); });
}

// A view opened with its shown columns reads the rest of a row only when that row is asked for
// one of them, so it sees what was saved elsewhere meanwhile, while a shown column does not.
TEST_F(TableReadTest, ColumnsNotShownAreReadForOneRowWhenAskedFor) {
    AddForecasts();
    TableView list = m_database.OpenTable("StockForecast", Options("", {"StockCode", "TestResult"}));
    {
        TableView other = m_database.OpenTable("StockForecast");
        other.MoveTo(1);
        other.SetText("TestResult", "一般股");
        other.SetNumber("Real5", 99);
        other.Post();
    }
    list.MoveTo(1);
    EXPECT_EQ(list.GetText("TestResult"), "风险股");  // read with the list
    EXPECT_EQ(list.GetNumber("Real5"), 99.0);         // read now
    EXPECT_EQ(list.GetText("Date3"), "2024-08-02");
    EXPECT_EQ(list.TextAt(2, static_cast<std::size_t>(FindColumn(list.Columns(), "Forecast21"))), "22.25");
    EXPECT_EQ(list.TextAt(0, static_cast<std::size_t>(FindColumn(list.Columns(), "Real5"))), "10.5");
    EXPECT_FALSE(list.IsNull("Data1"));
    EXPECT_TRUE(list.IsNull("Data2"));
    EXPECT_EQ(list.GetBytes("Data1"), "model 1");

    // Sorting or filtering on a column not shown reads it for every row.
    list.SetSort("Real5 DESC");
    EXPECT_EQ(CodesInView(list), (Codes{"sh600001", "sh600002", "sh600000"}));
    list.SetFilter("Date3 like '%08-03%'");
    EXPECT_EQ(CodesInView(list), Codes{"sh600002"});
    list.First();
    EXPECT_EQ(list.GetText("Forecast21"), "22.25");  // the rest of a row now leaves out Real5 and Date3
    list.SetFilter("");
    list.SetSort("");

    // A row's other columns, once read, stay until the view reads again.
    list.MoveTo(1);
    EXPECT_EQ(list.GetText("StockCode"), "sh600001");
    EXPECT_EQ(list.GetText("Forecast21"), "21.25");
    TableView row = m_database.OpenRowByKey("StockForecast", {"sh600001", "最高价", "2024-09-19"});
    row.SetNumber("Forecast21", 7);
    row.Post();
    EXPECT_EQ(list.GetText("Forecast21"), "21.25");
    list.Refresh();
    EXPECT_EQ(list.GetText("StockCode"), "sh600001");
    EXPECT_EQ(list.GetText("Forecast21"), "7");

    // A deleted row cannot be completed.
    TableView stale = m_database.OpenTable("StockForecast", Options("", {"StockCode"}));
    m_database.OpenRowByKey("StockForecast", {"sh600000", "最高价", "2024-09-19"}).Delete();
    ExpectError(ErrorKind::Database, [&] { stale.GetText("TestResult"); });
}

// The file after edits through a view that shows two columns: what was changed is saved, shown or
// not, and nothing else is touched.
TEST_F(TableReadTest, EditsOfAViewWithColumnsNotShownSaveOnlyWhatChanged) {
    AddForecasts();
    TableView list = m_database.OpenTable("StockForecast", Options("", {"StockCode", "TestResult"}));
    list.MoveTo(1);
    EXPECT_EQ(list.GetText("StockCode"), "sh600001");
    list.SetText("TestResult", "一般股");            // shown
    EXPECT_EQ(list.GetText("Date3"), "2024-08-02");  // an edit shows the other columns too
    list.SetNumber("Forecast21", 1.5);               // not shown
    list.Post();
    EXPECT_EQ(list.GetNumber("Forecast21"), 1.5);
    list.Next();
    list.SetText("Date3", "2024-08-31");  // only a column not shown
    list.Post();
    list.Append();
    list.SetText("StockCode", "sh600003");
    list.SetText("ForecastType", "最高价");
    list.SetText("TrainEndDate", "2024-09-19");
    list.SetText("Date3", "2024-09-01");
    list.SetBytes("Data2", "new model");
    list.Post();
    EXPECT_EQ(list.GetText("Date3"), "2024-09-01");
    EXPECT_EQ(list.RecordCount(), 4u);

    TableView file = m_database.OpenTable("StockForecast", ViewAccess::ReadOnly);
    struct Expected {
        const char* code;
        const char* testResult;
        const char* date3;
        const char* real5;
        const char* forecast21;
        const char* data1;
    };
    const std::vector<Expected> expected = {
        {"sh600000", "优良股", "2024-08-01", "10.5", "20.25", "model 0"},
        {"sh600001", "一般股", "2024-08-02", "11.5", "1.5", "model 1"},
        {"sh600002", "优良股", "2024-08-31", "12.5", "22.25", "model 2"},
        {"sh600003", "", "2024-09-01", "", "", ""},
    };
    ASSERT_EQ(file.RecordCount(), expected.size());
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.code);
        EXPECT_EQ(file.GetText("StockCode"), e.code);
        EXPECT_EQ(file.GetText("TestResult"), e.testResult);
        EXPECT_EQ(file.GetText("Date3"), e.date3);
        EXPECT_EQ(file.GetText("Real5"), e.real5);
        EXPECT_EQ(file.GetText("Forecast21"), e.forecast21);
        EXPECT_EQ(file.GetBytes("Data1"), e.data1);
        EXPECT_EQ(file.GetText("TrainEndDate"), "2024-09-19");
        file.Next();
    }
    file.Last();
    EXPECT_EQ(file.GetBytes("Data2"), "new model");
}

class ResetCounter final : public TableView::Observer {
public:
    void BeforeReset() noexcept override { ++before; }
    void AfterReset() noexcept override { ++after; }
    void BeforeRemove(std::size_t) noexcept override {}
    void AfterRemove() noexcept override {}
    void BeforeInsert(std::size_t) noexcept override {}
    void AfterInsert() noexcept override {}
    void RowChanged(std::size_t) noexcept override {}
    void CursorMoved(std::size_t) noexcept override {}
    int before = 0;
    int after = 0;
};

// Rows read on a worker thread over its own read-only connection, shown and changed by a view of
// the interface thread's connection, which saves by rowid.
TEST_F(TableReadTest, RowsReadOnAWorkerAreAdoptedAndEditedThroughTheWritableView) {
    AddForecasts();
    RowSet rows;
    std::thread worker([&] {
        const Database reader = m_database.OpenReader();
        rows = reader.ReadRows("StockForecast",
                               Options("TestResult like '%优良%'", {"StockCode"}, "StockCode DESC"));
    });
    worker.join();
    EXPECT_EQ(rows.rowIds.size(), 2u);

    TableView list = m_database.OpenTable("StockForecast", Options("", {"StockCode"}));
    ResetCounter heard;
    list.AddObserver(heard);
    list.Adopt(std::move(rows));
    list.RemoveObserver(heard);
    EXPECT_EQ(heard.before, 1);
    EXPECT_EQ(heard.after, 1);
    EXPECT_EQ(list.FilterText(), "TestResult like '%优良%'");
    EXPECT_EQ(list.SortText(), "StockCode DESC");
    EXPECT_EQ(CodesInView(list), (Codes{"sh600002", "sh600000"}));

    list.First();
    EXPECT_EQ(list.GetText("Forecast21"), "22.25");  // read here, on the writable connection
    list.SetText("TestResult", "风险股");            // leaves the filter
    list.Post();
    EXPECT_EQ(CodesInView(list), Codes{"sh600000"});
    list.First();
    list.SetText("Date3", "2024-07-01");
    list.Post();
    EXPECT_EQ(
        m_database.OpenRowByKey("StockForecast", {"sh600002", "最高价", "2024-09-19"}).GetText("TestResult"),
        "风险股");
    EXPECT_EQ(m_database.OpenRowByKey("StockForecast", {"sh600000", "最高价", "2024-09-19"}).GetText("Date3"),
              "2024-07-01");

    // A view made from the rows directly; rows of another table are refused.
    TableView made = m_database.OpenRows(m_database.OpenReader().ReadRows("StockForecast", Options("")));
    EXPECT_EQ(made.RecordCount(), 3u);
    made.Refresh();
    EXPECT_EQ(made.RecordCount(), 3u);
    ExpectError(ErrorKind::UnknownTable,
                [&] { list.Adopt(m_database.ReadRows("StockSelection", Options(""))); });
    EXPECT_EQ(CodesInView(list), Codes{"sh600000"});
}

// A select view adopting rows read without its where clause still applies it, reading the
// column the where needs when the rows lack it.
TEST_F(TableReadTest, ASelectViewAppliesItsWhereToAdoptedRows) {
    AddForecasts();
    TableView select = m_database.OpenQuery("select * from StockForecast where TestResult = '优良股'");
    EXPECT_EQ(select.RecordCount(), 2u);
    select.Adopt(m_database.ReadRows("StockForecast", Options("StockCode like '%0000%'", {"StockCode"})));
    EXPECT_EQ(CodesInView(select), (Codes{"sh600000", "sh600002"}));
    select.SetFilter("");
    EXPECT_EQ(CodesInView(select), (Codes{"sh600000", "sh600002"}));
}

// Views borrow the statements they repeat from their connection: a statement is lent to one
// borrower at a time and comes back reset, with no values bound.
TEST(ConnectionStatements, AStatementIsLentToOneBorrowerAtATimeAndComesBackReset) {
    TempFolder folder;
    const Database database = Database::Create(folder / "ReduzUrevazu.dll", "lease-test");
    Connection& connection = *database.SharedConnection();
    const std::string twoRows = "SELECT 1 UNION ALL SELECT 2";
    connection.Borrow(twoRows);  // prepared and given back: the next borrower takes this one
    {
        const Connection::Lease outer = connection.Borrow(twoRows);
        ASSERT_TRUE(outer->Step());
        EXPECT_EQ(outer->ColumnInteger(0), 1);
        const Connection::Lease inner = connection.Borrow(twoRows);
        ASSERT_TRUE(inner->Step());
        EXPECT_EQ(inner->ColumnInteger(0), 1);  // its own statement, not the outer one half-way through
        ASSERT_TRUE(outer->Step());
        EXPECT_EQ(outer->ColumnInteger(0), 2);
    }
    {
        const Connection::Lease again = connection.Borrow(twoRows);
        ASSERT_TRUE(again->Step());
        EXPECT_EQ(again->ColumnInteger(0), 1);
    }
    {
        const Connection::Lease bound = connection.Borrow("SELECT ?");
        bound->BindInteger(1, 5);
    }
    const Connection::Lease unbound = connection.Borrow("SELECT ?");
    ASSERT_TRUE(unbound->Step());
    EXPECT_TRUE(unbound->ColumnIsNull(0));
}

}  // namespace
}  // namespace korvane::storage
