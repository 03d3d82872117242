// The forecasting windows against the K-line service in-process on loopback, serving the bundled bars,
// with a small engine so that trainings take a moment, and korvane-cloud (or a canned stand-in that
// counts requests) for the uploads.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <fstream>

#include "common/Number.h"
#include "gp/ModelPersistence.h"
#include "marketdata/DailySeries.h"
#include "marketdata/KlineDates.h"
#include "services/kline/KlineServer.h"
#include "services/kline/KlineStore.h"
#include "storage/Columns.h"
#include "storage/Settings.h"
#include "support/CannedHttpServer.h"
#include "support/LocalCloud.h"
#include "support/ServerThread.h"
#include "support/WindowTestSupport.h"
#include "tasks/AlgorithmParams.h"
#include "tasks/Dashboard.h"
#include "tasks/PendingUploads.h"
#include "ui/BarChart.h"
#include "ui/Grid.h"
#include "ui/LineChart.h"
#include "windows/forecast/TfForecast.h"
#include "windows/forecast/TfStockForecast.h"
#include "windows/forecast/TfStockForecastADD.h"
#include "windows/forecast/TfTrain.h"

using namespace korvane;
using korvane::testing::AppHome;

namespace {

using korvane::testing::AskedTexts;
using korvane::testing::Find;
using korvane::testing::Shown;

namespace col = storage::col;

// The bundled bars (or the bar files of `folder`) on a free loopback port for the life of the object.
struct LocalKline {
    explicit LocalKline(const std::filesystem::path& folder = std::string(KORVANE_DATA_DIR) + "/kline")
        : store(folder) {}
    services::KlineStore store;
    services::KlineServer server{store};
    int port = server.Bind("127.0.0.1", 0);
    korvane::testing::ServerThread running{[this] { return server.Run(); },
                                           [this] { return server.IsRunning(); }, [this] { server.Stop(); }};
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

struct Entry {
    const char* type;
    const char* code;
    const char* name;
    const char* forecastType;
    const char* endDate;
};

// A data folder whose settings name the local K-line service and whose engine is small.
struct Desk {
    AppHome home;
    explicit Desk(const LocalKline& kline, int generations = 10,
                  const std::string& serviceBase = "http://127.0.0.1:9",
                  const tasks::CloudAccount* account = nullptr, ui::Prompter* shown = nullptr)
        : home(serviceBase, account, shown) {
        storage::Settings::Update(home.folder.Path(), [&](storage::Settings& s) {
            s.Set(storage::setting::KlineBase, kline.Base());
        });
        SetGenerations(generations);
    }
    const storage::Database& Db() { return *home.Shell().Database(); }
    // The K-line service of the settings becomes an address where nothing listens.
    void KlineDown() {
        storage::Settings::Update(home.folder.Path(), [](storage::Settings& s) {
            s.Set(storage::setting::KlineBase, "http://127.0.0.1:9");
        });
    }
    void SetGenerations(int generations) {
        storage::TableView row = Db().OpenTable(storage::tbl::AlgorithmSet);
        row.RecordCount() == 0 ? row.Append() : row.Edit();
        gp::GpParams params;
        params.popSize = 20;
        params.generations = generations;
        tasks::WriteParamSet(row, tasks::ParamSet::Forecast, params);
        row.Post();
    }
    void AddPool(const Entry& e) {
        storage::TableView pool = Db().OpenTable(storage::tbl::StockSelection);
        pool.Append();
        pool.SetText(col::StockType, e.type);
        pool.SetText(col::StockCode, e.code);
        pool.SetText(col::StockName, e.name);
        pool.SetText(col::ForecastType, e.forecastType);
        pool.SetText(col::TestResult, "优良股");
        pool.SetText(col::IsPool, "√");
        pool.SetText(col::AccuracyAvg, "55.5");
        pool.Post();
    }
    void AddEntry(const Entry& e) {
        storage::TableView view = Db().OpenTable(storage::tbl::StockForecast);
        view.Append();
        view.SetText(col::StockType, e.type);
        view.SetText(col::StockCode, e.code);
        view.SetText(col::StockName, e.name);
        view.SetText(col::ForecastType, e.forecastType);
        view.SetText(col::TrainEndDate, e.endDate);
        view.SetText(col::TrainStatus, "未训练");
        view.SetText(col::ForecastStatus, "未结束");
        view.Post();
    }
    // A trained entry whose model is `formula`, one variable: "x5" forecasts a day's high (or low) as the
    // day before's high, "x7" as the day before's low.
    void AddTrained(const Entry& e, const char* formula = "x5") {
        AddEntry(e);
        storage::TableView view = Db().OpenTable(storage::tbl::StockForecast);
        view.SetSort("TrainEndDate DESC");
        for (; !view.Eof(); view.Next())
            if (view.GetText(col::StockCode) == e.code && view.GetText(col::TrainEndDate) == e.endDate &&
                view.GetText(col::ForecastType) == e.forecastType)
                break;
        view.Edit();
        const std::vector<std::string> lists[] = {{"0"}, {formula}, {"1"}, {"-1"}, {"-1"}};
        for (int i = 0; i < 5; ++i) view.SetBytes(col::Data(i + 1), gp::ListToText(lists[i]));
        view.SetText(col::TrainStatus, "已训练");
        view.SetText(col::TrainBestFitness, "0.500000000000");
        view.SetText(col::TrainBestTrendAccuracy, "55");
        view.Post();
    }
    std::size_t LogRows() {
        return Db().OpenTable(storage::tbl::SysLogForecast, storage::ViewAccess::ReadOnly).RecordCount();
    }
    std::vector<std::string> Statuses(const std::string& order = "StockCode ASC,TrainEndDate ASC") {
        storage::TableView view = Db().OpenTable(storage::tbl::StockForecast, storage::ViewAccess::ReadOnly);
        view.SetSort(order);
        view.First();
        std::vector<std::string> out;
        for (; !view.Eof(); view.Next())
            out.push_back(view.GetText(col::TrainEndDate) + view.GetText(col::TrainStatus));
        return out;
    }
};

// The bundled bars of sh000001.
const marketdata::DailySeries& Bars() {
    static const marketdata::DailySeries bars =
        marketdata::ReadDailyCsvFile(std::string(KORVANE_DATA_DIR) + "/kline/sh000001.csv");
    return bars;
}

double Num(const std::string& text) {
    return *ParseDecimal(text);
}

// Forecasts the list's current entry in a window of its own and waits for the forecast to end; the
// window stays open (nothing when none opened or it did not end).
windows::TfForecast* ForecastOnce(windows::TfStockForecast& list) {
    list.sForecastClick();
    auto* window = list.findChild<windows::TfForecast*>();
    if (!window) return nullptr;
    QSignalSpy ended(window, &windows::TfForecast::SequenceEnded);
    return ended.wait(30000) ? window : nullptr;
}

const Entry kShHigh{"上证指数", "sh000001", "上证指数", "最高价", "2024-09-19"};
const Entry kShLow{"上证指数", "sh000001", "上证指数", "最低价", "2024-09-19"};
const Entry kSzHigh{"深证A股", "sz000001", "平安银行", "最高价", "2024-09-19"};

}  // namespace

class ForecastWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void addingEntries_data();
    void addingEntries();
    void anAddedEntryIsNamedAndStaysCurrentInItsPlaceInTheList();
    void filtersTakeQuotesAsText();
    void theListTheAddAndTheTrainingWindowFitA1366x768Screen();
    void addingWaitsForTheTradingDays_data();
    void addingWaitsForTheTradingDays();
    void batchTrainingMovesPastAnEntryThatCannotTrain_data();
    void batchTrainingMovesPastAnEntryThatCannotTrain();
    void aBatchGivesUpOnAnEntryWhoseHistoryCannotBeHad_data();
    void aBatchGivesUpOnAnEntryWhoseHistoryCannotBeHad();
    void stopStoresTheModelSoFarAndRetrainStartsAfresh();
    void aRunThatEndsWhileTheStopQuestionIsOpenIsHandledAfterTheAnswer_data();
    void aRunThatEndsWhileTheStopQuestionIsOpenIsHandledAfterTheAnswer();
    void closingATrainingAsksTheStopQuestion_data();
    void closingATrainingAsksTheStopQuestion();
    void aTrainingThatCannotLoadTriesAgainUntilStopped();
    void forecastLayouts_data();
    void forecastLayouts();
    void batchForecastUnderTheOpenFilter_data();
    void batchForecastUnderTheOpenFilter();
    void forecastOfAnUntrainedEntryShowsTheNotice();
    void anUnreachableServiceIsTriedAgainUntilTheWindowCloses();
    void aRefusedUploadIsSentWithTheNextForecastOfTheSameOutcome();
    void closingDuringAnUploadSaysNothingAndKeepsItForTheNextTime();
    void theAccuracyAfterTheTrainingEndStandsBesideTheHeadline();
    void modelAndRuleAreJudgedOnTheDaysAfterTheEndOnly_data();
    void modelAndRuleAreJudgedOnTheDaysAfterTheEndOnly();

private:
    LocalKline m_kline;
};

void ForecastWindowsTest::addingEntries_data() {
    QTest::addColumn<bool>("batch");
    QTest::addColumn<int>("added");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<QString>("status");
    QTest::newRow("a second single add of the same row and date is refused with the message")
        << false << 0 << QStringList{"该股票代码在预测记录中已经存在!请您更改【训练日期止】后重新增加!"}
        << "未增加：sh000001 上证指数 最高价 训练日期止 2024-09-19 已在预测记录中。";
    QTest::newRow("a batch adds only the missing entries, both price types, without a word")
        << true << 2 << QStringList{}
        << "批量增加（训练日期止 2024-09-19）：已增加 2 条，已在预测记录中 1 条。";
}

void ForecastWindowsTest::addingEntries() {
    QFETCH(bool, batch);
    QFETCH(int, added);
    QFETCH(QStringList, notices);
    QFETCH(QString, status);
    Desk desk(m_kline);
    for (const Entry& e : {kShHigh, kShLow, kSzHigh}) desk.AddPool(e);
    desk.AddEntry(kShHigh);  // already there with the latest day as its training end
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));
    windows::TfStockForecastADD add(desk.home.Shell(), list.StockForecast(), &list);
    QObject::connect(&add, &windows::TfStockForecastADD::EntriesAdded, &list,
                     &windows::TfStockForecast::UpdateCount);
    QSignalSpy dates(&add, &windows::TfStockForecastADD::DatesLoaded);
    add.show();
    QVERIFY(dates.wait(10000));
    auto* dateList = Find<QComboBox>(add, "cTrainEndDate");
    QCOMPARE(dateList->itemText(0), QString("2013-01-04"));
    QCOMPARE(dateList->currentText(), QString("2024-09-19"));
    QVERIFY(Find<QGroupBox>(add, "gb1")->title().endsWith("记录数：[3]"));

    desk.home.prompts.answers = {true};
    if (batch) {
        add.bPatchClick();
    } else {
        // Pool rows in type, code and price-type order: sh000001 最低价, sh000001 最高价, sz000001.
        Find<ui::Grid>(add, "dgStockInfo")->selectRow(1);
        add.bAddClick();
    }
    QCOMPARE(list.StockForecast().RecordCount(), static_cast<std::size_t>(1 + added));
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[%1]").arg(1 + added));
    QStringList shown;
    for (const auto& asked : desk.home.prompts.asked)
        if (asked.kind == "notice") shown << asked.text;
    QCOMPARE(shown, notices);
    QCOMPARE(Find<QLabel>(add, "lStatus")->text(), status);
    // Another training end date makes the same pool row a new entry.
    dateList->setCurrentIndex(dateList->count() - 2);
    Find<ui::Grid>(add, "dgStockInfo")->selectRow(1);
    add.bAddClick();
    QCOMPARE(list.StockForecast().RecordCount(), static_cast<std::size_t>(2 + added));
    QCOMPARE(list.StockForecast().GetText(col::TrainEndDate), std::string("2024-09-18"));
    QCOMPARE(list.StockForecast().GetText(col::TestResult), std::string("优良股"));
    QCOMPARE(Find<QLabel>(add, "lStatus")->text(),
             QString("已增加：sh000001 上证指数 最高价 训练日期止 2024-09-18"));
}

void ForecastWindowsTest::anAddedEntryIsNamedAndStaysCurrentInItsPlaceInTheList() {
    Desk desk(m_kline);
    desk.AddPool(kShHigh);
    desk.AddPool(kSzHigh);
    desk.AddEntry({"上证指数", "sh000001", "上证指数", "最高价", "2024-09-18"});
    desk.AddEntry(kSzHigh);
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));
    // In the list's first order (type, code, training end, price type) the new entry goes between the two.
    storage::TableView& entries = list.StockForecast();
    auto* grid = Find<ui::Grid>(list, "dbStockForecast");
    const auto newRowIsCurrent = [&] {
        QCOMPARE(entries.RecordCount(), std::size_t{3});
        QCOMPARE(entries.Position(), std::size_t{1});
        QCOMPARE(entries.GetText(col::StockCode) + " " + entries.GetText(col::TrainEndDate),
                 std::string("sh000001 2024-09-19"));
        QCOMPARE(grid->currentIndex().row(), 1);
        const QModelIndexList selected = grid->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.front().row(), 1);
    };
    korvane::testing::ModalDriver<windows::TfStockForecastADD> driver([&](windows::TfStockForecastADD& add) {
        QTRY_VERIFY_WITH_TIMEOUT(!add.LoadingDates(), 10000);
        QCOMPARE(Find<QComboBox>(add, "cTrainEndDate")->currentText(), QString("2024-09-19"));
        Find<ui::Grid>(add, "dgStockInfo")->selectRow(0);  // sh000001 最高价
        add.bAddClick();
        QCOMPARE(Find<QLabel>(add, "lStatus")->text(),
                 QString("已增加：sh000001 上证指数 最高价 训练日期止 2024-09-19"));
        QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[3]"));
        newRowIsCurrent();
    });
    list.sAddClick();
    QVERIFY(driver.driven);
    // Closing the add window leaves the new entry where it went, current.
    newRowIsCurrent();
    QVERIFY(desk.home.prompts.asked.empty());
}

void ForecastWindowsTest::addingWaitsForTheTradingDays_data() {
    QTest::addColumn<bool>("poolEmpty");
    QTest::newRow("service down: nothing can be added, and the window says why") << false;
    QTest::newRow("empty pool: the window says how stocks get into it; no question for an empty batch")
        << true;
}

void ForecastWindowsTest::addingWaitsForTheTradingDays() {
    QFETCH(bool, poolEmpty);
    Desk desk(m_kline);
    if (!poolEmpty) {
        desk.KlineDown();
        desk.AddPool(kShHigh);
    }
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));
    windows::TfStockForecastADD add(desk.home.Shell(), list.StockForecast(), &list);
    QSignalSpy dates(&add, &windows::TfStockForecastADD::DatesLoaded);
    add.show();
    // While the days load, an entry would get an empty training end date: adding waits.
    QVERIFY(!Find<QPushButton>(add, "bAdd")->isEnabled());
    QVERIFY(!Find<QPushButton>(add, "bPatch")->isEnabled());
    add.bAddClick();
    QVERIFY(dates.wait(20000));
    QCOMPARE(Find<QLabel>(add, "lEmptyPool")->isVisibleTo(&add), poolEmpty);
    if (!poolEmpty) {
        QVERIFY(Find<QLabel>(add, "lDates")->text().startsWith("无法装载交易日"));
        QVERIFY(!Find<QPushButton>(add, "bAdd")->isEnabled());
        add.bAddClick();
        add.bPatchClick();
    } else {
        QVERIFY(Find<QPushButton>(add, "bPatch")->isEnabled());
        add.bPatchClick();
    }
    QCOMPARE(list.StockForecast().RecordCount(), std::size_t{0});
    QVERIFY(desk.home.prompts.asked.empty());
}

void ForecastWindowsTest::theListTheAddAndTheTrainingWindowFitA1366x768Screen() {
    Desk desk(m_kline, 1000000);
    desk.AddPool(kShHigh);
    desk.AddEntry(kShHigh);
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));
    windows::TfStockForecastADD add(desk.home.Shell(), list.StockForecast(), &list);
    add.show();
    windows::TfTrain train(desk.home.Shell(), list.StockForecast(), &list);
    train.show();
    // While it trains, with its figures and a long status text.
    QTRY_VERIFY_WITH_TIMEOUT(Find<QLineEdit>(train, "tGene")->text().toInt() >= 10, 30000);
    Find<QLabel>(train, "lStatus")->setText(QString(400, QChar(0x8BAD)));
    QApplication::processEvents();
    for (QWidget* window : std::initializer_list<QWidget*>{&list, &add, &train}) {
        const QString misfit = korvane::testing::ScreenMisfit(*window);
        QVERIFY2(misfit.isEmpty(), qPrintable(misfit));
    }
    desk.home.prompts.answers = {true};
    train.reject();
    QTRY_VERIFY(!train.isVisible());
}

void ForecastWindowsTest::filtersTakeQuotesAsText() {
    Desk desk(m_kline);
    for (const Entry& e : {kShHigh, kShLow, kSzHigh}) desk.AddEntry(e);
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[3]"));
    Find<QComboBox>(list, "cStockName")->setEditText("平安'");
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[0]"));
    Find<QComboBox>(list, "cStockName")->setEditText("");
    Find<QComboBox>(list, "cForecastType")->setEditText("最低");
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[1]"));
    // A row another program added shows after 查询, under the filters and order chosen.
    desk.AddEntry({"深证A股", "sz000001", "平安银行", "最低价", "2024-09-18"});
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[1]"));
    Find<QComboBox>(list, "cSort")->setCurrentIndex(0);
    Find<QPushButton>(list, "sQuery")->click();
    QTRY_COMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[2]"));
    QCOMPARE(list.StockForecast().GetText(col::TrainEndDate), std::string("2024-09-19"));
    // Typing into the code filter keeps what was typed: no completion fills in the rest.
    auto* code = Find<QComboBox>(list, "cStockCode");
    code->setFocus();
    QTest::keyClicks(code, "sz");
    QCOMPARE(code->currentText(), QString("sz"));
    QVERIFY(desk.home.prompts.asked.empty());
}

void ForecastWindowsTest::batchTrainingMovesPastAnEntryThatCannotTrain_data() {
    QTest::addColumn<int>("sort");
    QTest::newRow("by code") << 0;
    QTest::newRow("by forecast accuracy") << 1;
}

void ForecastWindowsTest::batchTrainingMovesPastAnEntryThatCannotTrain() {
    QFETCH(int, sort);
    Desk desk(m_kline);
    // A Saturday: the history cannot end on it, so this entry stays untrained, first in view.
    desk.AddEntry({"上证指数", "sh000001", "上证指数", "最高价", "2013-01-05"});
    desk.AddEntry(kShHigh);
    desk.AddEntry(kSzHigh);
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));
    Find<QComboBox>(list, "cSort")->setCurrentIndex(sort);
    Find<QComboBox>(list, "cTrainStatus")->setEditText("未训练");
    QSignalSpy ended(&list, &windows::TfStockForecast::RunEnded);
    desk.home.prompts.answers = {true};
    list.sPatchTrainClick();
    // The window that cannot train stays open with its message; the user closes it.
    windows::TfTrain* stuck = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (stuck = list.findChild<windows::TfTrain*>()) && Find<QPushButton>(*stuck, "bClose")->isVisible(),
        20000);
    QTRY_COMPARE(desk.home.prompts.asked.back().text,
                 QString("该股票历史数据不足,无法进行模型训练!请您更改【训练日期止】后重新增加该股票!"));
    QVERIFY(!Find<QPushButton>(*stuck, "bStop")->isVisible());
    Find<QPushButton>(*stuck, "bClose")->click();
    QVERIFY(ended.wait(60000));
    QCOMPARE(desk.Statuses(),
             (std::vector<std::string>{"2013-01-05未训练", "2024-09-19已训练", "2024-09-19已训练"}));
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[1]"));
    QCOMPARE(Find<QLabel>(list, "lBatch")->text(),
             QString("批量训练结束：完成 2 条，失败 1 条，跳过 0 条。"));
    QVERIFY(!list.BatchRunning());
}

void ForecastWindowsTest::aBatchGivesUpOnAnEntryWhoseHistoryCannotBeHad_data() {
    QTest::addColumn<bool>("train");
    QTest::newRow("training: the entry stays untrained, the next one trains") << true;
    QTest::newRow("forecasting: the entry keeps its forecast columns, the next one is forecast") << false;
}

// The K-line service fails on the middle entry's stock (its bar file is damaged): that window tries as
// often as a batch allows, the batch counts the entry failed and goes on, and the summary reads in full
// at the list's own size.
void ForecastWindowsTest::aBatchGivesUpOnAnEntryWhoseHistoryCannotBeHad() {
    QFETCH(bool, train);
    korvane::testing::TempFolder bars;
    for (const auto& file : std::filesystem::directory_iterator(std::string(KORVANE_DATA_DIR) + "/kline"))
        std::filesystem::copy_file(file.path(), bars.Path() / file.path().filename());
    std::ofstream(bars.Path() / "sh000002.csv") << "date,open,high,low,close,volume\n2024-09-19,1\n";
    LocalKline kline(bars.Path());
    Desk desk(kline);
    desk.home.Shell().SetBatchRetry({.maxAttempts = 2, .pause = std::chrono::milliseconds(0)});
    const Entry unserved{"上证指数", "sh000002", "A股指数", "最高价", "2024-09-19"};
    for (const Entry& e : {kShHigh, unserved, kSzHigh}) train ? desk.AddEntry(e) : desk.AddTrained(e);
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));
    QSignalSpy ended(&list, &windows::TfStockForecast::RunEnded);
    desk.home.prompts.answers = {true};
    train ? list.sPatchTrainClick() : list.sPatchForecastClick();
    QVERIFY(ended.wait(60000));
    QVERIFY(!list.BatchRunning());
    // Without a cloud service each forecast that was made tells of its failed upload.
    std::vector<QString> expected{train ? "question: 您确认要批量训练所有股票代码吗?"
                                        : "question: 您确认要批量预测所有股票代码吗?"};
    if (!train) expected.insert(expected.end(), 2, "notice: 连接服务器失败,请您检查网络是否正常!");
    QCOMPARE(AskedTexts(desk.home.prompts), expected);
    auto* summary = Find<QLabel>(list, "lBatch");
    QCOMPARE(summary->text(), train ? QString("批量训练结束：完成 2 条，失败 1 条，跳过 0 条。")
                                    : QString("批量预测结束：完成 2 条，失败 1 条，跳过 0 条。"));
    QCOMPARE(korvane::testing::ScreenMisfit(list), QString());
    QTRY_COMPARE(korvane::testing::TextCut(*summary), QString());
    storage::TableView rows = desk.Db().OpenTable(storage::tbl::StockForecast, storage::ViewAccess::ReadOnly);
    rows.SetSort("StockType ASC,StockCode ASC");
    std::vector<std::string> outcomes;
    for (rows.First(); !rows.Eof(); rows.Next())
        outcomes.push_back(rows.GetText(col::StockCode) + " " + rows.GetText(col::TrainStatus) + " " +
                           (rows.GetText(col::ForecastDate).empty() ? "-" : "forecast"));
    const std::string done = train ? " 已训练 -" : " 已训练 forecast";
    QCOMPARE(outcomes, (std::vector<std::string>{"sh000001" + done,
                                                 std::string("sh000002 ") + (train ? "未训练 -" : "已训练 -"),
                                                 "sz000001" + done}));
}

void ForecastWindowsTest::stopStoresTheModelSoFarAndRetrainStartsAfresh() {
    LocalKline& kline = m_kline;
    Desk desk(kline, 1000000);
    desk.AddEntry(kShLow);
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));
    list.sTrainClick();
    windows::TfTrain* train = nullptr;
    QTRY_VERIFY((train = list.findChild<windows::TfTrain*>()) != nullptr);
    auto* gene = Find<QLineEdit>(*train, "tGene");
    QTRY_VERIFY_WITH_TIMEOUT(gene->text().toInt() >= 20, 30000);
    QVERIFY(Find<ui::LineChart>(*train, "Chart1")->Line(1)->count() == 100);
    // The legend names both lines.
    QCOMPARE(Find<ui::LineChart>(*train, "Chart1")->Line(0)->name(), QString("真实最低价"));
    QCOMPARE(Find<ui::LineChart>(*train, "Chart1")->Line(1)->name(), QString("预测最低价"));
    QVERIFY(Find<ui::BarChart>(*train, "Chart2")->BarCount() == 20);
    QVERIFY(!Find<QPlainTextEdit>(*train, "tFormula")->toPlainText().isEmpty());
    QSignalSpy sequence(train, &windows::TfTrain::SequenceEnded);
    desk.home.prompts.answers = {true};
    Find<QPushButton>(*train, "bStop")->click();
    QCOMPARE(desk.home.prompts.asked.back().text, QString("您确认要终止模型训练吗?"));
    QVERIFY(sequence.wait(30000));
    QVERIFY(train->BatchStopRequested());
    QCOMPARE(Find<QLabel>(*train, "lStatus")->text(), QString("训练进度:100%, 训练完成。"));
    storage::TableView& row = list.StockForecast();
    QCOMPARE(row.GetText(col::TrainStatus), std::string("已训练"));
    QCOMPARE(QString::fromStdString(row.GetText(col::TrainGene)), gene->text());
    QCOMPARE(QString::fromStdString(row.GetText(col::TrainBestFitness)),
             Find<QLineEdit>(*train, "tBestFitness")->text());
    QVERIFY(!row.GetBytes(col::Data(1)).empty());
    const QString tip = Find<QLabel>(*train, "lTip")->text();
    QVERIFY(tip == "(可预测)" || tip == "(不可预测)");

    // Retrain reads the parameters again and runs a fresh engine to its end.
    desk.SetGenerations(10);
    Find<QPushButton>(*train, "bReTrain")->click();
    QVERIFY(!train->BatchStopRequested());
    QVERIFY(sequence.wait(30000));
    QCOMPARE(row.GetText(col::TrainGene), std::string("10"));
    QCOMPARE(gene->text(), QString("10"));
    Find<QPushButton>(*train, "bClose")->click();
    QTRY_VERIFY(!list.BatchRunning());
}

void ForecastWindowsTest::aRunThatEndsWhileTheStopQuestionIsOpenIsHandledAfterTheAnswer_data() {
    QTest::addColumn<bool>("batch");
    QTest::newRow("batch: the window closing itself inside the question's own event loop crashed") << true;
    QTest::newRow("single: a completed run was reported as stopped") << false;
}

// Real message boxes, answered as a user would, since the fault lived in the box's own event loop.
void ForecastWindowsTest::aRunThatEndsWhileTheStopQuestionIsOpenIsHandledAfterTheAnswer() {
    QFETCH(bool, batch);
    ui::MessageBoxPrompter boxes;
    Desk desk(m_kline, 1000000, "http://127.0.0.1:9", nullptr, &boxes);
    desk.AddEntry(kShHigh);
    desk.AddEntry(kSzHigh);
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));
    QSignalSpy ended(&list, &windows::TfStockForecast::RunEnded);
    korvane::testing::MessageBoxAnswerer answerer;
    batch ? list.sPatchTrainClick() : list.sTrainClick();
    QPointer<windows::TfTrain> train;
    // The engine is under way (a stop while the history loads would leave nothing to store).
    QTRY_VERIFY_WITH_TIMEOUT((train = list.findChild<windows::TfTrain*>()) && train->Runner().WorkRunning() &&
                                 Find<QLineEdit>(*train, "tGene")->text().toInt() > 0,
                             60000);
    // The run ends while the stop question is open (its engine told to finish, as a run that reaches
    // its last generation does); only then is the question answered.
    answerer.ready = [&] {
        if (!train || !train->Runner().WorkRunning()) return true;
        train->Runner().RequestStop();
        return false;
    };
    Find<QPushButton>(*train, "bStop")->click();
    QVERIFY(train && train->BatchStopRequested());
    if (batch)
        QVERIFY(ended.wait(60000));
    else
        QTRY_VERIFY_WITH_TIMEOUT(Find<QPushButton>(*train, "bReTrain")->isVisible(), 60000);
    const QStringList questions =
        batch ? QStringList{"您确认要批量训练所有股票代码吗?", "您确认要终止模型训练吗?"}
              : QStringList{"您确认要终止模型训练吗?"};
    QCOMPARE(answerer.answered, questions);
    // The completed run is stored as completed; the Yes ended the batch after it.
    QCOMPARE(desk.Statuses("StockCode ASC"),
             (std::vector<std::string>{"2024-09-19已训练", "2024-09-19未训练"}));
    storage::TableView rows = desk.Db().OpenTable(storage::tbl::StockForecast, storage::ViewAccess::ReadOnly);
    rows.SetSort("StockCode ASC");
    QVERIFY(!rows.GetText(col::TrainGene).empty());
    if (!batch) {
        QVERIFY(train);
        QCOMPARE(Find<QLabel>(*train, "lStatus")->text(), QString("训练进度:100%, 训练完成。"));
        train->reject();
    }
    QTRY_VERIFY(!list.BatchRunning());
    QTRY_VERIFY(!train);
}

void ForecastWindowsTest::closingATrainingAsksTheStopQuestion_data() {
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("closeBox");  // the window frame's close box, else Esc
    QTest::newRow("Esc, No: the training goes on and the good model is not replaced yet") << false << false;
    QTest::newRow("Esc, Yes: stopped as the stop command stops it, the model so far stored, closed")
        << true << false;
    QTest::newRow("close box, No: the same question, the training goes on") << false << true;
    QTest::newRow("close box, Yes: stopped, stored, closed") << true << true;
}

void ForecastWindowsTest::closingATrainingAsksTheStopQuestion() {
    QFETCH(bool, answer);
    QFETCH(bool, closeBox);
    Desk desk(m_kline, 1000000);
    desk.AddTrained(kShLow);
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));
    desk.home.prompts.answers = {true};  // retrain the trained entry
    list.sTrainClick();
    QPointer<windows::TfTrain> train;
    QTRY_VERIFY_WITH_TIMEOUT((train = list.findChild<windows::TfTrain*>()) &&
                                 Find<QLineEdit>(*train, "tGene")->text().toInt() >= 10,
                             30000);
    desk.home.prompts.answers = {answer};
    if (closeBox)
        train->close();  // what the window system's close box sends
    else
        QTest::keyClick(train, Qt::Key_Escape);
    QCOMPARE(desk.home.prompts.asked.back().text, QString("您确认要终止模型训练吗?"));
    if (!answer) {
        QVERIFY(train->isVisible());
        QVERIFY(train->Runner().WorkRunning());
        QCOMPARE(list.StockForecast().GetText(col::TrainGene), std::string());  // the old model stands
        desk.home.prompts.answers = {true};
        Find<QPushButton>(*train, "bStop")->click();
        QTRY_VERIFY(!train->Runner().Busy());
        train->reject();
    }
    QTRY_VERIFY(!list.BatchRunning());
    QCOMPARE(list.StockForecast().GetText(col::TrainStatus), std::string("已训练"));
    QVERIFY(list.StockForecast().GetText(col::TrainGene) != std::string());
}

// Every failed download shows in the status line; the stop replaces it for good, even when a report of
// a failure made before the stop arrives after it.
void ForecastWindowsTest::aTrainingThatCannotLoadTriesAgainUntilStopped() {
    Desk desk(m_kline);
    desk.KlineDown();
    desk.AddEntry(kShHigh);
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));
    list.sTrainClick();
    QPointer<windows::TfTrain> train;
    QTRY_VERIFY((train = list.findChild<windows::TfTrain*>()) != nullptr);
    auto* status = Find<QLabel>(*train, "lStatus");
    QTRY_VERIFY_WITH_TIMEOUT(status->text().contains("第2次装载失败"), 15000);
    QVERIFY2(status->text().startsWith("训练进度:正在装载数据...（第2次装载失败："
                                       "无法连接 K 线服务 http://127.0.0.1:9，请确认服务已启动（"),
             qPrintable(status->text()));
    QVERIFY2(status->text().endsWith("），稍后重试）"), qPrintable(status->text()));
    QSignalSpy sequence(train, &windows::TfTrain::SequenceEnded);
    desk.home.prompts.answers = {true};
    Find<QPushButton>(*train, "bStop")->click();
    QCOMPARE(status->text(), QString("训练进度:已经终止。"));
    QVERIFY(sequence.wait(15000));
    QCOMPARE(train->WorkOutcome(), ui::TaskDialog::Outcome::Stopped);
    QCOMPARE(status->text(), QString("训练进度:已经终止。"));
    QVERIFY(Find<QPushButton>(*train, "bReTrain")->isVisible());
    QCOMPARE(Find<QLineEdit>(*train, "tGene")->text(), QString());
    QCOMPARE(Find<ui::LineChart>(*train, "Chart1")->Line(0)->count(), 0);
    QCOMPARE(list.StockForecast().GetText(col::TrainStatus), std::string("未训练"));
    train->reject();
    QTRY_VERIFY(!list.BatchRunning());
}

void ForecastWindowsTest::forecastLayouts_data() {
    QTest::addColumn<int>("daysAfter");
    QTest::addColumn<QString>("status");
    QTest::newRow("five days after the end date: open, with the next trading day") << 5 << "未结束";
    QTest::newRow("twenty days after: ended") << 20 << "已结束";
    QTest::newRow("thirty-five days after: the same window as twenty") << 35 << "已结束";
}

// With the model "x5" every figure follows from the bars: day r's forecast is the high of day r - 1.
void ForecastWindowsTest::forecastLayouts() {
    QFETCH(int, daysAfter);
    QFETCH(QString, status);
    const bool open = status == "未结束";
    korvane::testing::CannedHttpServer cloud;
    cloud.Answer(200, R"(<?xml version="1.0"?><Reply><Item Result="OK"/></Reply>)");
    const tasks::CloudAccount account{cloud.Base(), "0123456789abcdef0123456789abcdef", "alice",
                                      "alice-password"};
    Desk desk(m_kline, 10, cloud.Base(), &account);
    const marketdata::DailySeries& bars = Bars();
    const std::size_t last = bars.dates.size() - 1;
    const std::size_t end = last - static_cast<std::size_t>(daysAfter);
    const std::string endDate = bars.dates[end];
    desk.AddTrained({"上证指数", "sh000001", "上证指数", "最高价", endDate.c_str()});
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));

    windows::TfForecast* window = ForecastOnce(list);
    QVERIFY(window);
    QCOMPARE(AskedTexts(desk.home.prompts), std::vector<QString>{});
    QVERIFY(window->isVisible());  // a single forecast stays open for reading
    // Laid out with its figures, the window still fits a 1366×768 screen below its caption.
    QTRY_VERIFY2(window->height() <= korvane::testing::kScreenRoom.height() &&
                     window->width() <= korvane::testing::kScreenRoom.width(),
                 qPrintable(QString("%1x%2").arg(window->width()).arg(window->height())));
    QVERIFY(window->minimumSizeHint().height() <= korvane::testing::kScreenRoom.height());

    // Rows 0 .. 20 end on the 20th day after the end date, or on the last day while fewer have passed.
    const std::size_t c = std::min(end + 20, last);
    const std::size_t first = c - 20;
    QCOMPARE(Find<QLineEdit>(*window, "tTaskStatus")->text(), status);
    for (int k = 1; k <= 20; ++k) {
        const std::string date = bars.dates[first + static_cast<std::size_t>(k) - 1];
        auto* field = Find<QLineEdit>(*window, ("tStockDate" + std::to_string(k)).c_str());
        QCOMPARE(field->text().toStdString(), date);
        // The training end date is red: line 16 five days after it, line 1 once the forecast has ended.
        QCOMPARE(field->styleSheet().contains("#ff0000"), date == endDate);
    }
    QCOMPARE(Find<QLineEdit>(*window, "tStockDate" + QByteArray(open ? "16" : "1"))->text().toStdString(),
             endDate);
    for (const char* name : {"tStockDate21", "lStockDate21", "l21", "r21", "lResult21", "tResult21"})
        QCOMPARE(Find<QWidget>(*window, name)->isVisible(), open);
    QCOMPARE(Find<QWidget>(*window, "pRight")->isVisible(), open);
    if (open) {
        QCOMPARE(Find<QLineEdit>(*window, "tStockDate21")->text().toStdString(), bars.dates[last]);
        QCOMPARE(Find<QLineEdit>(*window, "tTrendReal21")->text(), QString("未知"));
        QCOMPARE(Find<QLabel>(*window, "lForecastTrend")->text(), QString("下一交易日最高价趋势预测:"));
    }
    // The headline: line 21 while open, line 20 once ended, its trend with the real high of the line's day.
    const std::size_t headlineRow = open ? 20 : 19;
    const QString headlineTrend =
        Find<QLineEdit>(*window, ("tTrendForecast" + std::to_string(headlineRow + 1)).c_str())->text();
    QCOMPARE(Find<QLineEdit>(*window, "tForecastDate")->text().toStdString(),
             bars.dates[first + headlineRow]);
    QVERIFY(Find<QLineEdit>(*window, "tForecastTrend")->text().startsWith(headlineTrend.left(2)));
    QVERIFY(
        Find<QLineEdit>(*window, "tForecastTrend")
            ->text()
            .endsWith(QString::fromStdString(FormatUpToDecimals(Num(bars.highs[first + headlineRow]), 6))));

    // Each line's suggestion for a high-price entry: sell at or above the real high of the line's day
    // when the model predicts a rise, else hold; line 21 (while open) quotes the last known day.
    const int lines = open ? 21 : 20;
    for (int k = 1; k <= lines; ++k) {
        const std::size_t day = first + static_cast<std::size_t>(k) - 1;
        const bool rise = Num(bars.highs[day]) > Num(bars.highs[day - 1]);
        const QString expected =
            rise ? QString("卖出, 卖出价：%1(及以上)")
                       .arg(QString::fromStdString(FormatUpToDecimals(Num(bars.highs[day]), 6)))
                 : QString("持股");
        QCOMPARE(Find<QLineEdit>(*window, ("tStrategy" + std::to_string(k)).c_str())->text(), expected);
    }
    QCOMPARE(Find<QLineEdit>(*window, "tForecastStrategy")->text(),
             Find<QLineEdit>(*window, ("tStrategy" + std::to_string(headlineRow + 1)).c_str())->text());

    // Accuracy, recomputed from the bars: the forecast move high(t-2) -> high(t-1) against high(t-1) ->
    // high(t).
    int agreeing = 0;
    for (std::size_t t = first + 1; t <= c; ++t) {
        const auto move = [](double a, double b) { return (b > a) - (b < a); };
        agreeing += move(Num(bars.highs[t - 2]), Num(bars.highs[t - 1])) ==
                    move(Num(bars.highs[t - 1]), Num(bars.highs[t]));
    }
    const QString accuracy = QString::fromStdString(FormatUpToDecimals(agreeing * 5.0, 2));
    QCOMPARE(Find<QLineEdit>(*window, "tForecastAccuracy")->text(), accuracy + "%");
    QCOMPARE(Find<QLabel>(*window, "lTip")->text(), QString(agreeing >= 10 ? "(可预测)" : "(不可预测)"));
    QVERIFY(Find<QLineEdit>(*window, "tBaselineAccuracy")->text().endsWith("%"));
    QVERIFY(!Find<QLabel>(*window, "lBaselineVerdict")->text().isEmpty());

    // The stored columns, read back as the dashboard reads them.
    storage::TableView stored =
        desk.Db().OpenTable(storage::tbl::StockForecast, storage::ViewAccess::ReadOnly);
    const tasks::DashboardRecord record = tasks::RecordFromRow(stored);
    QCOMPARE(QString::fromStdString(record.forecastStatus), status);
    QCOMPARE(QString::fromStdString(record.forecastAccuracy), accuracy);
    QCOMPARE(QString::fromStdString(record.forecastTrend),
             Find<QLineEdit>(*window, "tForecastTrend")->text());
    QCOMPARE(record.forecastDate, bars.dates[first + headlineRow]);
    for (std::size_t n = 0; n <= 20; ++n) {
        QCOMPARE(record.dates[n], marketdata::ChartLabel(bars.dates[first + n]));
        QCOMPARE(record.reals[n], Num(bars.highs[first + n]));
        QCOMPARE(record.forecasts[n], Num(bars.highs[first + n - 1]));
    }
    QCOMPARE(record.forecasts[21], open ? Num(bars.highs[c]) : 0.0);

    // The chart: 21 real points, and the next trading day among the forecasts while open; its readout.
    auto* chart = Find<ui::LineChart>(*window, "Chart1");
    QCOMPARE(chart->Line(0)->count(), 21);
    QCOMPARE(chart->Line(1)->count(), open ? 22 : 21);
    QCOMPARE(chart->Line(1)->name(), QString("预测最高价"));
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The move goes straight to the chart: with the list and this window both on screen, the test
    // platform may hand a synthetic cursor move to the other window.
    auto readoutAt = [&](QPoint position) {
        QMouseEvent move(QEvent::MouseMove, QPointF(position),
                         chart->viewport()->mapToGlobal(QPointF(position)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(chart->viewport(), &move);
        return chart->ReadoutText();
    };
    const int lastPoint = chart->Line(1)->count() - 1;
    QTRY_COMPARE(readoutAt(chart->PointPosition(1, lastPoint)),
                 QString("股票日期:%1, 预测最高价:%2")
                     .arg(open ? QString("下一交易日") : QString::fromStdString(record.dates[20]))
                     .arg(QString::fromStdString(
                         FormatUpToDecimals(open ? record.forecasts[21] : record.forecasts[20], 3))));
    QTRY_COMPARE(readoutAt(QPoint(2, 2)), QString());

    // One log row and one upload carrying the stored outcome.
    QCOMPARE(desk.LogRows(), std::size_t{1});
    QCOMPARE(cloud.Requests(), 1);
    QCOMPARE(cloud.ReceivedPath(), std::string("/WSSysLogForecastSave.asp"));
    const auto params = cloud.ReceivedParams();
    QCOMPARE(params.find("ForecastTrend")->second, record.forecastTrend);
    QCOMPARE(params.find("ForecastStatus")->second, record.forecastStatus);
    QCOMPARE(params.find("KorvaneID")->second, account.korvaneId);

    Find<QPushButton>(*window, "sExit")->click();
    QTRY_VERIFY(!list.BatchRunning());
    // The same forecast again: an unchanged outcome is neither logged nor uploaded a second time.
    QVERIFY(ForecastOnce(list));
    QCOMPARE(desk.LogRows(), std::size_t{1});
    QCOMPARE(cloud.Requests(), 1);
    list.findChild<windows::TfForecast*>()->reject();
    QTRY_VERIFY(!list.BatchRunning());
}

void ForecastWindowsTest::batchForecastUnderTheOpenFilter_data() {
    QTest::addColumn<bool>("cloudReachable");
    QTest::newRow("korvane-cloud takes both uploads") << true;
    QTest::newRow("cloud unreachable: each row is still committed, the message shown, the batch goes on")
        << false;
}

void ForecastWindowsTest::batchForecastUnderTheOpenFilter() {
    QFETCH(bool, cloudReachable);
    std::optional<korvane::testing::LocalCloud> cloud;
    std::optional<tasks::CloudAccount> account;
    if (cloudReachable) {
        cloud.emplace();
        account = cloud->AddAccount("alice", "alice-password", "0123456789abcdef0123456789abcdef");
    }
    Desk desk(m_kline, 10, cloud ? cloud->Base() : "http://127.0.0.1:9", account ? &*account : nullptr);
    const marketdata::DailySeries& bars = Bars();
    const std::size_t last = bars.dates.size() - 1;
    const std::string openEnd = bars.dates[last - 5], endedEnd = bars.dates[last - 25];
    desk.AddTrained({"上证指数", "sh000001", "上证指数", "最高价", openEnd.c_str()});
    desk.AddTrained({"上证指数", "sh000001", "上证指数", "最低价", endedEnd.c_str()});  // leaves the view
    desk.AddEntry({"上证指数", "sh000001", "上证指数", "最高价", endedEnd.c_str()});    // untrained
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));
    Find<QComboBox>(list, "cSort")->setCurrentIndex(1);
    Find<QComboBox>(list, "cForecastStatus")->setEditText("未结束");
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[3]"));
    QSignalSpy ended(&list, &windows::TfStockForecast::RunEnded);
    desk.home.prompts.answers = {true};
    list.sPatchForecastClick();
    QVERIFY(ended.wait(60000));
    QVERIFY(!list.BatchRunning());
    QVERIFY(!list.findChild<windows::TfForecast*>());

    std::vector<QString> expected{"question: 您确认要批量预测所有股票代码吗?"};
    if (!cloudReachable) expected.insert(expected.end(), 2, "notice: 连接服务器失败,请您检查网络是否正常!");
    QCOMPARE(AskedTexts(desk.home.prompts), expected);
    // Both trained rows are committed, the untrained one is untouched; the ended one left the view.
    QCOMPARE(desk.Statuses("ForecastType ASC,TrainStatus ASC"),
             (std::vector<std::string>{endedEnd + "已训练", openEnd + "已训练", endedEnd + "未训练"}));
    storage::TableView rows = desk.Db().OpenTable(storage::tbl::StockForecast, storage::ViewAccess::ReadOnly);
    rows.SetSort("ForecastType ASC,TrainStatus ASC");
    rows.First();
    const std::vector<std::string> forecastStatuses{"已结束", "未结束", "未结束"};
    const std::vector<bool> forecastDone{true, true, false};
    for (std::size_t i = 0; !rows.Eof(); rows.Next(), ++i) {
        QCOMPARE(rows.GetText(col::ForecastStatus), forecastStatuses[i]);
        QCOMPARE(!rows.GetText(col::ForecastDate).empty(), forecastDone[i]);
    }
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[2]"));
    QCOMPARE(Find<QLabel>(list, "lBatch")->text(),
             QString("批量预测结束：完成 2 条，失败 0 条，跳过 1 条。"));
    QCOMPARE(desk.LogRows(), std::size_t{2});
    if (cloudReachable) QCOMPARE(tasks::FetchReport(*account, "全部", "全部").size(), std::size_t{2});
}

void ForecastWindowsTest::forecastOfAnUntrainedEntryShowsTheNotice() {
    Desk desk(m_kline);
    desk.AddEntry(kShHigh);
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));
    list.sForecastClick();
    QCOMPARE(AskedTexts(desk.home.prompts),
             std::vector<QString>{"notice: 该股票模型没有训练,无法进行预测!请您先进行模型训练!"});
    QVERIFY(!list.findChild<windows::TfForecast*>());
    QVERIFY(!list.BatchRunning());
}

void ForecastWindowsTest::anUnreachableServiceIsTriedAgainUntilTheWindowCloses() {
    Desk desk(m_kline);
    desk.KlineDown();
    desk.AddTrained(kShHigh);
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));
    list.sForecastClick();
    auto* window = list.findChild<windows::TfForecast*>();
    QVERIFY(window);
    auto* status = Find<QLabel>(*window, "lStatus");
    QTRY_VERIFY_WITH_TIMEOUT(status->text().contains("第2次"), 10000);
    // Said in Chinese by what went wrong; the library's words only in brackets after it.
    QVERIFY2(status->text().startsWith("K线数据下载失败（第") &&
                 status->text().contains("）：无法连接 K 线服务 http://127.0.0.1:9，请确认服务已启动（") &&
                 status->text().endsWith("），稍后自动重试..."),
             qPrintable(status->text()));
    window->reject();
    QTRY_VERIFY(!list.BatchRunning());
    QCOMPARE(AskedTexts(desk.home.prompts), std::vector<QString>{});
    QCOMPARE(list.StockForecast().GetText(col::ForecastDate), std::string());
    QCOMPARE(desk.LogRows(), std::size_t{0});
}

// An installation the cloud does not know yet: the upload is refused with the service's reason, and
// once the account is registered the same forecast again sends it, although its outcome is not new.
void ForecastWindowsTest::aRefusedUploadIsSentWithTheNextForecastOfTheSameOutcome() {
    korvane::testing::LocalCloud cloud;
    const tasks::CloudAccount account{cloud.Base(), "0123456789abcdef0123456789abcdef", "alice",
                                      "alice-password"};
    Desk desk(m_kline, 10, cloud.Base(), &account);
    const std::string endDate = Bars().dates[Bars().dates.size() - 1 - 5];
    desk.AddTrained({"上证指数", "sh000001", "上证指数", "最高价", endDate.c_str()});
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));

    windows::TfForecast* window = ForecastOnce(list);
    QVERIFY(window);
    QCOMPARE(AskedTexts(desk.home.prompts),
             std::vector<QString>{"notice: 连接服务器失败,请您检查网络是否正常!（此 KorvaneID "
                                  "尚未注册，请先在账户窗口登录或注册）"});
    QCOMPARE(Find<QLabel>(*window, "lStatus")->text(), QString("预测完成，上传失败。"));
    QCOMPARE(desk.LogRows(), std::size_t{1});
    QCOMPARE(tasks::ReadPendingUploads(desk.Db()).size(), std::size_t{1});
    window->reject();
    QTRY_VERIFY(!list.BatchRunning());

    cloud.AddAccount("alice", "alice-password", account.korvaneId);
    window = ForecastOnce(list);
    QVERIFY(window);
    QCOMPARE(Find<QLabel>(*window, "lStatus")->text(),
             QString("预测完成（结果与已记录的相同），已补传 1 条未上传的预测结果。"));
    QCOMPARE(desk.home.prompts.asked.size(), std::size_t{1});  // no second notice
    QCOMPARE(desk.LogRows(), std::size_t{1});
    QVERIFY(tasks::ReadPendingUploads(desk.Db()).empty());
    // The cloud holds the forecast as stored.
    const std::vector<tasks::ReportRecord> report = tasks::FetchReport(account, "全部", "全部");
    QCOMPARE(report.size(), std::size_t{1});
    storage::TableView stored =
        desk.Db().OpenTable(storage::tbl::StockForecast, storage::ViewAccess::ReadOnly);
    const tasks::DashboardRecord local = tasks::RecordFromRow(stored);
    const tasks::DashboardRecord remote = tasks::RecordFromReport(report[0]);
    QCOMPARE(remote.forecastDate, local.forecastDate);
    QCOMPARE(remote.forecastTrend, local.forecastTrend);
    QVERIFY(remote.reals == local.reals);
    QVERIFY(remote.forecasts == local.forecasts);
    window->reject();
    QTRY_VERIFY(!list.BatchRunning());
}

// Esc while the upload waits for the service: the request is cut off, the window closes without a
// message, and the upload stays recorded.
void ForecastWindowsTest::closingDuringAnUploadSaysNothingAndKeepsItForTheNextTime() {
    korvane::testing::CannedHttpServer cloud;
    cloud.Answer(200, "", korvane::testing::CannedHttpServer::Mode::Stall);
    const tasks::CloudAccount account{cloud.Base(), "0123456789abcdef0123456789abcdef", "alice",
                                      "alice-password"};
    Desk desk(m_kline, 10, cloud.Base(), &account);
    desk.AddTrained(kShHigh);
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));
    list.sForecastClick();
    QPointer<windows::TfForecast> window = list.findChild<windows::TfForecast*>();
    QVERIFY(window);
    QTRY_COMPARE_WITH_TIMEOUT(cloud.Requests(), 1, 30000);
    QTest::keyClick(window.data(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!list.BatchRunning(), 10000);
    QVERIFY(!window || !window->isVisible());
    QCOMPARE(AskedTexts(desk.home.prompts), std::vector<QString>{});
    QCOMPARE(desk.LogRows(), std::size_t{1});
    QCOMPARE(tasks::ReadPendingUploads(desk.Db()).size(), std::size_t{1});
    QCOMPARE(list.StockForecast().GetText(col::ForecastStatus), std::string("未结束"));
}

// Five days after the training end: 16 lines judge days of the training period. The headline keeps the
// 20-day accuracy; beside it the five days after the end, for the model and for the rule.
void ForecastWindowsTest::theAccuracyAfterTheTrainingEndStandsBesideTheHeadline() {
    Desk desk(m_kline);
    const marketdata::DailySeries& bars = Bars();
    const std::size_t last = bars.dates.size() - 1;
    const std::size_t end = last - 5;
    const std::string endDate = bars.dates[end];
    desk.AddTrained({"上证指数", "sh000001", "上证指数", "最高价", endDate.c_str()});
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));
    list.sForecastClick();
    auto* window = list.findChild<windows::TfForecast*>();
    QVERIFY(window);
    QSignalSpy ended(window, &windows::TfForecast::SequenceEnded);
    QVERIFY(ended.wait(30000));

    // The model "x5" forecasts high(t-1); the rule, close(t-1). Only days end+1 .. last count.
    const auto move = [](double a, double b) { return (b > a) - (b < a); };
    int model = 0, rule = 0;
    for (std::size_t t = end + 1; t <= last; ++t) {
        const int real = move(Num(bars.highs[t - 1]), Num(bars.highs[t]));
        model += move(Num(bars.highs[t - 2]), Num(bars.highs[t - 1])) == real;
        rule += move(Num(bars.closes[t - 2]), Num(bars.closes[t - 1])) == real;
    }
    QCOMPARE(Find<QLineEdit>(*window, "tAfterEndAccuracy")->text(), QString("5 天中 %1 天正确").arg(model));
    QCOMPARE(Find<QLineEdit>(*window, "tBaselineAfterEnd")->text(), QString("5 天中 %1 天正确").arg(rule));
    QVERIFY(Find<QLineEdit>(*window, "tForecastAccuracy")->text().endsWith("%"));
    // Lines 1 .. 15 judge rows on or before the end date (line 16 shows the end date and judges the day
    // after it): their verdicts are muted, the rest white.
    for (int k = 1; k <= 20; ++k) {
        const QString style = Find<QLineEdit>(*window, ("tResult" + std::to_string(k)).c_str())->styleSheet();
        QVERIFY2(style.contains(k <= 15 ? "#969696" : "#ffffff"), qPrintable(QString::number(k) + style));
    }
    window->reject();
    QTRY_VERIFY(!list.BatchRunning());
}

void ForecastWindowsTest::modelAndRuleAreJudgedOnTheDaysAfterTheEndOnly_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("endDate");
    QTest::addColumn<QString>("accuracy");  // the 20-day figure, which stays as it was
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("modelAfter");
    QTest::addColumn<QString>("ruleAfter");
    QTest::addColumn<QString>("test");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("colour");
    // Counted from the bundled bars by hand. The model "x5" (or "x7") forecasts the day before's high (or
    // low), the close rule the day before's close.
    QTest::newRow("six days only the model, none only the rule: ahead, lime")
        << "sh000001"
        << "最高价"
        << "x5"
        << "2020-12-15"
        << "80%"
        << "(可预测)"
        << "20 天中 16 天正确"
        << "20 天中 10 天正确"
        << "配对检验 n = 20：仅模型正确 b = 6，仅规则正确 c = 0，p = 0.0313"
        << "显著胜过规则"
        << "#00ff00";
    // 14 of 20 right for both over the 20 days, 7 of the 9 after the end: a tie is no lead either way.
    QTest::newRow("open, two days each way: a tie is no win, yellow")
        << "sh000300"
        << "最高价"
        << "x7"
        << "2024-09-04"
        << "70%"
        << "(可预测)"
        << "9 天中 7 天正确"
        << "9 天中 7 天正确"
        << "配对检验 n = 9：仅模型正确 b = 2，仅规则正确 c = 2，p = 1"
        << "与规则无显著差异"
        << "#ffff00";
    QTest::newRow("one day only the model, eight only the rule: behind, red")
        << "sz000001"
        << "最低价"
        << "x7"
        << "2022-08-05"
        << "30%"
        << "(不可预测)"
        << "20 天中 6 天正确"
        << "20 天中 13 天正确"
        << "配对检验 n = 20：仅模型正确 b = 1，仅规则正确 c = 8，p = 0.0391"
        << "显著不如规则"
        << "#ff0000";
    QTest::newRow("trained up to the last bar: no day after the end, neutral") << "sh000001"
                                                                               << "最高价"
                                                                               << "x5"
                                                                               << "2024-09-19"
                                                                               << "65%"
                                                                               << "(可预测)"
                                                                               << "尚无训练后的交易日"
                                                                               << "尚无训练后的交易日"
                                                                               << "配对检验 n = 0，p = —"
                                                                               << "尚无训练后的交易日"
                                                                               << "#ffffff";
}

void ForecastWindowsTest::modelAndRuleAreJudgedOnTheDaysAfterTheEndOnly() {
    QFETCH(QString, code);
    QFETCH(QString, type);
    QFETCH(QString, formula);
    QFETCH(QString, endDate);
    QFETCH(QString, accuracy);
    QFETCH(QString, tip);
    QFETCH(QString, modelAfter);
    QFETCH(QString, ruleAfter);
    QFETCH(QString, test);
    QFETCH(QString, verdict);
    QFETCH(QString, colour);
    Desk desk(m_kline);
    const std::string c = code.toStdString(), t = type.toStdString(), end = endDate.toStdString();
    desk.AddTrained({"指数", c.c_str(), c.c_str(), t.c_str(), end.c_str()}, formula.toUtf8().constData());
    windows::TfStockForecast list(desk.home.Shell());
    QVERIFY(Shown(list));
    // No cloud service answers: the upload fails after the figures are shown.
    windows::TfForecast* window = ForecastOnce(list);
    QVERIFY(window);

    QCOMPARE(Find<QLineEdit>(*window, "tForecastAccuracy")->text(), accuracy);
    QCOMPARE(Find<QLabel>(*window, "lTip")->text(), tip);
    auto* modelField = Find<QLineEdit>(*window, "tAfterEndAccuracy");
    QCOMPARE(modelField->text(), modelAfter);
    QCOMPARE(Find<QLineEdit>(*window, "tBaselineAfterEnd")->text(), ruleAfter);
    auto* testLabel = Find<QLabel>(*window, "lRuleTest");
    auto* verdictLabel = Find<QLabel>(*window, "lBaselineVerdict");
    QCOMPARE(testLabel->text(), test);
    QCOMPARE(verdictLabel->text(), verdict);
    // The model's record and the verdict take the verdict's colour; green means ahead and nothing else.
    for (QWidget* shown : std::initializer_list<QWidget*>{modelField, verdictLabel}) {
        QVERIFY2(shown->styleSheet().contains("color: " + colour), qPrintable(shown->styleSheet()));
        QCOMPARE(shown->styleSheet().contains("#00ff00"), verdict == "显著胜过规则");
    }

    // Laid out on a 1366×768 screen and on a larger one, every text of the two bottom lines shows whole.
    for (const QSize size : {korvane::testing::kScreenRoom, QSize(1900, 1000)}) {
        window->resize(size);
        QTRY_VERIFY(window->width() <= size.width());
        for (const char* name : {"lBaseline", "lRuleTest", "lBaselineVerdict", "lTip"}) {
            auto* label = Find<QLabel>(*window, name);
            QTRY_VERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()),
                         qPrintable(QString("%1: %2 < %3 at %4 wide")
                                        .arg(name)
                                        .arg(label->width())
                                        .arg(label->fontMetrics().horizontalAdvance(label->text()))
                                        .arg(window->width())));
        }
        for (QLineEdit* field : {modelField, Find<QLineEdit>(*window, "tBaselineAfterEnd")})
            QVERIFY(field->width() >= field->fontMetrics().horizontalAdvance(field->text()));
    }
    window->reject();
    QTRY_VERIFY(!list.BatchRunning());
}

QTEST_MAIN(ForecastWindowsTest)
#include "ForecastWindowsTest.moc"
