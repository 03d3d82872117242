// 预测战绩: a row per recorded model with its summary, the totals by the model current on each day, the
// selected model's running hit rates, the export, and the way in from the forecast list.
#include <QAbstractItemModel>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <filesystem>

#include "storage/Columns.h"
#include "support/RecordFixtures.h"
#include "support/WindowTestSupport.h"
#include "support/WorkbookReader.h"
#include "ui/Grid.h"
#include "ui/GridExport.h"
#include "ui/LineChart.h"
#include "ui/ListPanel.h"
#include "windows/forecast/TfForecastRecord.h"
#include "windows/forecast/TfStockForecast.h"

using namespace korvane;
using korvane::testing::AppHome;
using korvane::testing::Find;

// QtTest runs each private slot as one test case, and every case builds its own AppHome, so no
// data carries from one case to the next.
class ForecastRecordWindowTest : public QObject {
    Q_OBJECT

private slots:
    void showsEveryModelAndTheTotals();
    void theChartFollowsTheSelectedModel();
    void exportsTheGrid();
    void anEmptyRecordSaysSo();
    void theForecastListOpensIt();
    void escapeWhileReadingClosesAndChangesNothing();
};

namespace {

// Shows the window, which starts its reads, then polls until Loading() turns false; it returns
// false after ten seconds, so callers wrap it in QVERIFY.
bool Read(windows::TfForecastRecord& window) {
    window.show();
    return QTest::qWaitFor([&] { return !window.Loading(); }, 10000);
}

// Reads the cell through the model behind the list's grid view, so it gives the text as displayed
// rather than as stored.
QString Cell(windows::TfForecastRecord& window, int row, int column) {
    const QAbstractItemModel* model = window.List().GridView().model();
    return model->data(model->index(row, column)).toString();
}

// Keeps only the y values, so comparing against an expected vector checks each point's height and
// their order, not the x positions.
std::vector<double> Ys(const QLineSeries* line) {
    std::vector<double> ys;
    for (const QPointF& p : line->points()) ys.push_back(p.y());
    return ys;
}

}  // namespace

void ForecastRecordWindowTest::showsEveryModelAndTheTotals() {
    AppHome home;
    testing::AddSampleRecord(*home.Shell().Database());
    windows::TfForecastRecord window(home.Shell());
    QCOMPARE(window.windowTitle(), QString("预测战绩"));
    // The title is compared before Read shows the window, so it must already be set when the
    // window is constructed.
    QVERIFY(Read(window));
    QCOMPARE(korvane::testing::ScreenMisfit(window), QString());
    QCOMPARE(Find<QLabel>(window, "lRecNum")->text(), QString("记录数：[4]"));
    const QAbstractItemModel* grid = window.List().GridView().model();
    QCOMPARE(grid->columnCount(), 10);
    const QStringList retrained = {
        "sh600000", "浦发银行", "最高价", "2024-09-20",       "2024-09-25 19:00:00",
        "5",        "3",        "2",      "与规则无显著差异", "1"};
    // Row 2 is checked cell by cell in column order against the ten expected texts; row 0's last
    // cell and row 3's code then spot-check the other rows.
    for (int c = 0; c < 10; ++c) QCOMPARE(Cell(window, 2, c), retrained[c]);
    QCOMPARE(Cell(window, 0, 9), QString("0.5"));
    QCOMPARE(Cell(window, 3, 0), QString("sz000001"));
    QCOMPARE(Find<QLabel>(window, "lTotals")->text(),
             QString("全部模型合计（每只股票、每种价格、每天只算一次，按当天的当前模型）：训练期后 8 天，"
                     "模型正确 5 天，收盘价规则正确 3 天，与规则无显著差异，p = 0.688"));
    // asked stays empty: loading and showing the record raise no question or notice.
    QVERIFY(home.prompts.asked.empty());
}

void ForecastRecordWindowTest::theChartFollowsTheSelectedModel() {
    AppHome home;
    testing::AddSampleRecord(*home.Shell().Database());
    windows::TfForecastRecord window(home.Shell());
    QVERIFY(Read(window));
    ui::LineChart& chart = window.Chart();
    // The first row: the older entry's two days, both only the model's.
    QCOMPARE(Ys(chart.Line(0)), (std::vector<double>{100, 100}));
    QCOMPARE(Ys(chart.Line(1)), (std::vector<double>{0, 0}));
    QVERIFY(Find<QLabel>(window, "lChartTitle")->text().contains("训练日期止 2024-08-20"));

    // The spy exists before selectRow, so a ChartShown emitted during the selection is still
    // counted.
    QSignalSpy shown(&window, &windows::TfForecastRecord::ChartShown);
    window.List().GridView().selectRow(2);
    QTRY_VERIFY(shown.count() > 0);
    // The five points are running percentages for row 2: the model's 100, 50, 66.7, 75, 60 match 1
    // of 1, 1 of 2, 2 of 3, 3 of 4, 3 of 5. The rule's 0, 50, 66.7, 50, 40 match 0, 1, 2, 2, 2
    // right, so the last points agree with row 2's cells 5, 3 and 2.
    QCOMPARE(Ys(chart.Line(0)), (std::vector<double>{100, 50, 200.0 / 3, 75, 60}));
    QCOMPARE(Ys(chart.Line(1)), (std::vector<double>{0, 50, 200.0 / 3, 50, 40}));
    QCOMPARE(chart.AxisX()->count(), 5);
    QVERIFY(Find<QLabel>(window, "lChartTitle")->text().contains("模型 2024-09-25 19:00:00"));

    // A filter that leaves no row leaves no line.
    window.List().FilterBox(0).setEditText("sz9");
    // No code starts with "sz9", so the line must empty; QTRY_ polls because the redraw may come
    // on a later event.
    QTRY_COMPARE(chart.Line(0)->count(), 0);
}

void ForecastRecordWindowTest::exportsTheGrid() {
    AppHome home;
    testing::AddSampleRecord(*home.Shell().Database());
    windows::TfForecastRecord window(home.Shell());
    QVERIFY(Read(window));
    // The spy is attached to the window's GridExport child before the click, so the Ended signal
    // carrying the file path cannot be missed.
    QSignalSpy ended(Find<ui::GridExport>(window, "GridExport"), &ui::GridExport::Ended);
    QTest::mouseClick(Find<QPushButton>(window, "sExport"), Qt::LeftButton);
    QVERIFY(ended.wait(10000));
    const QString file = ended.at(0).at(0).toString();
    QVERIFY2(file.endsWith("/预测战绩.xlsx"), qPrintable(file));
    const QString read = QString::fromStdString(korvane::testing::ReadWorkbook(file.toStdString()));
    // Only the head of the dump is checked: sheet and title, range A1:J5 for a header plus four
    // rows by ten columns, then the header row of string cells.
    QVERIFY2(read.startsWith("sheets: dbForecastModel\ntitle: 预测战绩\nrange: A1:J5 5 10\n"
                             "s:股票代码|s:股票简称|s:预测类别|s:训练日期止|s:模型保存时间|s:训练期后天数|"
                             "s:模型正确天数|s:收盘价规则正确天数|s:与收盘价规则比较|s:p值\n"),
             qPrintable(read));
    // Deletes the folder the export wrote into, so no file from this run is left behind.
    std::filesystem::remove_all(std::filesystem::path(file.toStdString()).parent_path());
}

void ForecastRecordWindowTest::anEmptyRecordSaysSo() {
    AppHome home;
    windows::TfForecastRecord window(home.Shell());
    QVERIFY(Read(window));
    QCOMPARE(Find<QLabel>(window, "lRecNum")->text(), QString("记录数：[0]"));
    // With no rows, the chart has no points, and p shows as a dash rather than a number.
    QCOMPARE(window.Chart().Line(0)->count(), 0);
    QVERIFY(Find<QLabel>(window, "lTotals")
                ->text()
                .endsWith("训练期后 0 天，模型正确 0 天，收盘价规则正确 0 天，"
                          "尚无训练后的交易日，p = —"));
    QVERIFY(home.prompts.asked.empty());
}

void ForecastRecordWindowTest::theForecastListOpensIt() {
    AppHome home;
    windows::TfStockForecast list(home.Shell());
    QVERIFY(korvane::testing::Shown(list));
    korvane::testing::ModalCloser closer;
    QTest::mouseClick(Find<QPushButton>(list, "sRecord"), Qt::LeftButton);
    // The click on sRecord must open a window named TfForecastRecord, as recorded by closer;
    // afterwards the list must still fit the screen.
    QCOMPARE(closer.name, QString("TfForecastRecord"));
    QCOMPARE(korvane::testing::ScreenMisfit(list), QString());
}

// QTEST_MAIN needs only the class declaration, so the last member's definition can follow it.
QTEST_MAIN(ForecastRecordWindowTest)
// Esc and the close box as soon as the window shows, with its reads started: the window closes at once,
// without a question, the record stays as it was, and a window destroyed with a read in flight neither
// waits forever nor crashes.
void ForecastRecordWindowTest::escapeWhileReadingClosesAndChangesNothing() {
    AppHome home;
    testing::AddSampleRecord(*home.Shell().Database());
    // Counts rows through a read-only view, so taking a count cannot change either table.
    const auto count = [&](std::string_view table) {
        return home.Shell().Database()->OpenTable(table, storage::ViewAccess::ReadOnly).RecordCount();
    };
    const std::size_t models = count(storage::tbl::ForecastModel), days = count(storage::tbl::ForecastRecord);
    // Runs twice over the same data: once closing with Esc, once with close() as the close box
    // would, each time with a fresh window.
    for (const bool escape : {true, false}) {
        auto window = std::make_unique<windows::TfForecastRecord>(home.Shell());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        if (escape)
            QTest::keyClick(window.get(), Qt::Key_Escape);
        else
            window->close();
        QTRY_VERIFY(!window->isVisible());
        // The window is destroyed at once after it hides, while a read may still be in flight.
        window.reset();
    }
    QVERIFY(home.prompts.asked.empty());
    // Both tables keep the row counts taken before either window opened.
    QCOMPARE(count(storage::tbl::ForecastModel), models);
    QCOMPARE(count(storage::tbl::ForecastRecord), days);
}

#include "ForecastRecordWindowTest.moc"
