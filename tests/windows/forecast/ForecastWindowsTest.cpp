// The forecast list, the add window and the training window against the K-line service in-process on
// loopback, serving the bundled bars, with a small engine so that trainings take a moment.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/AppTestSupport.h"
#include "services/kline/KlineServer.h"
#include "services/kline/KlineStore.h"
#include "storage/Columns.h"
#include "storage/Settings.h"
#include "support/ServerThread.h"
#include "tasks/AlgorithmParams.h"
#include "ui/BarChart.h"
#include "ui/Grid.h"
#include "ui/LineChart.h"
#include "windows/forecast/TfStockForecast.h"
#include "windows/forecast/TfStockForecastADD.h"
#include "windows/forecast/TfTrain.h"

using namespace korvane;
using korvane::testing::AppHome;

namespace {

namespace col = storage::col;

// The bundled bars on a free loopback port for the life of the object.
struct LocalKline {
    services::KlineStore store{std::string(KORVANE_DATA_DIR) + "/kline"};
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
    explicit Desk(const LocalKline& kline, int generations = 10) {
        storage::Settings::Update(home.folder.Path(), [&](storage::Settings& s) {
            s.Set(storage::setting::KlineBase, kline.Base());
        });
        SetGenerations(generations);
    }
    const storage::Database& Db() { return *home.Shell().Database(); }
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
    std::vector<std::string> Statuses(const std::string& order = "StockCode ASC,TrainEndDate ASC") {
        storage::TableView view = Db().OpenTable(storage::tbl::StockForecast, storage::ViewAccess::ReadOnly);
        view.SetSort(order);
        std::vector<std::string> out;
        for (; !view.Eof(); view.Next())
            out.push_back(view.GetText(col::TrainEndDate) + view.GetText(col::TrainStatus));
        return out;
    }
};

template <class T>
T* Find(QWidget& window, const char* name) {
    T* child = window.findChild<T*>(name);
    if (!child) qFatal("no %s", name);
    return child;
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
    void filtersTakeQuotesAsText();
    void batchTrainingMovesPastAnEntryThatCannotTrain_data();
    void batchTrainingMovesPastAnEntryThatCannotTrain();
    void stopStoresTheModelSoFarAndRetrainStartsAfresh();

private:
    LocalKline m_kline;
};

void ForecastWindowsTest::addingEntries_data() {
    QTest::addColumn<bool>("batch");
    QTest::addColumn<int>("added");
    QTest::addColumn<QStringList>("notices");
    QTest::newRow("a second single add of the same row and date is refused with the message")
        << false << 0 << QStringList{"该股票代码在预测记录中已经存在!请您更改【训练日期止】后重新增加!"};
    QTest::newRow("a batch adds only the missing entries, both price types, without a word")
        << true << 2 << QStringList{};
}

void ForecastWindowsTest::addingEntries() {
    QFETCH(bool, batch);
    QFETCH(int, added);
    QFETCH(QStringList, notices);
    Desk desk(m_kline);
    for (const Entry& e : {kShHigh, kShLow, kSzHigh}) desk.AddPool(e);
    desk.AddEntry(kShHigh);  // already there with the latest day as its training end
    windows::TfStockForecast list(desk.home.Shell());
    list.show();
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
    // Another training end date makes the same pool row a new entry.
    dateList->setCurrentIndex(dateList->count() - 2);
    Find<ui::Grid>(add, "dgStockInfo")->selectRow(1);
    add.bAddClick();
    QCOMPARE(list.StockForecast().RecordCount(), static_cast<std::size_t>(2 + added));
    QCOMPARE(list.StockForecast().GetText(col::TrainEndDate), std::string("2024-09-18"));
    QCOMPARE(list.StockForecast().GetText(col::TestResult), std::string("优良股"));
}

void ForecastWindowsTest::filtersTakeQuotesAsText() {
    Desk desk(m_kline);
    for (const Entry& e : {kShHigh, kShLow, kSzHigh}) desk.AddEntry(e);
    windows::TfStockForecast list(desk.home.Shell());
    list.show();
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[3]"));
    Find<QComboBox>(list, "cStockName")->setEditText("平安'");
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[0]"));
    Find<QComboBox>(list, "cStockName")->setEditText("");
    Find<QComboBox>(list, "cForecastType")->setEditText("最低");
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[1]"));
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
    list.show();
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
    QVERIFY(!list.BatchRunning());
}

void ForecastWindowsTest::stopStoresTheModelSoFarAndRetrainStartsAfresh() {
    LocalKline& kline = m_kline;
    Desk desk(kline, 1000000);
    desk.AddEntry(kShLow);
    windows::TfStockForecast list(desk.home.Shell());
    list.show();
    list.sTrainClick();
    windows::TfTrain* train = nullptr;
    QTRY_VERIFY((train = list.findChild<windows::TfTrain*>()) != nullptr);
    auto* gene = Find<QLineEdit>(*train, "tGene");
    QTRY_VERIFY_WITH_TIMEOUT(gene->text().toInt() >= 20, 30000);
    QVERIFY(Find<ui::LineChart>(*train, "Chart1")->Line(1)->count() == 100);
    QVERIFY(Find<ui::BarChart>(*train, "Chart2")->BarCount() == 20);
    QVERIFY(!Find<QPlainTextEdit>(*train, "tFormula")->toPlainText().isEmpty());
    QSignalSpy sequence(train, &windows::TfTrain::SequenceEnded);
    desk.home.prompts.answers = {true};
    Find<QPushButton>(*train, "bStop")->click();
    QCOMPARE(desk.home.prompts.asked.back().text, QString("您确认要终止模型训练吗?"));
    QVERIFY(sequence.wait(30000));
    QVERIFY(!list.TrainRunning);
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
    QVERIFY(list.TrainRunning);
    QVERIFY(sequence.wait(30000));
    QCOMPARE(row.GetText(col::TrainGene), std::string("10"));
    QCOMPARE(gene->text(), QString("10"));
    Find<QPushButton>(*train, "bClose")->click();
    QTRY_VERIFY(!list.BatchRunning());
}

QTEST_MAIN(ForecastWindowsTest)
#include "ForecastWindowsTest.moc"
