// The kit's grid over a table view on the offscreen platform: rows that leave, come and go as the
// view changes, colours by column rule, read-only rows, and the current row tied to the cursor.
#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "storage/Columns.h"
#include "storage/Database.h"
#include "support/TempFolder.h"
#include "ui/Grid.h"
#include "ui/GridModel.h"

using namespace korvane;
namespace col = storage::col;

namespace {

// Text for the four columns the tests vary between entries; Append gives every entry the same
// forecast type and training end date, so the code alone tells the rows apart.
struct Row {
    const char* code;
    const char* status;
    const char* trend;
    const char* grade;
};

// Four forecast entries; three of them untrained.
constexpr Row kRows[] = {{"sh600000", "未训练", "上涨↑  ＞10.5", "优良股"},
                         {"sh600001", "未训练", "下跌↓  ＜9.5", "高风险股"},
                         {"sh600002", "已训练", "持平", ""},
                         {"sh600003", "未训练", "", "风险股"}};

// All six fields are set before the single Post, so each entry is stored whole, and the view's
// cursor is left on the new row.
void Append(storage::TableView& view, const Row& row) {
    view.Append();
    view.SetText(col::StockCode, row.code);
    view.SetText(col::ForecastType, "最高价");
    view.SetText(col::TrainEndDate, "2024-09-19");
    view.SetText(col::TrainStatus, row.status);
    view.SetText(col::ForecastTrend, row.trend);
    view.SetText(col::TestResult, row.grade);
    view.Post();
}

// Entries with only a caption and a field get the default alignment and no colour rule; the data
// table expects that default to be centred, as the code column shows.
tasks::GridColumns Columns() {
    using tasks::CellAlignment;
    using tasks::ColourRule;
    return {
        {"股票代码", std::string(col::StockCode)},
        {"训练状态", std::string(col::TrainStatus)},
        {"下一交易日趋势预测", std::string(col::ForecastTrend), CellAlignment::Center, ColourRule::TrendText},
        {"下一交易日策略建议", std::string(col::ForecastStrategy), CellAlignment::Left},
        {"评测结果", std::string(col::TestResult), CellAlignment::Center, ColourRule::GradeBackground}};
}
// Indices into Columns(), where index 1 is the training status. They must change with it if a
// column is added or moved. No entry stores a strategy, so every kStrategy cell is empty.
constexpr int kCode = 0, kTrend = 2, kStrategy = 3, kGrade = 4;

// A database with the four entries, a view on them and a grid showing it; the model tester checks
// every change the model announces against what it shows.
struct Fixture {
    // Members are built in declaration order and each uses the ones above it: the folder must
    // outlive the database, the view must be filled before the model wraps it, and the grid is
    // destroyed first, before the model it shows.
    testing::TempFolder folder;
    storage::Database database = storage::Database::Create(folder / "ReduzUrevazu.dll", "grid-test");
    // Calling First leaves the cursor on entry 0, so every test starts with current row 0.
    storage::TableView view = [this] {
        storage::TableView v = database.OpenTable(storage::tbl::StockForecast);
        for (const Row& row : kRows) Append(v, row);
        v.First();
        return v;
    }();
    ui::GridModel model{view, Columns()};
    // In QtTest mode, any inconsistency the tester finds in the model's change signals fails the
    // running test function.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
    ui::Grid grid;

    // The filter is set after the model and tester exist, so narrowing from four rows goes through
    // announced removals that the tester checks. The empty default keeps all four entries.
    explicit Fixture(const char* filter = "") {
        view.SetFilter(filter);
        grid.SetGridModel(&model);
        grid.resize(700, 200);
    }
    // Reads what the model shows in the code column, which can differ from the text under the
    // view's cursor.
    QString Code(int row) const { return model.index(row, kCode).data().toString(); }
    // Clicks the centre of the row's code cell, as a user would. The tests then check that the
    // view's cursor followed.
    void Click(int row) {
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                          grid.visualRect(model.index(row, kCode)).center());
    }
};

}  // namespace

class GridTest : public QObject {
    Q_OBJECT
private slots:
    void cellsTakeTheirColumnsColours_data();
    void cellsTakeTheirColumnsColours();
    void theColoursReachTheScreen();
    void aPostedRowThatLeavesTheFilterLeavesTheGridAtOnce();
    void appendedAndDeletedRowsShowAtOnce();
    void rowsAreReadOnlyAndSelectedWhole();
    void theCurrentRowIsTheViewsCursor();
    void aReopenedViewRefillsTheGrid();
};

// An invalid QVariant as expected value means the model gives nothing for that role. A grade
// column sets only the background, and a trend column sets only the text colour.
void GridTest::cellsTakeTheirColumnsColours_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("best grade background")
        << 0 << kGrade << int(Qt::BackgroundRole) << QVariant(QColor(0, 64, 0));
    QTest::newRow("high risk background")
        << 1 << kGrade << int(Qt::BackgroundRole) << QVariant(QColor(255, 0, 0));
    QTest::newRow("no grade background")
        << 2 << kGrade << int(Qt::BackgroundRole) << QVariant(QColor(63, 64, 73));
    QTest::newRow("a grade keeps the text colour") << 0 << kGrade << int(Qt::ForegroundRole) << QVariant();
    QTest::newRow("up trend text") << 0 << kTrend << int(Qt::ForegroundRole) << QVariant(QColor(0, 255, 0));
    QTest::newRow("down trend text") << 1 << kTrend << int(Qt::ForegroundRole) << QVariant(QColor(255, 0, 0));
    QTest::newRow("flat trend text") << 2 << kTrend << int(Qt::ForegroundRole)
                                     << QVariant(QColor(255, 255, 0));
    QTest::newRow("no trend yet, white")
        << 3 << kTrend << int(Qt::ForegroundRole) << QVariant(QColor(Qt::white));
    QTest::newRow("a trend keeps the background") << 0 << kTrend << int(Qt::BackgroundRole) << QVariant();
    QTest::newRow("plain column, no colour") << 0 << kCode << int(Qt::BackgroundRole) << QVariant();
    QTest::newRow("text of the row") << 1 << kTrend << int(Qt::DisplayRole)
                                     << QVariant(QString("下跌↓  ＜9.5"));
    QTest::newRow("cells centred") << 1 << kCode << int(Qt::TextAlignmentRole)
                                   << QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    QTest::newRow("strategy left") << 1 << kStrategy << int(Qt::TextAlignmentRole)
                                   << QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
}

void GridTest::cellsTakeTheirColumnsColours() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, role);
    QFETCH(QVariant, expected);
    // A fresh fixture per data row keeps the checks independent of each other.
    Fixture f;
    QCOMPARE(f.model.index(row, column).data(role), expected);
}

void GridTest::theColoursReachTheScreen() {
    // The grid's own look must not paint over the colours of single cells.
    Fixture f;
    f.grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.grid));
    const QImage image = f.grid.viewport()->grab().toImage();
    // Row 1 is sampled so that the selection highlight on the current row cannot cover the grade
    // colour.
    const QRect cell = f.grid.visualRect(f.model.index(1, kGrade));  // row 0 is selected
    // Three pixels in from the left edge at mid-height lies inside the cell's background, clear of
    // the centred text.
    QCOMPARE(image.pixelColor(cell.left() + 3, cell.center().y()), QColor(255, 0, 0));
    const QRect plain = f.grid.visualRect(f.model.index(1, kStrategy));
    // The strategy cell has no rule and no text, so this pixel shows the grid's own colour for an
    // unselected row.
    QCOMPARE(image.pixelColor(plain.center()), QColor(57, 58, 66));
}

void GridTest::aPostedRowThatLeavesTheFilterLeavesTheGridAtOnce() {
    // The filter keeps sh600000, sh600001 and sh600003. Click(1) puts the cursor on sh600001, and
    // posting it as trained drops it from view.
    Fixture f("TrainStatus like '%未训练%'");
    f.grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.grid));
    QCOMPARE(f.model.rowCount(), 3);
    f.Click(1);
    QCOMPARE(f.view.Position(), std::size_t{1});
    QSignalSpy removed(&f.model, &QAbstractItemModel::rowsRemoved);

    f.view.SetText(col::TrainStatus, "已训练");
    f.view.Post();
    QCOMPARE(removed.count(), 1);
    // Index 1 of a rowsRemoved emission is the first removed row, here the clicked one.
    QCOMPARE(removed[0][1].toInt(), 1);
    QCOMPARE(f.model.rowCount(), 2);
    QCOMPARE(f.view.RecordCount(), std::size_t{2});
    QCOMPARE(f.Code(1), QString("sh600003"));
    // The cursor stands on the row that followed, and so does the grid.
    QCOMPARE(f.grid.currentIndex().row(), 1);
    QVERIFY(f.grid.selectionModel()->isRowSelected(1, {}));
    QCOMPARE(f.view.GetText(col::StockCode), "sh600003");
}

void GridTest::appendedAndDeletedRowsShowAtOnce() {
    Fixture f("TrainStatus like '%未训练%'");
    QSignalSpy inserted(&f.model, &QAbstractItemModel::rowsInserted);
    // Only sh600009 matches the filter. It joins after the three visible rows as row 3, and the
    // grid's current row follows the cursor onto it.
    Append(f.view, {"sh600009", "未训练", "", ""});
    Append(f.view, {"sh600010", "已训练", "", ""});  // outside the filter: never shown
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted[0][1].toInt(), 3);
    QCOMPARE(f.model.rowCount(), 4);
    QCOMPARE(f.Code(3), QString("sh600009"));
    QCOMPARE(f.grid.currentIndex().row(), 3);

    f.view.MoveTo(0);
    // Deleting sh600000 shifts the rest up, so the cursor stays at row 0, now sh600001. Then Last
    // and Delete remove sh600009 from sh600001, sh600003, sh600009, leaving the current row on the
    // new last, row 1.
    f.view.Delete();
    QCOMPARE(f.model.rowCount(), 3);
    QCOMPARE(f.Code(0), QString("sh600001"));
    QCOMPARE(f.grid.currentIndex().row(), 0);
    f.view.Last();
    f.view.Delete();
    QCOMPARE(f.model.rowCount(), 2);
    QCOMPARE(f.grid.currentIndex().row(), 1);
}

void GridTest::rowsAreReadOnlyAndSelectedWhole() {
    Fixture f;
    f.grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.grid));
    QVERIFY(!(f.model.flags(f.model.index(0, kCode)) & Qt::ItemIsEditable));
    QCOMPARE(f.grid.editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(f.grid.selectionMode(), QAbstractItemView::SingleSelection);
    // On an editable item a double click would open a line editor, so the absence of any QLineEdit
    // child shows nothing became editable.
    QTest::mouseDClick(f.grid.viewport(), Qt::LeftButton, {},
                       f.grid.visualRect(f.model.index(2, kTrend)).center());
    QVERIFY(f.grid.findChildren<QLineEdit*>().isEmpty());  // no editor opened
    // One click selects every cell of its row and nothing else.
    QCOMPARE(f.grid.selectionModel()->selectedIndexes().size(), f.model.columnCount());
    QVERIFY(f.grid.selectionModel()->isRowSelected(2, {}));
    QCOMPARE(f.model.headerData(kTrend, Qt::Horizontal).toString(), QString("下一交易日趋势预测"));
}

void GridTest::theCurrentRowIsTheViewsCursor() {
    Fixture f;
    f.grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.grid));
    QCOMPARE(f.grid.currentIndex().row(), 0);
    f.view.MoveTo(2);
    QCOMPARE(f.grid.currentIndex().row(), 2);
    f.view.Last();
    // At Eof the cursor stands past the last row; the grid's current index stays on row 3 rather
    // than going invalid.
    f.view.Next();  // past the last row: the grid keeps showing the last one
    QVERIFY(f.view.Eof());
    QCOMPARE(f.grid.currentIndex().row(), 3);

    QSignalSpy moved(&f.model, &ui::GridModel::CursorRowChanged);
    f.Click(1);
    QCOMPARE(f.view.Position(), std::size_t{1});
    QCOMPARE(moved.count(), 1);  // once: the grid following the cursor does not move it again
    QCOMPARE(f.grid.currentIndex().row(), 1);

    // A click never saves or drops a pending edit: the grid goes back to the edited row.
    f.view.SetText(col::TrainStatus, "训练中");
    f.Click(3);
    QCOMPARE(f.view.CurrentState(), storage::TableView::State::Edit);
    QCOMPARE(f.view.Position(), std::size_t{1});
    QCOMPARE(f.grid.currentIndex().row(), 1);
    QCOMPARE(f.model.index(1, 1).data().toString(), QString("训练中"));
    f.view.Cancel();
    QCOMPARE(f.model.index(1, 1).data().toString(), QString("未训练"));

    // Descending order gives sh600003, sh600002, sh600001, sh600000, so the cursor's entry
    // sh600001 moves from row 1 to row 2.
    f.view.SetSort("StockCode DESC");  // the cursor keeps its row, now second from the end
    QCOMPARE(f.grid.currentIndex().row(), 2);
    QCOMPARE(f.Code(2), QString("sh600001"));
}

void GridTest::aReopenedViewRefillsTheGrid() {
    Fixture f;
    // Row 3 is made current first, to show the grid drops it once the view is replaced.
    f.view.MoveTo(3);
    // A window re-runs its query by opening the view anew.
    storage::TableView reopened = f.database.OpenTable(storage::tbl::StockForecast);
    reopened.SetFilter("TrainStatus like '%已训练%'");
    // After move assignment the model shows the new view's rows. Only sh600002 is trained, so one
    // row remains and it becomes current. Closing the view empties the grid and leaves no valid
    // current index.
    f.view = std::move(reopened);
    QCOMPARE(f.model.rowCount(), 1);
    QCOMPARE(f.Code(0), QString("sh600002"));
    QCOMPARE(f.grid.currentIndex().row(), 0);
    f.view.Close();
    QCOMPARE(f.model.rowCount(), 0);
    QVERIFY(!f.grid.currentIndex().isValid());
}

// The class is declared in this source file with Q_OBJECT, so its moc output must be included here
// for QTEST_MAIN to build.
QTEST_MAIN(GridTest)
#include "GridTest.moc"
