// Table views over a real encrypted file: cursor, changes and what reaches
// the file, the live filter, key violations, conversions, blobs and selects.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/Database.h"
#include "storage/FilterText.h"
#include "storage/StorageError.h"
#include "support/TempFolder.h"

namespace korvane::storage {
namespace {

using korvane::testing::TempFolder;
using Codes = std::vector<std::string>;

class TableViewTest : public ::testing::Test {
protected:
    TableViewTest() : m_database(Database::Create(m_folder / "ReduzUrevazu.dll", "view-test")) {}

    // Appends one StockSelection row per entry, given as column -> text; the price type, a key column,
    // is "最高价" unless given.
    void AddSelections(const std::vector<std::map<std::string, std::string>>& rows) {
        TableView view = m_database.OpenTable("StockSelection");
        for (const auto& row : rows) {
            view.Append();
            view.SetText("ForecastType", "最高价");
            for (const auto& [column, text] : row) view.SetText(column, text);
            view.Post();
        }
    }

    static Codes CodesInView(TableView& view) {
        Codes codes;
        for (view.First(); !view.Eof(); view.Next()) codes.push_back(view.GetText("StockCode"));
        return codes;
    }

    static void ExpectError(ErrorKind kind, const std::function<void()>& action) {
        try {
            action();
            ADD_FAILURE() << "no error";
        } catch (const StorageError& e) {
            EXPECT_EQ(e.Kind(), kind) << e.what();
        }
    }

    TempFolder m_folder;
    Database m_database;
};

TEST_F(TableViewTest, CursorWalksBothWaysAndReportsItsEnds) {
    TableView view = m_database.OpenTable("StockSelection");
    EXPECT_TRUE(view.Bof());
    EXPECT_TRUE(view.Eof());
    EXPECT_EQ(view.RecordCount(), 0u);
    ExpectError(ErrorKind::NoCurrentRow, [&] { view.GetText("StockCode"); });
    ExpectError(ErrorKind::NoCurrentRow, [&] { view.Delete(); });

    AddSelections({{{"StockCode", "sh600000"}}, {{"StockCode", "sh600001"}}, {{"StockCode", "sh600002"}}});
    view.Refresh();
    ASSERT_EQ(view.RecordCount(), 3u);
    view.First();
    EXPECT_FALSE(view.Bof());
    EXPECT_FALSE(view.Eof());
    EXPECT_EQ(view.GetText("StockCode"), "sh600000");
    view.Prior();
    EXPECT_TRUE(view.Bof());
    view.Last();
    EXPECT_EQ(view.GetText("StockCode"), "sh600002");
    view.Next();
    EXPECT_TRUE(view.Eof());
    EXPECT_EQ(view.Position(), 3u);
    view.Prior();
    EXPECT_EQ(view.GetText("StockCode"), "sh600002");
    view.MoveTo(1);
    EXPECT_EQ(view.GetText("StockCode"), "sh600001");
    EXPECT_EQ(view.TextAt(2, 1), "sh600002");

    view.Close();
    ExpectError(ErrorKind::ViewClosed, [&] { view.RecordCount(); });
}

TEST_F(TableViewTest, ChangesReachTheFileOnlyWhenPosted) {
    AddSelections({{{"StockCode", "sh600000"}, {"StockName", "浦发银行"}},
                   {{"StockCode", "sh600001"}, {"StockName", "邯郸钢铁"}},
                   {{"StockCode", "sh600002"}, {"StockName", "齐鲁石化"}}});
    TableView view = m_database.OpenTable("StockSelection");
    auto fileView = [&] { return m_database.OpenTable("StockSelection"); };

    // An edit is seen by its own view at once, by the file only after Post.
    view.First();
    view.SetText("StockName", "浦发");
    EXPECT_EQ(view.CurrentState(), TableView::State::Edit);
    EXPECT_EQ(view.GetText("StockName"), "浦发");
    EXPECT_EQ(fileView().GetText("StockName"), "浦发银行");
    view.Post();
    EXPECT_EQ(fileView().GetText("StockName"), "浦发");

    // Cancel drops an edit and an append.
    view.Edit();
    view.SetText("StockName", "作废");
    view.Cancel();
    EXPECT_EQ(view.GetText("StockName"), "浦发");
    view.Append();
    view.SetText("StockCode", "sh600003");
    view.Cancel();
    EXPECT_EQ(view.RecordCount(), 3u);
    EXPECT_EQ(view.GetText("StockCode"), "sh600000");

    // Moving the cursor saves a pending row.
    view.SetText("StockName", "自动保存");
    view.Next();
    EXPECT_EQ(fileView().GetText("StockName"), "自动保存");

    // Delete moves to the row that followed; deleting the last row moves back.
    view.Delete();
    EXPECT_EQ(view.GetText("StockCode"), "sh600002");
    view.Delete();
    EXPECT_EQ(view.GetText("StockCode"), "sh600000");
    TableView remaining = fileView();
    EXPECT_EQ(CodesInView(remaining), Codes{"sh600000"});
    view.Delete();
    EXPECT_TRUE(view.Eof());
    EXPECT_EQ(fileView().RecordCount(), 0u);
}

TEST_F(TableViewTest, ValuesAreConvertedToTheColumnTypeOrRefused) {
    TableView view = m_database.OpenTable("AlgorithmSet");
    view.Append();
    view.SetText("PopSize1", "30");
    view.SetText("PC1", " 0.8 ");
    view.SetText("Maxgeneration1", "0");
    view.SetNumber("MaxCreatelever1", 10);
    view.SetText("PM1", "");
    struct Refused {
        const char* column;
        const char* text;
    };
    for (const Refused& r : {Refused{"PopSize1", "30.5"}, Refused{"PopSize1", "abc"}, Refused{"PC1", "0,8"},
                             Refused{"PC1", "1e999"}, Refused{"Maxgeneration1", "3000000000"}}) {
        SCOPED_TRACE(std::string(r.column) + " <- " + r.text);
        ExpectError(ErrorKind::Conversion, [&] { view.SetText(r.column, r.text); });
    }
    ExpectError(ErrorKind::Conversion, [&] { view.SetNumber("PopSize1", 30.5); });
    ExpectError(ErrorKind::UnknownColumn, [&] { view.SetText("PopSize3", "1"); });
    view.Post();

    // The refused texts left the earlier values in place, typed.
    TableView reread = m_database.OpenTable("AlgorithmSet");
    EXPECT_EQ(reread.GetNumber("PopSize1"), 30.0);
    EXPECT_EQ(reread.GetText("PC1"), "0.8");
    EXPECT_EQ(reread.GetNumber("Maxgeneration1"), 0.0);
    EXPECT_EQ(reread.GetText("MaxCreatelever1"), "10");
    EXPECT_TRUE(reread.IsNull("PM1"));
    EXPECT_EQ(reread.GetNumber("PM1"), std::nullopt);

    TableView selection = m_database.OpenTable("StockSelection");
    selection.Append();
    selection.SetText("StockCode", "sh600000");
    selection.SetText("ForecastType", "最高价");
    ExpectError(ErrorKind::Conversion, [&] { selection.SetText("IsPool", "12345678901"); });
    selection.SetText("IsPool", "一二三四五六七八九十");  // ten characters fit Text(10)
    selection.SetText("Period1", "not a number");
    ExpectError(ErrorKind::Conversion, [&] { selection.SetText("StockName", std::string("\xFF\xFE", 2)); });
    selection.Post();
    EXPECT_EQ(selection.GetText("IsPool"), "一二三四五六七八九十");
    ExpectError(ErrorKind::Conversion, [&] { selection.GetNumber("Period1"); });
}

TEST_F(TableViewTest, APostedRowThatFailsTheFilterLeavesTheViewAtOnce) {
    AddSelections({{{"StockCode", "sh600000"}, {"IsPool", "√"}},
                   {{"StockCode", "sh600001"}, {"IsPool", "√"}},
                   {{"StockCode", "sh600002"}, {"IsPool", " "}},
                   {{"StockCode", "sh600003"}, {"IsPool", "√"}}});
    TableView view = m_database.OpenTable("StockSelection");
    view.SetFilter("IsPool like '%√%'");
    ASSERT_EQ(view.RecordCount(), 3u);

    view.MoveTo(1);
    view.SetText("IsPool", " ");
    view.Post();
    EXPECT_EQ(view.RecordCount(), 2u);
    EXPECT_EQ(view.GetText("StockCode"), "sh600003");  // the row that followed
    EXPECT_EQ(CodesInView(view), (Codes{"sh600000", "sh600003"}));

    // A change that keeps the row in view keeps it in place.
    view.First();
    view.SetText("StockName", "仍在股票池");
    view.Post();
    EXPECT_EQ(view.RecordCount(), 2u);
    EXPECT_EQ(view.GetText("StockCode"), "sh600000");

    // An appended row outside the filter never shows.
    view.Append();
    view.SetText("StockCode", "sh600004");
    view.SetText("ForecastType", "最高价");
    view.SetText("IsPool", " ");
    view.Post();
    EXPECT_EQ(view.RecordCount(), 2u);
    EXPECT_EQ(m_database.OpenTable("StockSelection").RecordCount(), 5u);
}

// Writes down what a view announces, with what the view shows at that moment, so that a test sees
// both the order of the calls and that a "before" call still sees the old rows.
class Recorder final : public TableView::Observer {
public:
    explicit Recorder(TableView& view) : m_view(view) { view.AddObserver(*this); }
    ~Recorder() { m_view.RemoveObserver(*this); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void BeforeReset() noexcept override { Write("before-reset", Count()); }
    void AfterReset() noexcept override { Write("after-reset", Count()); }
    void BeforeRemove(std::size_t position) noexcept override {
        Write("before-remove " + std::to_string(position), CodeAt(position) + " " + Count());
    }
    void AfterRemove() noexcept override { Write("after-remove", Count()); }
    void BeforeInsert(std::size_t position) noexcept override {
        m_inserted = position;
        Write("before-insert " + std::to_string(position), Count());
    }
    void AfterInsert() noexcept override { Write("after-insert", CodeAt(m_inserted) + " " + Count()); }
    void RowChanged(std::size_t position) noexcept override {
        Write("changed " + std::to_string(position), CodeAt(position));
    }
    void CursorMoved(std::size_t position) noexcept override { Write("cursor", std::to_string(position)); }

    // The calls since the last Take.
    Codes Take() { return std::exchange(m_log, {}); }

private:
    void Write(const std::string& event, const std::string& seen) { m_log.push_back(event + ": " + seen); }
    std::string Count() const {
        return m_view.IsOpen() ? std::to_string(m_view.RecordCount()) + " rows" : "closed";
    }
    std::string CodeAt(std::size_t position) const { return m_view.TextAt(position, m_code); }

    TableView& m_view;
    std::size_t m_code = static_cast<std::size_t>(FindColumn(m_view.Columns(), "StockCode"));
    Codes m_log;
    std::size_t m_inserted = 0;
};

TEST_F(TableViewTest, ObserversHearEveryChangeOfWhatTheViewShows) {
    AddSelections({{{"StockCode", "sh600000"}, {"IsPool", "√"}},
                   {{"StockCode", "sh600001"}, {"IsPool", "√"}},
                   {{"StockCode", "sh600002"}, {"IsPool", " "}},
                   {{"StockCode", "sh600003"}, {"IsPool", "√"}}});
    TableView view = m_database.OpenTable("StockSelection");
    Recorder heard(view);

    view.SetFilter("IsPool like '%√%'");
    EXPECT_EQ(heard.Take(), (Codes{"before-reset: 4 rows", "after-reset: 3 rows", "cursor: 0"}));

    // A posted row that fails the live filter: told while still in view, then gone.
    view.MoveTo(1);
    view.SetText("IsPool", " ");
    view.Post();
    EXPECT_EQ(heard.Take(), (Codes{"cursor: 1", "changed 1: sh600001", "before-remove 1: sh600001 3 rows",
                                   "after-remove: 2 rows", "cursor: 1"}));

    // A pending edit shows at once; a save keeps the row; a cancel brings the old text back.
    view.First();
    view.SetText("StockCode", "sh600009");
    view.Post();
    view.SetText("StockCode", "sh600010");
    view.Cancel();
    EXPECT_EQ(heard.Take(), (Codes{"cursor: 0", "changed 0: sh600009", "changed 0: sh600009",
                                   "changed 0: sh600010", "changed 0: sh600009"}));

    // Appended: a row that passes comes in at the end, one that fails is never announced.
    view.Append();
    view.SetText("StockCode", "sh600004");
    view.SetText("ForecastType", "最高价");
    view.SetText("IsPool", "√");
    view.Post();
    view.Append();
    view.SetText("StockCode", "sh600005");
    view.SetText("ForecastType", "最高价");
    view.Post();
    EXPECT_EQ(heard.Take(), (Codes{"before-insert 2: 2 rows", "after-insert: sh600004 3 rows", "cursor: 2"}));

    // Deleting the last row leaves the cursor on the new last row.
    view.Delete();
    EXPECT_EQ(heard.Take(), (Codes{"before-remove 2: sh600004 3 rows", "after-remove: 2 rows", "cursor: 1"}));

    view.SetSort("StockCode DESC");
    view.Refresh();
    EXPECT_EQ(heard.Take(), (Codes{"before-reset: 2 rows", "after-reset: 2 rows", "cursor: 1",
                                   "before-reset: 2 rows", "after-reset: 2 rows", "cursor: 1"}));
    // A filter that does not parse changes nothing and says nothing.
    ExpectError(ErrorKind::FilterSyntax, [&] { view.SetFilter("IsPool like"); });
    EXPECT_EQ(heard.Take(), Codes{});

    view.Close();
    EXPECT_EQ(heard.Take(), (Codes{"before-reset: 2 rows", "after-reset: closed", "cursor: 0"}));
}

TEST_F(TableViewTest, ObserversStayWithTheViewObjectWhenAnotherViewMovesIn) {
    AddSelections({{{"StockCode", "sh600000"}}, {{"StockCode", "sh600001"}}});
    TableView view = m_database.OpenTable("StockSelection");
    Recorder heard(view);
    // Reopening with a filter, the way a list window re-runs its query.
    TableView reopened = m_database.OpenTable("StockSelection");
    reopened.SetFilter("StockCode like '%1%'");
    reopened.Last();
    view = std::move(reopened);
    EXPECT_EQ(heard.Take(), (Codes{"before-reset: 2 rows", "after-reset: 1 rows", "cursor: 0"}));
    EXPECT_EQ(CodesInView(view), Codes{"sh600001"});
    heard.Take();

    // Moving out leaves the watched object closed, and its observer knows.
    TableView taken(std::move(view));
    EXPECT_EQ(heard.Take(), (Codes{"before-reset: 1 rows", "after-reset: closed", "cursor: 0"}));
    EXPECT_EQ(CodesInView(taken), Codes{"sh600001"});
}

TEST_F(TableViewTest, ABatchUnderAStatusFilterMeetsEveryRowOnceByReturningToTheFirst) {
    AddSelections({{{"StockCode", "sh600000"}, {"TestStatus", "未评测"}},
                   {{"StockCode", "sh600001"}, {"TestStatus", "已评测"}},
                   {{"StockCode", "sh600002"}, {"TestStatus", "未评测"}},
                   {{"StockCode", "sh600003"}, {"TestStatus", "未评测"}}});
    TableView view = m_database.OpenTable("StockSelection");
    view.SetFilter(ContainsClause("TestStatus", "未评测"));
    Codes processed;
    for (view.First(); !view.Eof(); view.First()) {
        processed.push_back(view.GetText("StockCode"));
        view.SetText("TestStatus", "已评测");
        view.Post();
        ASSERT_LE(processed.size(), 3u);
    }
    EXPECT_EQ(processed, (Codes{"sh600000", "sh600002", "sh600003"}));
    EXPECT_EQ(view.RecordCount(), 0u);
}

struct KeyCase {
    const char* table;
    std::map<std::string, std::string> existing;
    std::map<std::string, std::string> duplicate;  // same key: refused
    std::map<std::string, std::string> sibling;    // one key column differs: accepted
};

TEST_F(TableViewTest, ADuplicateKeyIsRefusedAndTheRowStaysPendingUntilCancelled) {
    const std::vector<KeyCase> cases = {
        {"StockSelection",
         {{"StockCode", "sh600000"}, {"ForecastType", "最高价"}},
         {{"StockCode", "sh600000"}, {"ForecastType", "最高价"}, {"StockName", "重复"}},
         {{"StockCode", "sh600000"}, {"ForecastType", "最低价"}}},
        {"StockForecast",
         {{"StockCode", "sh600000"}, {"ForecastType", "最高价"}, {"TrainEndDate", "2024-09-19"}},
         {{"StockCode", "sh600000"}, {"ForecastType", "最高价"}, {"TrainEndDate", "2024-09-19"}},
         {{"StockCode", "sh600000"}, {"ForecastType", "最高价"}, {"TrainEndDate", "2024-09-20"}}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.table);
        TableView view = m_database.OpenTable(c.table);
        auto append = [&](const std::map<std::string, std::string>& row) {
            view.Append();
            for (const auto& [column, text] : row) view.SetText(column, text);
        };
        append(c.existing);
        view.Post();

        append(c.duplicate);
        try {
            view.Post();
            ADD_FAILURE() << "duplicate accepted";
        } catch (const StorageError& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::KeyViolation);
            EXPECT_NE(std::string(e.what()).find("sh600000"), std::string::npos) << e.what();
        }
        EXPECT_EQ(view.CurrentState(), TableView::State::Insert);
        EXPECT_EQ(view.GetText("StockCode"), "sh600000");
        view.Cancel();
        EXPECT_EQ(view.RecordCount(), 1u);

        // The other price type (or training end) of the same stock is a new key.
        append(c.sibling);
        view.Post();
        EXPECT_EQ(view.RecordCount(), 2u);

        // An edit into an existing key is refused the same way; Cancel restores.
        view.Edit();
        for (const auto& [column, text] : c.existing) view.SetText(column, text);
        ExpectError(ErrorKind::KeyViolation, [&] { view.Post(); });
        EXPECT_EQ(view.CurrentState(), TableView::State::Edit);
        view.Cancel();
        EXPECT_EQ(CodesInView(view).size(), 2u);
        EXPECT_EQ(m_database.OpenTable(c.table).RecordCount(), 2u);
    }
}

TEST_F(TableViewTest, AnEmptyKeyColumnIsRefusedSinceTheKeyWouldNotCompareIt) {
    TableView view = m_database.OpenTable("StockForecast");
    const auto append = [&](const char* endDate) {
        view.Append();
        view.SetText("StockCode", "sh600000");
        view.SetText("ForecastType", "最高价");
        view.SetText("TrainEndDate", endDate);
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        append("");
        ExpectError(ErrorKind::Conversion, [&] { view.Post(); });
        EXPECT_EQ(view.CurrentState(), TableView::State::Insert);
        view.Cancel();
    }
    append("2024-09-19");
    view.Post();
    // An edit cannot empty a key column either; Cancel keeps the stored row.
    view.Edit();
    view.SetText("StockCode", "");
    ExpectError(ErrorKind::Conversion, [&] { view.Post(); });
    view.Cancel();
    EXPECT_EQ(m_database.OpenTable("StockForecast").RecordCount(), 1u);
    EXPECT_EQ(view.GetText("StockCode"), "sh600000");

    // A row an older version saved with an empty key stays editable in its other columns.
    m_database.SharedConnection()->Execute(
        "INSERT INTO StockForecast (StockCode, ForecastType) VALUES ('sh600001', '最低价')", "test");
    view.Refresh();
    view.SetFilter("StockCode = 'sh600001'");
    view.SetText("TrainStatus", "未训练");
    view.Post();
    EXPECT_EQ(view.GetText("TrainStatus"), "未训练");
}

TEST_F(TableViewTest, BlobsRoundTripAndAreReadPerRow) {
    std::string tree;
    for (int i = 0; i < 200000; ++i) tree += std::to_string(i % 3) + "\r\n";
    tree += std::string("\0\xFF", 2);
    {
        TableView view = m_database.OpenTable("StockForecast");
        view.Append();
        view.SetText("StockCode", "sh600000");
        view.SetText("ForecastType", "最高价");
        view.SetText("TrainEndDate", "2024-09-19");
        view.SetBytes("Data1", tree);
        view.Post();
        EXPECT_TRUE(view.GetBytes("Data1") == tree);  // read back from the file after the save
        view.Append();
        view.SetText("StockCode", "sh600001");
        view.SetText("ForecastType", "最高价");
        view.SetText("TrainEndDate", "2024-09-19");
        view.Post();
    }
    TableView view = m_database.OpenTable("StockForecast");
    view.SetSort("StockCode DESC");
    EXPECT_EQ(view.GetText("StockCode"), "sh600000");  // a new order keeps the cursor on its row
    view.First();
    EXPECT_TRUE(view.IsNull("Data1"));
    EXPECT_TRUE(view.GetBytes("Data1").empty());
    view.Next();
    EXPECT_FALSE(view.IsNull("Data1"));
    EXPECT_TRUE(view.GetBytes("Data1") == tree);
    EXPECT_EQ(view.TextAt(1, 6), "");  // lists never show blob bytes
    ExpectError(ErrorKind::Conversion, [&] { view.SetBytes("StockCode", "x"); });
}

TEST_F(TableViewTest, ASelectViewAppliesItsWhereAndOrderAndAcceptsAFilter) {
    AddSelections(
        {{{"StockType", "深证A股"}, {"StockCode", "sz000001"}, {"ForecastType", "最高价"}, {"IsPool", "√"}},
         {{"StockType", "上证A股"}, {"StockCode", "sh600001"}, {"ForecastType", "最低价"}, {"IsPool", "√"}},
         {{"StockType", "上证A股"}, {"StockCode", "sh600000"}, {"ForecastType", "最高价"}, {"IsPool", " "}},
         {{"StockType", "上证A股"}, {"StockCode", "sh600001"}, {"ForecastType", "最高价"}, {"IsPool", "√"}}});
    TableView pool = m_database.OpenQuery(
        "select * from StockSelection where IsPool='√' order by StockType ASC,StockCode ASC,ForecastType ASC",
        ViewAccess::ReadOnly);
    Codes types;
    for (pool.First(); !pool.Eof(); pool.Next())
        types.push_back(pool.GetText("StockCode") + pool.GetText("ForecastType"));
    EXPECT_EQ(types, (Codes{"sh600001最低价", "sh600001最高价", "sz000001最高价"}));

    pool.SetFilter(ContainsClause("StockType", "深证"));
    EXPECT_EQ(CodesInView(pool), Codes{"sz000001"});
    pool.SetFilter("");
    EXPECT_EQ(pool.RecordCount(), 3u);
    ExpectError(ErrorKind::ReadOnly, [&] { pool.SetText("StockName", "x"); });
    ExpectError(ErrorKind::ReadOnly, [&] { pool.Append(); });
    ExpectError(ErrorKind::ReadOnly, [&] { pool.Delete(); });

    ExpectError(ErrorKind::QuerySyntax,
                [&] { m_database.OpenQuery("select StockCode from StockSelection"); });
    ExpectError(ErrorKind::QuerySyntax,
                [&] { m_database.OpenQuery("select * from StockSelection; delete from StockInfo"); });
    ExpectError(ErrorKind::UnknownTable, [&] { m_database.OpenQuery("select * from sqlite_master"); });
}

TEST_F(TableViewTest, ABadFilterKeepsTheViewAsItWasAndRefreshSeesOtherViewsChanges) {
    AddSelections({{{"StockCode", "sh600000"}, {"TestStatus", "已评测"}},
                   {{"StockCode", "sh600001"}, {"TestStatus", "未评测"}}});
    TableView view = m_database.OpenTable("StockSelection");
    view.SetFilter("TestStatus like '%已评测%'");
    ExpectError(ErrorKind::FilterSyntax, [&] { view.SetFilter("TestStatus like '%已评测"); });
    EXPECT_EQ(view.FilterText(), "TestStatus like '%已评测%'");
    EXPECT_EQ(CodesInView(view), Codes{"sh600000"});

    TableView other = m_database.OpenTable("StockSelection");
    other.Last();
    other.SetText("TestStatus", "已评测");
    other.Post();
    EXPECT_EQ(view.RecordCount(), 1u);
    view.Refresh();
    EXPECT_EQ(CodesInView(view), (Codes{"sh600000", "sh600001"}));

    m_database.ClearTable("StockSelection");
    view.Refresh();
    EXPECT_TRUE(view.Eof());
}

TEST_F(TableViewTest, TheRowsOfALookupAreReadByItsExactTextsAndOnlyThroughAnIndex) {
    TableView runs = m_database.OpenTable("EvaluationRun");
    for (const char* code : {"sh600000", "SH600000", "sh600000", "sh600001"}) {
        runs.Append();
        runs.SetText("StockCode", code);
        runs.SetText("ForecastType", "最高价");
        runs.SetText("StartTime", code);
        runs.Post();
    }
    TableView found = m_database.OpenRowsByIndex("EvaluationRun", {"StockCode", "ForecastType"},
                                                 {"sh600000", "最高价"}, ViewAccess::ReadOnly);
    Codes ids;
    for (found.First(); !found.Eof(); found.Next()) ids.push_back(std::to_string(found.RowId()));
    EXPECT_EQ(ids, (Codes{"1", "3"})) << "exact texts, in the order added";
    EXPECT_TRUE(
        m_database.OpenRowsByIndex("EvaluationRun", {"StockCode", "ForecastType"}, {"sh600000", "最低价"})
            .Eof());
    // Only the columns of an index, in its order, and a text for each.
    ExpectError(ErrorKind::QuerySyntax, [&] {
        m_database.OpenRowsByIndex("EvaluationRun", {"ForecastType", "StockCode"}, {"最高价", "sh600000"});
    });
    ExpectError(ErrorKind::QuerySyntax,
                [&] { m_database.OpenRowsByIndex("EvaluationRun", {"StartTime"}, {"x"}); });
    ExpectError(ErrorKind::QuerySyntax, [&] {
        m_database.OpenRowsByIndex("EvaluationRun", {"StockCode", "ForecastType"}, {"sh600000"});
    });
}

// A column of another table's rows: how many EvaluationBaseline records each entry's code has.
ColumnDef BaselineCount() {
    ColumnDef column{"Baselines", ColumnType::Integer, 0, false};
    column.expression =
        "SELECT count(*) FROM \"EvaluationBaseline\" b WHERE b.\"StockCode\" = "
        "\"StockSelection\".\"StockCode\"";
    return column;
}

TEST_F(TableViewTest, DerivedColumnsComeFromOtherTablesAndAreReadAgainWhenTheRowIsSaved) {
    AddSelections({{{"StockCode", "sh600000"}}, {{"StockCode", "sh600001"}}, {{"StockCode", "sh600002"}}});
    TableView baselines = m_database.OpenTable("EvaluationBaseline");
    const auto addBaseline = [&](const char* code, int period) {
        baselines.Append();
        baselines.SetText("StockCode", code);
        baselines.SetText("ForecastType", "最高价");
        baselines.SetNumber("Period", period);
        baselines.Post();
    };
    addBaseline("sh600000", 1);
    addBaseline("sh600000", 2);
    addBaseline("sh600001", 1);

    ReadOptions options;
    options.derived = {BaselineCount()};
    TableView view = m_database.OpenTable("StockSelection", options);
    ASSERT_EQ(view.Columns().size(), m_database.OpenTable("StockSelection").Columns().size() + 1);
    const auto counts = [&] {
        Codes out;
        for (view.First(); !view.Eof(); view.Next())
            out.push_back(view.GetText("StockCode") + ":" + view.GetText("Baselines"));
        return out;
    };
    EXPECT_EQ(counts(), (Codes{"sh600000:2", "sh600001:1", "sh600002:0"}));
    // Sorted and filtered like a column of the table: in memory, and by the engine when read.
    view.SetSort("Baselines ASC");
    EXPECT_EQ(CodesInView(view), (Codes{"sh600002", "sh600001", "sh600000"}));
    options.filter = "Baselines = 1";
    EXPECT_EQ(CodesInView(*std::make_unique<TableView>(m_database.OpenTable("StockSelection", options))),
              Codes{"sh600001"});
    options.filter.clear();

    // It cannot be set; the table's columns are saved as ever, and the saved row reads it again.
    view.SetSort("");
    view.First();
    ExpectError(ErrorKind::ReadOnly, [&] { view.SetText("Baselines", "5"); });
    ExpectError(ErrorKind::ReadOnly, [&] { view.SetNull("Baselines"); });
    view.Last();
    addBaseline("sh600002", 1);
    EXPECT_EQ(view.GetText("Baselines"), "0");  // what was read, until the row is saved or read again
    view.SetText("IsPool", "√");
    view.Post();
    EXPECT_EQ(view.GetText("Baselines"), "1");
    EXPECT_EQ(view.TextAt(2, view.Columns().size() - 1), "1");
    EXPECT_EQ(m_database.OpenTable("StockSelection").Columns().size(), view.Columns().size() - 1);
    TableView plain = m_database.OpenTable("StockSelection");
    plain.Last();
    EXPECT_EQ(plain.GetText("IsPool"), "√");
    // An appended row gets its value at once.
    addBaseline("sh600003", 1);
    view.Append();
    view.SetText("StockCode", "sh600003");
    view.SetText("ForecastType", "最高价");
    view.Post();
    EXPECT_EQ(view.GetText("Baselines"), "1");

    // Not listed, it is read for the row asked for; rows read elsewhere bring it along.
    options.columns = {"StockCode"};
    TableView narrow = m_database.OpenTable("StockSelection", options);
    narrow.First();
    EXPECT_EQ(narrow.GetText("Baselines"), "2");
    TableView adopted = m_database.OpenRows(m_database.OpenReader().ReadRows("StockSelection", options));
    EXPECT_EQ(adopted.RecordCount(), 4u);
    EXPECT_EQ(adopted.GetText("Baselines"), "2");
    TableView one =
        m_database.OpenRow("StockSelection", adopted.RowId(), ViewAccess::ReadOnly, options.derived);
    EXPECT_EQ(one.GetText("Baselines"), "2");

    // A derived column must be one: an expression, no bytes, a name of its own.
    ColumnDef clash = BaselineCount();
    clash.name = "StockCode";
    ColumnDef bare{"Bare", ColumnType::Text, 50, false};
    for (const ColumnDef& bad : {clash, bare}) {
        options.derived = {bad};
        ExpectError(ErrorKind::QuerySyntax, [&] { m_database.OpenTable("StockSelection", options); });
    }
}

// A derived column whose expression calls a function of the program's: "n:" and the baselines of the
// entry's code, counted by the engine; the function fails for a code it is told to refuse.
ColumnDef LabelledBaselines() {
    static const auto function = std::make_shared<const SqlFunction>(
        SqlFunction{"test_label", 2, [](const std::vector<Value>& arguments) -> Value {
                        if (ValueText(arguments.at(0)) == "sh600009")
                            throw std::runtime_error("拒绝 sh600009");
                        return "n:" + ValueText(arguments.at(1));
                    }});
    ColumnDef column{"Labelled", ColumnType::Text, 50, false};
    column.expression =
        "SELECT test_label(\"StockSelection\".\"StockCode\", count(*)) FROM \"EvaluationBaseline\" b WHERE "
        "b.\"StockCode\" = \"StockSelection\".\"StockCode\"";
    column.functions = {function};
    return column;
}

TEST_F(TableViewTest, DerivedColumnsCallTheProgramsFunctionsOnEveryConnectionThatReadsThem) {
    AddSelections({{{"StockCode", "sh600000"}}, {{"StockCode", "sh600001"}}});
    TableView baselines = m_database.OpenTable("EvaluationBaseline");
    baselines.Append();
    baselines.SetText("StockCode", "sh600000");
    baselines.SetText("ForecastType", "最高价");
    baselines.SetNumber("Period", 1);
    baselines.Post();

    ReadOptions options;
    options.derived = {LabelledBaselines()};
    options.columns = {"StockCode", "Labelled"};
    // Read on a worker's connection, which had never seen the function, then kept and saved here.
    TableView view = m_database.OpenRows(m_database.OpenReader().ReadRows("StockSelection", options));
    EXPECT_EQ(view.GetText("Labelled"), "n:1");
    view.SetFilter("Labelled = 'n:0'");
    ASSERT_EQ(view.RecordCount(), 1u);
    EXPECT_EQ(view.GetText("StockCode"), "sh600001");
    view.SetText("IsPool", "√");
    view.Post();  // the saved row reads its derived column again, through this connection
    EXPECT_EQ(m_database.OpenRowByKey("StockSelection", {"sh600001", "最高价"}).GetText("IsPool"), "√");
    // Filtered by the engine as the rows are read.
    options.filter = "Labelled = 'n:1'";
    EXPECT_EQ(CodesInView(*std::make_unique<TableView>(m_database.OpenTable("StockSelection", options))),
              Codes{"sh600000"});

    // A failing function fails the read with its message, and the view that asked is left as it was.
    AddSelections({{{"StockCode", "sh600009"}}});
    options.filter.clear();
    try {
        m_database.OpenTable("StockSelection", options);
        ADD_FAILURE() << "the function's failure was not reported";
    } catch (const StorageError& e) {
        EXPECT_NE(std::string(e.what()).find("拒绝 sh600009"), std::string::npos) << e.what();
    }
}

TEST_F(TableViewTest, CountPassingCountsAnotherFilterWithoutChangingTheView) {
    AddSelections({{{"StockCode", "sh600000"}, {"TestResult", "优良股"}},
                   {{"StockCode", "sh600001"}, {"TestResult", "一般股"}},
                   {{"StockCode", "sz000001"}, {"TestResult", "优良股"}}});
    TableView view = m_database.OpenTable("StockSelection");
    view.SetFilter("TestResult like '%优良股%'");
    ASSERT_EQ(view.RecordCount(), 2u);
    view.Last();
    // Narrower: counted on the rows in memory; wider: read again.
    EXPECT_EQ(view.CountPassing("TestResult like '%优良股%' and StockCode like '%sz%'"), 1u);
    EXPECT_EQ(view.CountPassing(""), 3u);
    EXPECT_EQ(view.CountPassing("StockCode like '%sh%'"), 2u);
    EXPECT_EQ(view.RecordCount(), 2u);
    EXPECT_EQ(view.GetText("StockCode"), "sz000001");
    ExpectError(ErrorKind::FilterSyntax, [&] { view.CountPassing("StockCode like"); });
}

}  // namespace
}  // namespace korvane::storage
