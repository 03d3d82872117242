// The main window on the offscreen platform: commands, the close question, the grid, and the dashboard
// from the local table and from korvane-cloud on a loopback port.
#include <QAction>
#include <QCategoryAxis>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include "AppTestSupport.h"
#include "app/DashboardChart.h"
#include "app/DashboardGrid.h"
#include "app/DashboardPanel.h"
#include "app/TfMainform.h"
#include "storage/Columns.h"
#include "support/CannedHttpServer.h"
#include "support/LocalCloud.h"
#include "support/RecordFixtures.h"
#include "tasks/ForecastRecord.h"
#include "tasks/PendingUploads.h"
#include "ui/Look.h"

using namespace korvane;
using korvane::testing::AppHome;
using korvane::testing::LocalCloud;
using korvane::testing::ModalCloser;
namespace col = storage::col;

namespace {

// Fields of one local forecast row that differ between tests. The defaults make an open forecast
// ("未结束") of the highest-price type ("最高价") with an upward trend, so a test that gives only an
// accuracy gets rows every dashboard filter shows.
struct RowSpec {
    QString accuracy;
    QString status = "未结束";
    QString trend = "上涨↑  ＞10.2";
    QString forecastType = "最高价";
};

// Row i of a ranked list: code sh6000ii, every row forecast on the same day, so that the order is by
// accuracy alone when the accuracies fall with i.
RowSpec Ranked(int i) {
    // Only the accuracy is given and the other fields keep their defaults. For i = 0 the accuracy
    // is "100" and for i = 3 it is "85", so a higher i always ranks lower. Rank r on the dashboard
    // therefore belongs to row r - 1.
    return {QString::number(100 - 5 * i)};
}

// Appends one row to the open forecast table and fills it. The fixed fields come from here and the
// varying ones from spec. It then writes 21 days of real and forecast prices plus one extra
// forecast, and posts the row. The caller keeps the view open across calls, so several rows go
// through one view.
void AddLocalRow(storage::TableView& view, int i, const RowSpec& spec) {
    view.Append();
    view.SetText(col::StockType, "上证A股");
    // The index is zero-padded to two digits: i = 7 gives sh600007 and i = 16 gives sh600016.
    // Tests rebuild the same code from a rank, so this format must match theirs.
    view.SetText(col::StockCode, QStringLiteral("sh6000%1").arg(i, 2, 10, QChar('0')).toStdString());
    view.SetText(col::StockName, "测试股份");
    view.SetText(col::ForecastType, spec.forecastType.toStdString());
    view.SetText(col::TrainEndDate, "2024-08-20");
    view.SetText(col::TrainStatus, "已训练");
    view.SetText(col::ForecastAccuracy, spec.accuracy.toStdString());
    view.SetText(col::ForecastStatus, spec.status.toStdString());
    view.SetText(col::ForecastDate, "2024-09-19");
    view.SetText(col::ForecastTrend, spec.trend.toStdString());
    view.SetText(col::ForecastStrategy, "持股");
    // Days 0 to 20 make the 21 points the chart tests count. Real(d) is 10 + d, so day 3 is 13,
    // the value the readout test expects. Forecast(d) sits half a unit above it.
    for (int d = 0; d <= 20; ++d) {
        view.SetText(col::Date(d), "24-08-" + std::to_string(10 + d));
        view.SetNumber(col::Real(d), 10.0 + d);
        view.SetNumber(col::Forecast(d), 10.5 + d);
    }
    // Only the forecast has an index 21; there is no date or real price for it. An open forecast
    // shows this extra point as the next trading day, at 31.5.
    view.SetNumber(col::Forecast(21), 31.5);
    // Post ends the Append and Set sequence begun above. Each row needs its own Append and Post
    // pair.
    view.Post();
}

// Opens the forecast table through the shell's database and adds count rows from Ranked. A count
// of 0 adds nothing. The view ends with this function, before any window is built.
void AddLocalRows(AppHome& home, int count) {
    storage::TableView view = home.Shell().Database()->OpenTable(storage::tbl::StockForecast);
    for (int i = 0; i < count; ++i) AddLocalRow(view, i, Ranked(i));
}

// Reads the rank box of the four panels in order. An unfilled panel gives an empty string, as the
// expectations such as {"5", "6", "", ""} show.
QStringList Ranks(app::TfMainform& window) {
    QStringList ranks;
    for (int p = 0; p < 4; ++p) ranks << window.Panel(p)->RankBox()->text();
    return ranks;
}

// Enabled state of the page buttons p1 to p5 in order. The tests compare it with the number of
// pages the records need.
QList<bool> PageButtons(app::TfMainform& window) {
    QList<bool> enabled;
    for (int k = 1; k <= 5; ++k)
        enabled << window.findChild<QPushButton*>(QStringLiteral("p%1").arg(k))->isEnabled();
    return enabled;
}

// Reads the text colour from the line edit's palette. That is where the dashboard's accuracy and
// trend colours are checked.
QColor TextColour(app::TfMainform& window, const char* name) {
    return window.findChild<QLineEdit*>(name)->palette().color(QPalette::Text);
}

}  // namespace

// QTest runs the private slots in declaration order. Each slot ending in _data fills the table for
// the slot of the same name without that suffix, which then runs once per row.
class MainformTest : public QObject {
    Q_OBJECT

private slots:
    void commandsOpenTheirWindows_data();
    void commandsOpenTheirWindows();
    void helpOpensTheGuideThatShipsWithTheProgram();
    void closingTheSmartSelectionFillsTheDashboardAgain();
    void aDatabaseThatDoesNotOpenIsReportedAndTheWindowStillAppears();
    void noOnTheExitQuestionKeepsEverything();
    void theGridStaysTwoByTwoWithHalvesToEven();
    void pagesAndButtonsFollowTheRecords_data();
    void pagesAndButtonsFollowTheRecords();
    void coloursFollowAccuracyAndTrend();
    void anOpenForecastShowsTheNextTradingDay();
    void theReadoutNamesTheNearestPoint();
    void eachLocalPanelShowsItsCurrentModelsRecord();
    void aFailedCloudRequestKeepsTheDashboard();
    void aFirstStartEndsOnAWorkingCloudDashboard();
    void anEmptySourceSaysWhereForecastsComeFrom_data();
    void anEmptySourceSaysWhereForecastsComeFrom();
    void theShownPageIsMarked();
    void aWaitingCloudRequestShowsThatSomethingHappens();
    void aFailedReadOfTheTableIsReportedOnce();
    void messageBoxesSpeakChinese();
    void everyAltLetterHasOneOwner();
    void helpWithoutABrowserSaysWhereTheGuideIs();
    void atItsSmallestEveryCaptionIsWhole();
    void uploadsLeftFromAnEarlierRunAreSentAtStartUp_data();
    void uploadsLeftFromAnEarlierRunAreSentAtStartUp();
};

// Eight commands give a menu row each. The six that also have a toolbar button give a second row,
// for 14 rows in all. Each row carries the control's object name, the class name of the window it
// should open and that window's caption.
void MainformTest::commandsOpenTheirWindows_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("caption");
    const struct {
        const char* why;
        const char* action;
        const char* button;
        const char* window;
        const char* caption;
    } rows[] = {
        {"evaluation list", "mTest", "sTest", "TfStockTest", "股票评测"},
        {"smart selection", "mSelection", "sSelection", "TfStockSelection", "智能选股"},
        {"forecast list", "mForecast", "sForecast", "TfStockForecast", "股票预测"},
        {"forecast record", "mRecord", nullptr, "TfForecastRecord", "预测战绩"},
        {"settings", "mAlgorithm", "sSettings", "TfAlgorithmSet", "基因演化算法参数设置"},
        {"logs", "mSysLog", "sSysLog", "TfSysLog", "系统日志"},
        {"about box", "mAbout", "sAbout", "TfAbout", "关于软件"},
        {"cloud account", "mAccount", nullptr, "TfAccount", "云账户"},
    };
    for (const auto& r : rows) {
        // The prefix tells menu and toolbar rows apart in the test output, since both share the
        // same why text.
        QTest::newRow(QByteArray("menu: ").append(r.why)) << r.action << r.window << r.caption;
        if (r.button)
            QTest::newRow(QByteArray("toolbar: ").append(r.why)) << r.button << r.window << r.caption;
    }
}

// Data source 0 is the local table, which keeps the cloud out of this test. Each pass must open a
// window with the expected class name and caption.
void MainformTest::commandsOpenTheirWindows() {
    QFETCH(QString, control);
    QFETCH(QString, window);
    QFETCH(QString, caption);
    AppHome home;
    app::TfMainform mainform(home.Shell());
    mainform.SetDataSourceIndex(0);
    // Twice: every command makes a fresh window.
    for (int time = 0; time < 2; ++time) {
        // A new closer per pass, so the second pass is judged on its own window and not on what
        // the first one recorded.
        ModalCloser closer;
        // Menu names find a QAction. Toolbar names find none, so the control is clicked as a tool
        // button instead.
        if (auto* action = mainform.findChild<QAction*>(control))
            action->trigger();
        else
            QTest::mouseClick(mainform.findChild<QToolButton*>(control), Qt::LeftButton);
        QCOMPARE(closer.name, window);
        QCOMPARE(closer.caption, caption);
    }
    // After two windows were opened and closed, no dialog may remain among the main window's
    // children.
    QCOMPARE(mainform.findChildren<QDialog*>().size(), 0);  // released when closed
}

// Two local rows give one filled page. The PageShown spy counts fills: the first comes from
// showing the dashboard, and the second must follow once the selection window closes.
void MainformTest::closingTheSmartSelectionFillsTheDashboardAgain() {
    AppHome home;
    AddLocalRows(home, 2);
    app::TfMainform mainform(home.Shell());
    QSignalSpy shown(&mainform, &app::TfMainform::PageShown);
    QVERIFY(korvane::testing::ShowDashboard(mainform, shown, 0));
    ModalCloser closer;
    mainform.findChild<QAction*>("mSelection")->trigger();
    QCOMPARE(closer.name, QString("TfStockSelection"));
    // Pool marks may have changed: the dashboard reads again.
    QVERIFY(korvane::testing::WaitForPage(mainform, shown, 2));
}

// All three entries, the help menu, the help button and the website menu, must open the same local
// guide file through home.opened. None of them may show a message.
void MainformTest::helpOpensTheGuideThatShipsWithTheProgram() {
    AppHome home;
    app::TfMainform mainform(home.Shell());
    mainform.findChild<QAction*>("mHelp")->trigger();
    QTest::mouseClick(mainform.findChild<QToolButton*>("sHelp"), Qt::LeftButton);
    mainform.findChild<QAction*>("mWebSite")->trigger();
    QCOMPARE(home.opened.size(), std::size_t{3});
    for (const QUrl& url : home.opened) {
        QVERIFY(url.isLocalFile());
        QVERIFY2(url.path().endsWith("/guide/index.html"), qPrintable(url.toString()));
    }
    QVERIFY(home.prompts.asked.empty());
}

// The settings now hold a password that does not open the database made by the first shell. A
// second shell on the same folder must then report the failure from OpenDatabase.
void MainformTest::aDatabaseThatDoesNotOpenIsReportedAndTheWindowStillAppears() {
    AppHome home;
    home.Shell();  // creates the database with the default key
    storage::Settings::Update(home.folder.Path(), [](storage::Settings& s) {
        s.Set(storage::setting::DatabasePassword, "not the key");
    });
    ui::Shell shell(home.prompts, home.folder.Path(),
                    std::make_unique<tasks::SettingsSecretStore>(home.folder.Path()), {});
    const std::optional<QString> error = shell.OpenDatabase();
    QVERIFY(error);
    // "密码错误" means wrong password. The error text must say so.
    QVERIFY2(error->contains("密码错误"), qPrintable(*error));
    // The window is built on the shell whose database failed to open, and it must still show.
    app::TfMainform mainform(shell);
    QSignalSpy shown(&mainform, &app::TfMainform::PageShown);
    QVERIFY(korvane::testing::ShowDashboard(mainform, shown, 0));
    QVERIFY(mainform.isVisible());
    // Every use of the table reports it again.
    mainform.ShowPageInfo(1);
    // One error comes from the dashboard fill and one from ShowPageInfo(1). Both repeat the open
    // error word for word.
    QCOMPARE(home.prompts.asked.size(), std::size_t{2});
    for (const auto& asked : home.prompts.asked) {
        QCOMPARE(asked.kind, QString("error"));
        QCOMPARE(asked.text, *error);
    }
}

// The exit question answered No must leave the window's state as it was. That state is the page,
// the forecast type, the data source and the panels.
void MainformTest::noOnTheExitQuestionKeepsEverything() {
    AppHome home;
    AddLocalRows(home, 6);
    app::TfMainform mainform(home.Shell());
    QSignalSpy shown(&mainform, &app::TfMainform::PageShown);
    QVERIFY(korvane::testing::ShowDashboard(mainform, shown, 0));
    // Index 1 is the highest-price type that every local row has, so all six rows still show. Page
    // 2 then holds ranks 5 and 6.
    mainform.findChild<QComboBox*>("cForecastType")->setCurrentIndex(1);
    QTest::mouseClick(mainform.findChild<QPushButton*>("p2"), Qt::LeftButton);
    const QStringList before = Ranks(mainform);
    QCOMPARE(before, (QStringList{"5", "6", "", ""}));

    for (const char* how : {"mQuit", "sQuit", "window close"}) {
        // Queues a No answer for the next question. It is reset on each pass because each way of
        // leaving asks again.
        home.prompts.answers = {false};
        if (QString(how) == "window close")
            mainform.close();
        else if (auto* action = mainform.findChild<QAction*>(how))
            action->trigger();
        else
            QTest::mouseClick(mainform.findChild<QToolButton*>(how), Qt::LeftButton);
        // The last prompt must be the exit question ("are you sure you want to exit?"), shown as a
        // question.
        QCOMPARE(home.prompts.asked.back().kind, QString("question"));
        QCOMPARE(home.prompts.asked.back().text, QString("您确认要退出Korvane系统吗?"));
        QVERIFY2(mainform.isVisible(), how);
        QCOMPARE(Ranks(mainform), before);
        QCOMPARE(mainform.findChild<QComboBox*>("cForecastType")->currentText(), QString("最高价"));
        QCOMPARE(mainform.DataSourceIndex(), 0);
    }
    // A Yes answer lets close() go through and hides the window.
    home.prompts.answers = {true};
    QVERIFY(mainform.close());
    QVERIFY(!mainform.isVisible());
}

void MainformTest::theGridStaysTwoByTwoWithHalvesToEven() {
    // Rows of 278 and 235 pixels share 513: 256.5 goes to the even 256.
    QCOMPARE(app::DashboardGrid::HalfToEven(278 + 235), 256);
    // 515 halves to 257.5, which goes to the even 258. 514 halves exactly to 257.
    QCOMPARE(app::DashboardGrid::HalfToEven(515), 258);
    QCOMPARE(app::DashboardGrid::HalfToEven(514), 257);

    AppHome home;
    app::TfMainform mainform(home.Shell());
    mainform.SetDataSourceIndex(0);
    mainform.show();
    // Three window sizes. For each, the top row must get HalfToEven of the grid height and the
    // lower row the rest; for example, a height of 513 gives 256 and 257. The left column gets
    // HalfToEven of the width and the right column the rest.
    for (const QSize size : {QSize(1360, 697), QSize(1001, 700), QSize(1200, 833)}) {
        mainform.resize(size);
        QVERIFY(
            QTest::qWaitFor([&] { return mainform.findChild<QWidget*>("pDashboard")->size().height() > 0; }));
        // Lets the layout finish after the grid first gets a height, so the sizes read below are
        // final.
        QCoreApplication::processEvents();
        const QWidget* grid = mainform.findChild<QWidget*>("pDashboard");
        const int h = grid->height();
        const int w = grid->width();
        QCOMPARE(mainform.findChild<QWidget*>("pTOP")->height(), app::DashboardGrid::HalfToEven(h));
        QCOMPARE(mainform.findChild<QWidget*>("pClient")->height(), h - app::DashboardGrid::HalfToEven(h));
        for (const char* left : {"pLeft1", "pLeft2"})
            QCOMPARE(mainform.findChild<QWidget*>(left)->width(), app::DashboardGrid::HalfToEven(w));
        for (const char* right : {"pRight1", "pRight2"})
            QCOMPARE(mainform.findChild<QWidget*>(right)->width(), w - app::DashboardGrid::HalfToEven(w));
    }
}

// Four panels make a page and there are five page buttons. A page button is enabled when its page
// holds a record: 6 records enable 2, 16 enable 4 and 17 enable all 5. Page 5 then shows only rank
// 17. With no records every button is off and all panels are empty.
void MainformTest::pagesAndButtonsFollowTheRecords_data() {
    QTest::addColumn<bool>("cloud");
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("ranks");
    QTest::addColumn<QList<bool>>("buttons");
    for (const bool cloud : {false, true}) {
        const QByteArray source = cloud ? "cloud: " : "local: ";
        QTest::newRow(source + "none") << cloud << 0 << 1 << QStringList{"", "", "", ""}
                                       << QList<bool>{false, false, false, false, false};
        QTest::newRow(source + "6, page 1") << cloud << 6 << 1 << QStringList{"1", "2", "3", "4"}
                                            << QList<bool>{true, true, false, false, false};
        QTest::newRow(source + "6, page 2") << cloud << 6 << 2 << QStringList{"5", "6", "", ""}
                                            << QList<bool>{true, true, false, false, false};
        QTest::newRow(source + "16, page 4") << cloud << 16 << 4 << QStringList{"13", "14", "15", "16"}
                                             << QList<bool>{true, true, true, true, false};
        QTest::newRow(source + "17, page 5")
            << cloud << 17 << 5 << QStringList{"17", "", "", ""} << QList<bool>{true, true, true, true, true};
    }
}

// The same record counts and ranks are checked for both sources. For the cloud, the records are
// uploaded to a local service under one account. For local, they are written to the table.
void MainformTest::pagesAndButtonsFollowTheRecords() {
    QFETCH(bool, cloud);
    QFETCH(int, records);
    QFETCH(int, page);
    QFETCH(QStringList, ranks);
    QFETCH(QList<bool>, buttons);

    // service is declared before home, so home is destroyed first and the service outlives it.
    std::unique_ptr<LocalCloud> service;
    std::unique_ptr<AppHome> home;
    if (cloud) {
        service = std::make_unique<LocalCloud>();
        const tasks::CloudAccount alice =
            service->AddAccount("alice", "alice-password", "alice-installation-1");
        for (int i = 0; i < records; ++i) {
            korvane::testing::UploadRecord r;
            // Code and accuracy follow AddLocalRow and Ranked. Rank r maps to code sh6000(r-1) for
            // either source.
            r.code = QStringLiteral("sh6000%1").arg(i, 2, 10, QChar('0')).toStdString();
            r.accuracy = std::to_string(100 - 5 * i);
            service->Upload(alice, korvane::testing::UploadFields(r));
        }
        home = std::make_unique<AppHome>(service->Base(), &alice);
    } else {
        home = std::make_unique<AppHome>();
        AddLocalRows(*home, records);
    }
    app::TfMainform mainform(home->Shell());
    QSignalSpy shown(&mainform, &app::TfMainform::PageShown);
    // Source index 1 is the cloud and 0 is the local table.
    QVERIFY(korvane::testing::ShowDashboard(mainform, shown, cloud ? 1 : 0));
    // Page 1 is shown after the first fill. Any other page needs a click and a second PageShown.
    if (page > 1) {
        QTest::mouseClick(mainform.findChild<QPushButton*>(QStringLiteral("p%1").arg(page)), Qt::LeftButton);
        QVERIFY(korvane::testing::WaitForPage(mainform, shown, 2));
    }
    QCOMPARE(Ranks(mainform), ranks);
    QCOMPARE(PageButtons(mainform), buttons);
    // Each filled panel must name the record of its rank: rank 5 gives code sh600004. It must also
    // draw 21 real points and show the legend. Empty panels show none of these.
    for (int p = 0; p < 4; ++p) {
        const bool filled = !ranks[p].isEmpty();
        const QString code =
            filled ? QStringLiteral("sh6000%1").arg(ranks[p].toInt() - 1, 2, 10, QChar('0')) : "";
        QCOMPARE(mainform.Panel(p)->Box(1)->text(), code);
        QCOMPARE(mainform.Panel(p)->Chart()->RealSeries()->count(), filled ? 21 : 0);
        QCOMPARE(mainform.Panel(p)->Chart()->chart()->legend()->isVisible(), filled);
        // The cloud's report carries no days after the training end; these local rows have no record.
        QCOMPARE(mainform.Panel(p)->AfterTrainingBox()->text(), QString(!filled ? ""
                                                                        : cloud ? "—"
                                                                                : "尚无预测战绩"));
    }
    // On failure, the message shows the text of the first prompt.
    QVERIFY2(home->prompts.asked.empty(),
             qPrintable(home->prompts.asked.empty() ? "" : home->prompts.asked[0].text));
}

// Four rows ranked by accuracy: 50, 49.99, 40 and 30. The trends are up, down, flat and one the
// code cannot parse. The accuracy box of the 50 row is lime and that of the 49.99 row is red, so
// 50 is the lowest green value. The trend colours must be lime for up, red for down, yellow for
// flat and white otherwise.
void MainformTest::coloursFollowAccuracyAndTrend() {
    AppHome home;
    {
        storage::TableView view = home.Shell().Database()->OpenTable(storage::tbl::StockForecast);
        // Aggregate initialisation fills accuracy, status and trend in order. The forecast type
        // keeps its default.
        AddLocalRow(view, 0, {"50", "未结束", "上涨↑  ＞10"});
        AddLocalRow(view, 1, {"49.99", "未结束", "下跌↓  ＜10"});
        AddLocalRow(view, 2, {"40", "未结束", "持平  ＝10"});
        AddLocalRow(view, 3, {"30", "未结束", "无法识别"});
    }
    app::TfMainform mainform(home.Shell());
    QSignalSpy shown(&mainform, &app::TfMainform::PageShown);
    QVERIFY(korvane::testing::ShowDashboard(mainform, shown, 0));
    const QColor lime(0, 255, 0), red(255, 0, 0), yellow(255, 255, 0), white(Qt::white);
    QCOMPARE(mainform.findChild<QLineEdit*>("t5a")->text(), QString("50%"));
    QCOMPARE(TextColour(mainform, "t5a"), lime);
    QCOMPARE(TextColour(mainform, "t5b"), red);
    QCOMPARE(TextColour(mainform, "t7a"), lime);
    QCOMPARE(TextColour(mainform, "t7b"), red);
    QCOMPARE(TextColour(mainform, "t7c"), yellow);
    QCOMPARE(TextColour(mainform, "t7d"), white);
    // Clearing empties the boxes and keeps their colours.
    mainform.findChild<QComboBox*>("cForecastType")->setCurrentIndex(2);  // no rows of that type
    QCOMPARE(mainform.findChild<QLineEdit*>("t7b")->text(), QString());
    QCOMPARE(TextColour(mainform, "t7b"), red);
}

// The open forecast ranks first with 90 and the ended one ("已结束") second with 80.
void MainformTest::anOpenForecastShowsTheNextTradingDay() {
    AppHome home;
    {
        storage::TableView view = home.Shell().Database()->OpenTable(storage::tbl::StockForecast);
        AddLocalRow(view, 0, {"90", "未结束"});
        AddLocalRow(view, 1, {"80", "已结束"});
    }
    app::TfMainform mainform(home.Shell());
    QSignalSpy shown(&mainform, &app::TfMainform::PageShown);
    QVERIFY(korvane::testing::ShowDashboard(mainform, shown, 0));
    app::DashboardChart* open = mainform.Panel(0)->Chart();
    QCOMPARE(open->RealSeries()->count(), 21);
    // 21 daily forecasts plus the extra one, whose point at x = 21 carries Forecast(21) = 31.5.
    // Only this chart gets the next-trading-day label ("下一交易日") on its axis.
    QCOMPARE(open->ForecastSeries()->count(), 22);
    QCOMPARE(open->ForecastSeries()->at(21), QPointF(21, 31.5));
    QVERIFY(open->AxisX()->categoriesLabels().contains("下一交易日"));
    // Series names join "real" or "forecast" with the row's forecast type, here the highest price.
    QCOMPARE(open->RealSeries()->name(), QString("真实最高价"));
    QCOMPARE(open->ForecastSeries()->name(), QString("预测最高价"));
    app::DashboardChart* ended = mainform.Panel(1)->Chart();
    QCOMPARE(ended->ForecastSeries()->count(), 21);
    QVERIFY(!ended->AxisX()->categoriesLabels().contains("下一交易日"));
}

// A lowest-price row ("最低价"), so the readout names read "真实最低价" and "预测最低价". The real point at day
// 3 reads 13. The extra forecast point reads 31.5 on the next trading day. A corner far from any
// point reads nothing.
void MainformTest::theReadoutNamesTheNearestPoint() {
    AppHome home;
    {
        storage::TableView view = home.Shell().Database()->OpenTable(storage::tbl::StockForecast);
        AddLocalRow(view, 0, {"90", "未结束", "上涨↑  ＞10", "最低价"});
    }
    app::TfMainform mainform(home.Shell());
    QSignalSpy shown(&mainform, &app::TfMainform::PageShown);
    QVERIFY(korvane::testing::ShowDashboard(mainform, shown, 0));
    QVERIFY(QTest::qWaitForWindowExposed(&mainform));
    app::DashboardChart* chart = mainform.Panel(0)->Chart();
    // The chart lays itself out when first painted; each try moves to where the point is now.
    auto readoutAt = [&](QPoint position) {
        QTest::mouseMove(chart->viewport(), position);
        return chart->ReadoutText();
    };
    QTRY_COMPARE(readoutAt(chart->PointPosition(true, 3)), QString("股票日期:24-08-13, 真实最低价:13"));
    QTRY_COMPARE(readoutAt(chart->PointPosition(false, 21)), QString("股票日期:下一交易日, 预测最低价:31.5"));
    QTRY_COMPARE(readoutAt(QPoint(2, 2)), QString());
}

// The first row gets records under two models. Only the five days under the current model may
// count in its panel.
void MainformTest::eachLocalPanelShowsItsCurrentModelsRecord() {
    AppHome home;
    {
        storage::TableView view = home.Shell().Database()->OpenTable(storage::tbl::StockForecast);
        AddLocalRow(view, 0, {"90", "未结束"});
        // A first model judged two days; the current one (a retrain) five.
        tasks::RecordForecastDays(view,
                                  korvane::testing::RecordFigures({{"2024-08-21", "上涨", "上涨", "下跌"}}),
                                  "2024-08-21 18:00:00");
        // Changing the model bytes in Data(1) marks the retrain. Records made before the change
        // then belong to the old model.
        view.Edit();
        view.SetBytes(col::Data(1), "retrained");
        view.Post();
        tasks::RecordForecastDays(view, korvane::testing::RecordFigures(korvane::testing::RecordWeek()),
                                  "2024-09-27 18:00:00");
        AddLocalRow(view, 1, {"80", "未结束"});
    }
    app::TfMainform mainform(home.Shell());
    QSignalSpy shown(&mainform, &app::TfMainform::PageShown);
    QVERIFY(korvane::testing::ShowDashboard(mainform, shown, 0));
    // The text reads "after the training period, 5 days: model 3, rule 2". The second row has no
    // records ("尚无预测战绩"). The third panel has no row at all and stays empty.
    QCOMPARE(mainform.Panel(0)->AfterTrainingBox()->text(), QString("训练期后 5 天：模型 3，规则 2"));
    QCOMPARE(mainform.Panel(1)->AfterTrainingBox()->text(), QString("尚无预测战绩"));
    QCOMPARE(mainform.Panel(2)->AfterTrainingBox()->text(), QString());
    // The readout beside it stays as it was.
    QCOMPARE(mainform.findChild<QLineEdit*>("t5a")->text(), QString("90%"));
}

// Six local rows fill the dashboard. The switch to the cloud source then fails, but it must still
// end in a PageShown.
void MainformTest::aFailedCloudRequestKeepsTheDashboard() {
    AppHome home;  // ServiceBase points at a port nothing listens on
    AddLocalRows(home, 6);
    app::TfMainform mainform(home.Shell());
    QSignalSpy shown(&mainform, &app::TfMainform::PageShown);
    QVERIFY(korvane::testing::ShowDashboard(mainform, shown, 0));
    QTest::mouseClick(mainform.findChild<QRadioButton*>("cDataSource1"), Qt::LeftButton);
    QVERIFY(korvane::testing::WaitForPage(mainform, shown, 2));
    // One notice, "failed to connect to the server, please check the network". The panels and page
    // buttons keep the local first page.
    QCOMPARE(home.prompts.asked.size(), std::size_t{1});
    QCOMPARE(home.prompts.asked[0].kind, QString("notice"));
    QCOMPARE(home.prompts.asked[0].text, QString("连接服务器失败,请您检查网络是否正常!"));
    QCOMPARE(Ranks(mainform), (QStringList{"1", "2", "3", "4"}));
    QCOMPARE(PageButtons(mainform), (QList<bool>{true, true, false, false, false}));
}

// Another account has uploaded one record, so a working cloud dashboard shows exactly one panel,
// sh600000. The installation has no account and must register itself on start-up.
void MainformTest::aFirstStartEndsOnAWorkingCloudDashboard() {
    LocalCloud service(true);
    const tasks::CloudAccount other = service.AddAccount("bob", "bob-password", "bob-installation-01");
    service.Upload(other, korvane::testing::UploadFields({}));
    AppHome home(service.Base());  // no account yet: the application registers itself
    app::TfMainform mainform(home.Shell());
    QSignalSpy shown(&mainform, &app::TfMainform::PageShown);
    mainform.show();
    // With no account the window starts on the cloud source, index 1.
    QCOMPARE(mainform.DataSourceIndex(), 1);
    // A second fill before the first one's reply: one registration serves both.
    QTRY_VERIFY(mainform.CloudRequestPending());
    // A second fill is started while the first cloud request is still pending. Both must end
    // without any prompt.
    mainform.cStockTypeChange();
    QVERIFY(korvane::testing::WaitForPage(mainform, shown));
    QVERIFY2(home.prompts.asked.empty(),
             qPrintable(home.prompts.asked.empty() ? "" : home.prompts.asked[0].text));
    QCOMPARE(Ranks(mainform), (QStringList{"1", "", "", ""}));
    QCOMPARE(mainform.Panel(0)->Box(1)->text(), QString("sh600000"));
    // After registration the settings hold a non-empty UserID and a second id of 32 characters.
    const storage::Settings settings = storage::Settings::Load(home.folder.Path());
    QVERIFY(!settings.Value(storage::setting::UserID).empty());
    QCOMPARE(settings.Value(storage::setting::KorvaneID).size(), std::size_t{32});
}

// Each row names the source index, the number of local rows, the forecast type index and a piece
// of the expected empty-dashboard text. Index 2 matches none of the highest-price rows; index 1
// matches all of them.
void MainformTest::anEmptySourceSaysWhereForecastsComeFrom_data() {
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("forecastType");
    QTest::addColumn<QString>("says");  // "" when the panels show
    // "In 'technical analysis → stock forecast'": with no local rows, the text points to where
    // forecasts are made.
    QTest::newRow("nothing stored yet") << 0 << 0 << 0 << "在“技术分析 → 股票预测”中";
    // "No forecasts match the chosen stock class and forecast type."
    QTest::newRow("nothing of the chosen type") << 0 << 6 << 2 << "没有符合所选股票类别和预测类别的预测";
    QTest::newRow("forecasts of the chosen type") << 0 << 6 << 1 << "";
    // The cloud account exists but nothing has been uploaded: "no forecasts in the cloud database
    // yet".
    QTest::newRow("nothing uploaded yet") << 1 << 0 << 0 << "云数据库中还没有预测";
}

// Local rows are added in every case, and the cloud is still asked when the source is 1.
void MainformTest::anEmptySourceSaysWhereForecastsComeFrom() {
    QFETCH(int, source);
    QFETCH(int, rows);
    QFETCH(int, forecastType);
    QFETCH(QString, says);
    LocalCloud service;
    const tasks::CloudAccount alice = service.AddAccount("alice", "alice-password", "alice-installation-01");
    AppHome home(service.Base(), &alice);
    AddLocalRows(home, rows);
    app::TfMainform mainform(home.Shell());
    QSignalSpy shown(&mainform, &app::TfMainform::PageShown);
    QVERIFY(korvane::testing::ShowDashboard(mainform, shown, source));
    mainform.findChild<QComboBox*>("cForecastType")->setCurrentIndex(forecastType);
    // Setting index 0 again changes nothing and triggers no new fill, so only one PageShown comes.
    // Any other index causes a second one.
    QVERIFY(korvane::testing::WaitForPage(mainform, shown, forecastType == 0 ? 1 : 2));
    auto* empty = mainform.findChild<QLabel*>("lEmpty");
    auto* panels = mainform.findChild<QWidget*>("pDashboard");
    // The empty label and the panel grid swap: exactly one of them is visible.
    QCOMPARE(empty->isVisible(), !says.isEmpty());
    QCOMPARE(panels->isVisible(), says.isEmpty());
    if (!says.isEmpty()) QVERIFY2(empty->text().contains(says), qPrintable(empty->text()));
    QVERIFY(home.prompts.asked.empty());
}

// Nine rows make three pages, and page 3 holds only rank 9. The checked page button must follow
// the shown page, and a new stock class must go back to page 1.
void MainformTest::theShownPageIsMarked() {
    AppHome home;
    AddLocalRows(home, 9);
    app::TfMainform mainform(home.Shell());
    QSignalSpy shown(&mainform, &app::TfMainform::PageShown);
    QVERIFY(korvane::testing::ShowDashboard(mainform, shown, 0));
    auto page = [&](int k) { return mainform.findChild<QPushButton*>(QStringLiteral("p%1").arg(k)); };
    QVERIFY(page(1)->isChecked());
    QTest::mouseClick(page(3), Qt::LeftButton);
    QCOMPARE(Ranks(mainform), (QStringList{"9", "", "", ""}));
    QVERIFY(page(3)->isChecked());
    QVERIFY(!page(1)->isChecked());
    mainform.findChild<QComboBox*>("cStockType")->setCurrentIndex(2);  // back to page 1
    QVERIFY(page(1)->isChecked());
    QVERIFY(!page(3)->isChecked());
}

// The server stalls, so the cloud request stays open. While it waits, the dashboard stack shows a
// busy cursor and the status line says "reading forecasts from the cloud database...".
void MainformTest::aWaitingCloudRequestShowsThatSomethingHappens() {
    auto silent = std::make_unique<korvane::testing::CannedHttpServer>();
    silent->Answer(200, "<Report/>", korvane::testing::CannedHttpServer::Mode::Stall);
    const tasks::CloudAccount alice{silent->Base(), "alice-installation-01", "alice", "alice-password"};
    AppHome home(silent->Base(), &alice);
    app::TfMainform mainform(home.Shell());
    QSignalSpy shown(&mainform, &app::TfMainform::PageShown);
    mainform.show();
    auto* dashboard = mainform.findChild<QWidget*>("pDashboardStack");
    auto* status = mainform.findChild<QLabel*>("lStatus");
    QTRY_VERIFY(mainform.CloudRequestPending());
    QCOMPARE(dashboard->cursor().shape(), Qt::BusyCursor);
    QCOMPARE(status->text(), QString("正在从云数据库读取预测..."));
    // Destroying the server ends the request. The page is then shown and both the cursor and the
    // status return to normal.
    silent.reset();  // the answer comes (or the connection ends)
    QVERIFY(korvane::testing::WaitForPage(mainform, shown));
    QCOMPARE(dashboard->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(status->text(), QString());
}

// The window was built while the database file existed. Removing it before the fill makes the read
// fail.
void MainformTest::aFailedReadOfTheTableIsReportedOnce() {
    AppHome home;
    AddLocalRows(home, 2);
    app::TfMainform mainform(home.Shell());
    // The window's reader opens the file anew: gone, it cannot.
    QVERIFY(std::filesystem::remove(home.Shell().Database()->File()));
    QSignalSpy shown(&mainform, &app::TfMainform::PageShown);
    QVERIFY(korvane::testing::ShowDashboard(mainform, shown, 0));
    // Exactly one error prompt, and its text must name the file string checked below.
    QCOMPARE(home.prompts.asked.size(), std::size_t{1});
    QCOMPARE(home.prompts.asked[0].kind, QString("error"));
    QVERIFY2(home.prompts.asked[0].text.contains("ReduzUrevazu.dll"), qPrintable(home.prompts.asked[0].text));
}

// ApplyLook must give the standard buttons Chinese texts: Yes "是", No "否" and Ok "确定".
void MainformTest::messageBoxesSpeakChinese() {
    ui::ApplyLook(*qApp);
    QMessageBox box(QMessageBox::Question, "提示", "您确认要退出Korvane系统吗?",
                    QMessageBox::Yes | QMessageBox::No);
    QMessageBox notice(QMessageBox::Information, "提示", "x", QMessageBox::Ok);
    // Drops the '&' and any mnemonic suffix such as "(Y)", so only the visible words are compared.
    auto text = [](QMessageBox& b, QMessageBox::StandardButton which) {
        return b.button(which)->text().remove('&').remove("(Y)").remove("(N)").remove("(O)");
    };
    QCOMPARE(text(box, QMessageBox::Yes), QString("是"));
    // What a service said is shown as written: markup in a refusal reason stays text.
    const auto refusal =
        ui::MessageBoxPrompter::MakeBox(nullptr, QMessageBox::Information, "<b>拒绝</b>", QMessageBox::Ok);
    // MakeBox must show the given text as plain text, so the tags appear literally. It must also
    // use the title "提示" (notice).
    QCOMPARE(refusal->textFormat(), Qt::PlainText);
    QCOMPARE(refusal->windowTitle(), QString("提示"));
    QCOMPARE(text(box, QMessageBox::No), QString("否"));
    QCOMPARE(text(notice, QMessageBox::Ok), QString("确定"));
}

// Collects every Alt key from menu-bar mnemonics and button shortcuts with their owners. Each key
// may have only one owner, and each of the eight listed letters must be in use.
void MainformTest::everyAltLetterHasOneOwner() {
    AppHome home;
    app::TfMainform mainform(home.Shell());
    QMap<QKeySequence, QStringList> owners;
    for (QAction* menu : mainform.menuBar()->actions())
        owners[QKeySequence::mnemonic(menu->text())] << menu->text();
    for (QAbstractButton* button : mainform.findChildren<QAbstractButton*>())
        if (!button->shortcut().isEmpty()) owners[button->shortcut()] << button->objectName();
    for (auto it = owners.begin(); it != owners.end(); ++it)
        QVERIFY2(it.value().size() == 1, qPrintable(it.key().toString() + ": " + it.value().join(", ")));
    for (const char* letter : {"Alt+T", "Alt+S", "Alt+H", "Alt+F", "Alt+P", "Alt+D", "Alt+A", "Alt+E"})
        QVERIFY2(owners.contains(QKeySequence(letter)), letter);
    // The buttons that give their letter to a menu still show it.
    QCOMPARE(mainform.findChild<QToolButton*>("sTest")->text(), QString("股票评测(&T)"));
}

// With no browser available, help must show one notice saying the browser cannot open and giving
// the guide's local path.
void MainformTest::helpWithoutABrowserSaysWhereTheGuideIs() {
    AppHome home;
    home.browserAvailable = false;
    app::TfMainform mainform(home.Shell());
    mainform.findChild<QAction*>("mHelp")->trigger();
    QCOMPARE(home.prompts.asked.size(), std::size_t{1});
    QCOMPARE(home.prompts.asked[0].kind, QString("notice"));
    QVERIFY2(home.prompts.asked[0].text.startsWith("无法打开浏览器。使用说明在：/"),
             qPrintable(home.prompts.asked[0].text));
    QVERIFY(home.prompts.asked[0].text.endsWith("guide/index.html"));
}

// Asking for 1×1 gives the minimum size, which must fit within 1366×700. At that size, every
// visible one-line label must be at least its size hint and every line edit at least one text line
// tall. Each of the four charts must be at least 130 pixels tall.
void MainformTest::atItsSmallestEveryCaptionIsWhole() {
    AppHome home;
    AddLocalRows(home, 4);
    app::TfMainform mainform(home.Shell());
    QSignalSpy shown(&mainform, &app::TfMainform::PageShown);
    QVERIFY(korvane::testing::ShowDashboard(mainform, shown, 0));
    mainform.resize(1, 1);
    QTRY_COMPARE(mainform.size(), mainform.minimumSize());
    QVERIFY2(mainform.width() <= 1366 && mainform.height() <= 700, "fits a small laptop's screen");
    for (QLabel* label : mainform.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || label->wordWrap()) continue;
        QVERIFY2(label->width() >= label->sizeHint().width(),
                 qPrintable(label->objectName() + " " + label->text()));
        QVERIFY2(label->height() >= label->sizeHint().height(),
                 qPrintable(label->objectName() + " " + label->text()));
    }
    for (QLineEdit* box : mainform.findChildren<QLineEdit*>())
        QVERIFY2(box->height() >= box->fontMetrics().height(), qPrintable(box->objectName()));
    for (int p = 0; p < 4; ++p) QVERIFY(mainform.Panel(p)->Chart()->height() >= 130);
}

// With 200, both queued uploads are sent in order and none are left. With 500, the first fails,
// sending stops and both stay queued.
void MainformTest::uploadsLeftFromAnEarlierRunAreSentAtStartUp_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("left");
    QTest::newRow("the cloud takes both, oldest first: none left") << 200 << 0;
    QTest::newRow("the cloud fails: both kept for later, without a message") << 500 << 2;
}

// Two uploads are queued before the window exists, with sequence 1 for the earlier forecast and 2
// for the later one. The local dashboard sends nothing, so every request the server counts is an
// upload.
void MainformTest::uploadsLeftFromAnEarlierRunAreSentAtStartUp() {
    QFETCH(int, status);
    QFETCH(int, left);
    korvane::testing::CannedHttpServer cloud;
    // On success, the server answers each request with a reply whose item result is OK. On
    // failure, it answers with an empty body.
    cloud.Answer(status, status == 200 ? R"(<?xml version="1.0"?><Reply><Item Result="OK"/></Reply>)" : "");
    const tasks::CloudAccount account{cloud.Base(), "0123456789abcdef0123456789abcdef", "alice",
                                      "alice-password"};
    AppHome home(cloud.Base(), &account);
    const storage::Database& database = *home.Shell().Database();
    tasks::AddPendingUpload(database, kForecastUploadPath,
                            {{"StockCode", "sh600000"}, {"ForecastDate", "2024-09-18"}}, 1,
                            "2024-09-18 15:00:00");
    tasks::AddPendingUpload(database, kForecastUploadPath,
                            {{"StockCode", "sh600000"}, {"ForecastDate", "2024-09-19"}}, 2,
                            "2024-09-19 15:00:00");
    app::TfMainform mainform(home.Shell());
    QSignalSpy shown(&mainform, &app::TfMainform::PageShown);
    QVERIFY(
        korvane::testing::ShowDashboard(mainform, shown, 0));  // the local dashboard asks the cloud nothing
    QTRY_VERIFY(!mainform.SendingPendingUploads());
    // The last request received must be the later forecast on success and the earlier one on
    // failure, so oldest goes first.
    QCOMPARE(cloud.Requests(), status == 200 ? 2 : 1);  // a failure ends the sending
    QCOMPARE(cloud.ReceivedPath(), std::string(kForecastUploadPath));
    QCOMPARE(cloud.ReceivedParams().find("ForecastDate")->second,
             std::string(status == 200 ? "2024-09-19" : "2024-09-18"));
    // The queue must keep exactly the uploads not taken: 0 or 2.
    QCOMPARE(tasks::ReadPendingUploads(database).size(), static_cast<std::size_t>(left));
    QVERIFY2(home.prompts.asked.empty(),
             qPrintable(home.prompts.asked.empty() ? "" : home.prompts.asked[0].text));
}

QTEST_MAIN(MainformTest)
#include "MainformTest.moc"
