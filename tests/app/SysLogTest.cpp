// The system log window: both logs, oldest first, counted; clearing either after its warning.
#include <QAbstractItemModel>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "AppTestSupport.h"
#include "app/TfSysLog.h"
#include "storage/Columns.h"
#include "support/WorkbookReader.h"
#include "ui/Grid.h"
#include "ui/GridExport.h"
#include "ui/ListPanel.h"

using namespace korvane;
using korvane::testing::AppHome;
using korvane::testing::AskedTexts;
using korvane::testing::Find;
using tasks::SysLog;

// Each private slot is one test that QTEST_MAIN runs in turn. A slot ending in _data fills the
// rows of the slot with the same name minus the suffix, and that slot is run once per row.
class SysLogTest : public QObject {
    Q_OBJECT

private slots:
    void emptyLogsCountNothing();
    void bothLogsShowOldestFirstAndAreCounted();
    void eitherLogIsExportedAsItsOwnSheet_data();
    void eitherLogIsExportedAsItsOwnSheet();
    void escapeDuringAnExportClosesTheWindowAndLeavesNothing();
    void eachNumberIsShownAndExportedUnderItsOwnCaption_data();
    void eachNumberIsShownAndExportedUnderItsOwnCaption();
    void clearingEmptiesOneLogOnYesOnly_data();
    void clearingEmptiesOneLogOnYesOnly();
    void aCaptionSaysTheLogIsBeingReadUntilItsRowsAreThere();
};

namespace col = storage::col;

namespace {

// Appends one row to the named log table and commits it with Post. Every stock field is fixed;
// only the update time and the code vary. Only the forecast table also gets a strategy, because
// the table name is compared against storage::tbl::SysLogForecast.
void AddLog(storage::Database& database, std::string_view table, const char* time, const char* code) {
    storage::TableView log = database.OpenTable(table);
    log.Append();
    log.SetText(col::KorvaneID, "K-1");
    log.SetText(col::StockType, "上证A股");
    log.SetText(col::StockCode, code);
    log.SetText(col::StockName, "测试");
    log.SetText(col::ForecastType, "最高价");
    log.SetText(col::TestResult, "一般股");
    log.SetText(col::UpdateTime, time);
    if (table == storage::tbl::SysLogForecast) log.SetText(col::ForecastStrategy, "买入");
    log.Post();
}

// Three evaluation log rows and two forecast log rows, not written in time order.
void AddLogs(storage::Database& database) {
    // The middle, earliest and latest times are written in that order. A window that kept the
    // written order would list sh600002 first and fail the oldest-first check.
    AddLog(database, storage::tbl::SysLogTest, "2024-09-19 10:00:00", "sh600002");
    AddLog(database, storage::tbl::SysLogTest, "2024-09-18 10:00:00", "sh600001");
    AddLog(database, storage::tbl::SysLogTest, "2024-09-20 10:00:00", "sh600003");
    // The later forecast is written first, so sorting oldest first puts sz000001 on row 0 and
    // sz000002 on row 1.
    AddLog(database, storage::tbl::SysLogForecast, "2024-09-21 09:00:00", "sz000002");
    AddLog(database, storage::tbl::SysLogForecast, "2024-09-20 09:00:00", "sz000001");
}

// qWaitFor keeps processing events while it polls, which lets the worker's rows reach the window.
// It returns false after 10 seconds if Loading() is still true, so callers wrap it in QVERIFY.
bool Refreshed(app::TfSysLog& window) {
    return QTest::qWaitFor([&] { return !window.Loading(); }, 10000);
}

// The group box caption is where the window shows each log's record count, and later a reading
// suffix.
QString Title(app::TfSysLog& window, const char* box) {
    return Find<QGroupBox>(window, box)->title();
}

// Reads the display text of one cell from the model behind a log's grid.
QString Cell(app::TfSysLog& window, SysLog log, int row, int column) {
    const QAbstractItemModel* model = window.Log(log).GridView().model();
    return model->data(model->index(row, column)).toString();
}

}  // namespace

// With both tables empty, both captions count 0, the total box shows 0 and no prompt is raised.
void SysLogTest::emptyLogsCountNothing() {
    AppHome home;
    app::TfSysLog window(home.Shell());
    QCOMPARE(window.objectName(), QString("TfSysLog"));
    QCOMPARE(window.windowTitle(), QString("系统日志"));
    window.show();
    QVERIFY(Refreshed(window));
    QCOMPARE(Title(window, "gb1"), QString("股票评测日志：   -- 记录数：[0]"));
    QCOMPARE(Title(window, "gb2"), QString("股票预测日志：   -- 记录数：[0]"));
    // tForecastTotalTime holds the sum of both logs' counts: 3 + 2 gives 5 in the next test, and
    // tests + forecasts after a clear.
    QCOMPARE(Find<QLineEdit>(window, "tForecastTotalTime")->text(), QString("0"));
    QVERIFY(home.prompts.asked.empty());
}

void SysLogTest::bothLogsShowOldestFirstAndAreCounted() {
    AppHome home;
    AddLogs(*home.Shell().Database());
    app::TfSysLog window(home.Shell());
    window.show();
    QVERIFY(Refreshed(window));
    QCOMPARE(Title(window, "gb1"), QString("股票评测日志：   -- 记录数：[3]"));
    QCOMPARE(Title(window, "gb2"), QString("股票预测日志：   -- 记录数：[2]"));
    QCOMPARE(Find<QLineEdit>(window, "tForecastTotalTime")->text(), QString("5"));
    // Column 2 is the code. Rows 0, 1 and 2 must be sh600001, sh600002 and sh600003, which is time
    // order and not the order the rows were written.
    for (int row = 0; row < 3; ++row)
        QCOMPARE(Cell(window, SysLog::Evaluation, row, 2), QString("sh60000%1").arg(row + 1));
    // Column 0 is the time, so row 0 holds the earlier forecast, and row 1 holds sz000002.
    QCOMPARE(Cell(window, SysLog::Forecast, 0, 0), QString("2024-09-20 09:00:00"));
    QCOMPARE(Cell(window, SysLog::Forecast, 1, 2), QString("sz000002"));
    // Every column of the log but its KorvaneID (and the forecast log's grade and accuracies).
    const QAbstractItemModel* tests = window.Log(SysLog::Evaluation).GridView().model();
    QCOMPARE(tests->columnCount(), 10);
    QCOMPARE(tests->headerData(0, Qt::Horizontal).toString(), QString("评测日志时间"));
    QCOMPARE(window.Log(SysLog::Forecast).GridView().model()->columnCount(), 13);
    // The grid is read-only: even its first cell carries no editable flag.
    QVERIFY(!(tests->flags(tests->index(0, 0)) & Qt::ItemIsEditable));
}

// firstLines is the start of ReadWorkbook's dump: the sheet name, the title, then the range with
// its row and column counts, then one line per row with "s:" marking text cells. A1:J4 is the
// header plus 3 rows by 10 columns, matching the grid. The four accuracy cells print "-" because
// AddLog writes no accuracy.
void SysLogTest::eitherLogIsExportedAsItsOwnSheet_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("firstLines");
    QTest::newRow("evaluation log")
        << "bExportTest"
        << "股票评测日志"
        << "sheets: dbSysLogTest\ntitle: 股票评测日志\nrange: A1:J4 4 10\n"
           "s:评测日志时间|s:股票类别|s:股票代码|s:股票简称|s:预测类别|s:评测结果|"
           "s:准确度超过60%的概率(%)|s:平均准确度(%)|s:最低准确度(%)|s:最高准确度(%)\n"
           "s:2024-09-18 10:00:00|s:上证A股|s:sh600001|s:测试|s:最高价|s:一般股|-|-|-|-\n";
    // Only the header lines are checked for the forecast log: A1:M3 is the header plus 2 rows by
    // 13 columns.
    QTest::newRow("forecast log") << "bExportForecast"
                                  << "股票预测日志"
                                  << "sheets: dbSysLogForecast\ntitle: 股票预测日志\nrange: A1:M3 3 13\n";
}

void SysLogTest::eitherLogIsExportedAsItsOwnSheet() {
    QFETCH(QString, button);
    QFETCH(QString, title);
    QFETCH(QString, firstLines);
    AppHome home;
    AddLogs(*home.Shell().Database());
    app::TfSysLog window(home.Shell());
    window.show();
    QVERIFY(Refreshed(window));
    // The spy exists before the click, so an Ended emitted during the export is caught. Its first
    // argument is the written file's path.
    QSignalSpy ended(Find<ui::GridExport>(window, "GridExport"), &ui::GridExport::Ended);
    QTest::mouseClick(Find<QPushButton>(window, button.toUtf8().constData()), Qt::LeftButton);
    QVERIFY(ended.wait(10000));
    const QString file = ended.at(0).at(0).toString();
    // The file is named after the log's title.
    QVERIFY2(file.endsWith("/" + title + ".xlsx"), qPrintable(file));
    const QString read = QString::fromStdString(korvane::testing::ReadWorkbook(file.toStdString()));
    QVERIFY2(read.startsWith(firstLines), qPrintable(read));
    // Exactly one entry lands in home.opened for one finished export.
    QCOMPARE(home.opened.size(), std::size_t{1});
    // Removing the file's whole folder keeps korvane-export-* folders from piling up in the temp
    // directory that the Esc test compares.
    std::filesystem::remove_all(std::filesystem::path(file.toStdString()).parent_path());
}

void SysLogTest::escapeDuringAnExportClosesTheWindowAndLeavesNothing() {
    AppHome home;
    {
        storage::TableView log = home.Shell().Database()->OpenTable(storage::tbl::SysLogTest);
        // Five thousand rows keep the export busy long enough for the Esc sent right after the
        // click to arrive before the export finishes. Only the code and the time are set on each
        // row.
        for (int i = 0; i < 5000; ++i) {
            log.Append();
            log.SetText(col::StockCode, "sh" + std::to_string(600000 + i));
            log.SetText(col::UpdateTime, "2024-09-19 10:00:00");
            log.Post();
        }
    }
    // These are the export folders in the system temp directory. Listing them before and after
    // shows that the stopped export left none behind.
    const auto exportFolders = [] {
        return QDir::temp().entryList({"korvane-export-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    };
    const QStringList before = exportFolders();
    {
        app::TfSysLog window(home.Shell());
        window.show();
        QVERIFY(Refreshed(window));
        QSignalSpy ended(Find<ui::GridExport>(window, "GridExport"), &ui::GridExport::Ended);
        QTest::mouseClick(Find<QPushButton>(window, "bExportTest"), Qt::LeftButton);
        // Esc stops the export (it loses nothing, so nothing is asked) and closes once it has ended.
        QTest::keyClick(&window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);
        QCOMPARE(ended.count(), 1);
        // An empty path in Ended means no file was written.
        QCOMPARE(ended.at(0).at(0).toString(), QString());
    }
    QCOMPARE(exportFolders(), before);
    QVERIFY(home.opened.empty());
    QVERIFY(home.prompts.asked.empty());
    // All 5000 rows remain, so stopping the export and closing the window change nothing in the
    // table.
    QCOMPARE(home.Shell().Database()->OpenTable(storage::tbl::SysLogTest).RecordCount(), std::size_t{5000});
}

void SysLogTest::eachNumberIsShownAndExportedUnderItsOwnCaption_data() {
    // The log is stored as an int and cast back with SysLog(log), because a QTest column needs a
    // type QMetaType knows.
    QTest::addColumn<int>("log");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("numbers");  // caption=value, each value its own
    QTest::newRow("evaluation log: the four accuracies")
        << int(SysLog::Evaluation) << "bExportTest"
        << QStringList{"准确度超过60%的概率(%)=70", "平均准确度(%)=62.5", "最低准确度(%)=45",
                       "最高准确度(%)=85"};
    QTest::newRow("forecast log: fitness and both accuracies")
        << int(SysLog::Forecast) << "bExportForecast"
        << QStringList{"训练最优适应值=0.4739", "训练趋势准确度(%)=63.16", "预测趋势准确度(%)=55"};
}

// One log row whose numbers all differ: each shows in the grid and lands in the workbook under its own
// caption, so a column bound to a neighbour's field cannot pass.
void SysLogTest::eachNumberIsShownAndExportedUnderItsOwnCaption() {
    QFETCH(int, log);
    QFETCH(QString, button);
    QFETCH(QStringList, numbers);
    AppHome home;
    {
        const bool evaluation = SysLog(log) == SysLog::Evaluation;
        storage::TableView row = home.Shell().Database()->OpenTable(
            evaluation ? storage::tbl::SysLogTest : storage::tbl::SysLogForecast);
        row.Append();
        row.SetText(col::StockCode, "sh600000");
        row.SetText(col::UpdateTime, "2024-09-19 10:00:00");
        // The evaluation log's accuracies; in the forecast log they are there but not shown, so a
        // column bound to one of them shows a number nobody expects.
        row.SetNumber(col::AccuracyAbove60, evaluation ? 70 : 11);
        row.SetNumber(col::AccuracyAvg, evaluation ? 62.5 : 22);
        row.SetNumber(col::AccuracyMin, evaluation ? 45 : 33);
        row.SetNumber(col::AccuracyMax, evaluation ? 85 : 44);
        // These three are written with SetText, yet the workbook must hold them as number cells
        // ("n:").
        if (!evaluation) {
            row.SetText(col::TrainBestFitness, "0.4739");
            row.SetText(col::TrainBestTrendAccuracy, "63.16");
            row.SetText(col::ForecastAccuracy, "55");
        }
        row.Post();
    }
    app::TfSysLog window(home.Shell());
    window.show();
    QVERIFY(Refreshed(window));
    const QAbstractItemModel* grid = window.Log(SysLog(log)).GridView().model();
    QSignalSpy ended(Find<ui::GridExport>(window, "GridExport"), &ui::GridExport::Ended);
    QTest::mouseClick(Find<QPushButton>(window, button.toUtf8().constData()), Qt::LeftButton);
    QVERIFY(ended.wait(10000));
    const QString file = ended.at(0).at(0).toString();
    const QStringList read =
        QString::fromStdString(korvane::testing::ReadWorkbook(file.toStdString())).split('\n');
    // The folder is removed before any check, because a failing QVERIFY returns at once and would
    // leave it behind.
    std::filesystem::remove_all(std::filesystem::path(file.toStdString()).parent_path());
    QVERIFY2(read.size() > 4, qPrintable(read.join('\n')));
    const QStringList captions = read[3].split('|'), cells = read[4].split('|');
    for (const QString& number : numbers) {
        // Everything before the first '=' is the caption and the rest is the value:
        // "训练最优适应值=0.4739" gives caption 训练最优适应值 and value 0.4739.
        const QString caption = number.section('=', 0, 0), value = number.section('=', 1);
        int column = 0;
        // A linear search of the grid headers. If no header matches, column ends at columnCount
        // and the next check fails, naming the caption.
        while (column < grid->columnCount() && grid->headerData(column, Qt::Horizontal).toString() != caption)
            ++column;
        QVERIFY2(column < grid->columnCount(), qPrintable(caption));
        QCOMPARE(grid->data(grid->index(0, column)).toString(), value);
        // Sheet captions carry the "s:" prefix, so the search adds it. The index found in the
        // caption row picks the matching cell in the data row.
        const qsizetype sheetColumn = captions.indexOf("s:" + caption);
        QVERIFY2(sheetColumn >= 0 && sheetColumn < cells.size(), qPrintable(read.join('\n')));
        QCOMPARE(cells[sheetColumn], "n:" + value);
    }
}

// tests and forecasts are the counts expected after the click. Yes empties only the chosen log; no
// leaves the 3 and 2 that AddLogs wrote.
void SysLogTest::clearingEmptiesOneLogOnYesOnly_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<int>("tests");
    QTest::addColumn<int>("forecasts");
    QTest::newRow("evaluation log, yes")
        << "bClearTest" << true << "您确认要永久清空股票评测日志吗?" << 0 << 2;
    QTest::newRow("evaluation log, no")
        << "bClearTest" << false << "您确认要永久清空股票评测日志吗?" << 3 << 2;
    QTest::newRow("forecast log, yes")
        << "bClearForecast" << true << "您确认要永久清空股票预测日志吗?" << 3 << 0;
    QTest::newRow("forecast log, no")
        << "bClearForecast" << false << "您确认要永久清空股票预测日志吗?" << 3 << 2;
}

void SysLogTest::clearingEmptiesOneLogOnYesOnly() {
    QFETCH(QString, button);
    QFETCH(bool, answer);
    QFETCH(QString, question);
    QFETCH(int, tests);
    QFETCH(int, forecasts);
    AppHome home;
    storage::Database& database = *home.Shell().Database();
    AddLogs(database);
    // The selection count is read first so that the final check does not depend on how many rows a
    // fresh home starts with.
    const std::size_t selections = database.OpenTable(storage::tbl::StockSelection).RecordCount();
    app::TfSysLog window(home.Shell());
    window.show();
    QVERIFY(Refreshed(window));
    // The answer is queued before the click; the warning prompt takes it.
    home.prompts.answers = {answer};
    QTest::mouseClick(Find<QPushButton>(window, button.toUtf8().constData()), Qt::LeftButton);
    // A clear starts a fresh read, so the test waits for it before reading captions.
    QVERIFY(Refreshed(window));
    // Exactly one prompt is shown, and it is the warning question for the chosen log, whatever the
    // answer.
    QCOMPARE(AskedTexts(home.prompts), std::vector<QString>{"warning question: " + question});
    QCOMPARE(Title(window, "gb1"), QString("股票评测日志：   -- 记录数：[%1]").arg(tests));
    QCOMPARE(Title(window, "gb2"), QString("股票预测日志：   -- 记录数：[%1]").arg(forecasts));
    QCOMPARE(Find<QLineEdit>(window, "tForecastTotalTime")->text(), QString::number(tests + forecasts));
    QCOMPARE(database.OpenTable(storage::tbl::SysLogTest).RecordCount(), std::size_t(tests));
    QCOMPARE(database.OpenTable(storage::tbl::SysLogForecast).RecordCount(), std::size_t(forecasts));
    // The selection table keeps its count, so a clear touches only its own log table.
    QCOMPARE(database.OpenTable(storage::tbl::StockSelection).RecordCount(), selections);
}

void SysLogTest::aCaptionSaysTheLogIsBeingReadUntilItsRowsAreThere() {
    AppHome home;
    AddLogs(*home.Shell().Database());
    const QString reading = "  正在读取…";
    // The rows come from a worker through the event loop: right after the window is made, none are there.
    app::TfSysLog window(home.Shell());
    QVERIFY(window.Loading());
    QCOMPARE(Title(window, "gb1"), "股票评测日志：   -- 记录数：[0]" + reading);
    QCOMPARE(Title(window, "gb2"), "股票预测日志：   -- 记录数：[0]" + reading);
    window.show();
    QVERIFY(Refreshed(window));
    QCOMPARE(Title(window, "gb1"), QString("股票评测日志：   -- 记录数：[3]"));
    QCOMPARE(Title(window, "gb2"), QString("股票预测日志：   -- 记录数：[2]"));

    // A clear reads both logs again: each says so, beside the count it had, until it is read.
    home.prompts.answers = {true};
    // The slot is called directly. The re-read has already started when it returns, so Loading()
    // is true without the event loop running.
    window.bClearForecastClick();
    QVERIFY(window.Loading());
    QCOMPARE(Title(window, "gb1"), "股票评测日志：   -- 记录数：[3]" + reading);
    QCOMPARE(Title(window, "gb2"), "股票预测日志：   -- 记录数：[2]" + reading);
    QVERIFY(Refreshed(window));
    QCOMPARE(Title(window, "gb1"), QString("股票评测日志：   -- 记录数：[3]"));
    QCOMPARE(Title(window, "gb2"), QString("股票预测日志：   -- 记录数：[0]"));
}

// QTEST_MAIN supplies main, which creates the application and runs every test slot. The moc
// include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(SysLogTest)
#include "SysLogTest.moc"
