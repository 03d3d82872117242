// The evaluation windows against the K-line service in-process on loopback, serving the bundled bars and
// shortened copies of them, with a small engine in parameter set 1 so that an evaluation takes a moment,
// and korvane-cloud for the uploads.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <fstream>

#include "common/Number.h"
#include "forecast/Evaluation.h"
#include "marketdata/DailySeries.h"
#include "services/kline/BarImport.h"
#include "services/kline/KlineServer.h"
#include "services/kline/KlineStore.h"
#include "storage/Columns.h"
#include "storage/Settings.h"
#include "support/CannedHttpServer.h"
#include "support/LocalCloud.h"
#include "support/ServerThread.h"
#include "support/WindowTestSupport.h"
#include "support/WorkbookReader.h"
#include "tasks/AlgorithmParams.h"
#include "tasks/EvaluationEntries.h"
#include "tasks/PendingUploads.h"
#include "ui/BarChart.h"
#include "ui/Grid.h"
#include "ui/GridExport.h"
#include "ui/LineChart.h"
#include "windows/evaluation/TfStockTest.h"
#include "windows/evaluation/TfStockTestADD.h"
#include "windows/evaluation/TfTest.h"

using namespace korvane;
using korvane::testing::AppHome;

namespace {

using korvane::testing::AskedTexts;
using korvane::testing::Find;
using korvane::testing::Shown;
using korvane::testing::TextCut;

namespace col = storage::col;

// The bundled bars of sh000001.
const marketdata::DailySeries& Bars() {
    // A function-local static: the CSV is read once, on the first call, and every test and Market
    // share it.
    static const marketdata::DailySeries bars =
        marketdata::ReadDailyCsvFile(std::string(KORVANE_DATA_DIR) + "/kline/sh000001.csv");
    return bars;
}

// `days` trading days of sh000001's bars, for a stock whose history is that long: the last ones, or
// ones that end `endEarly` days before the last (a history that never reaches the last periods).
struct Cut {
    // The code under which the cut history is written and imported.
    const char* code;
    std::size_t days;
    // How many trading days before the last bar the cut ends; 0 ends it on the last bar.
    std::size_t endEarly = 0;
};
// Per the add test, 310 days is the least an entry may have and 309 falls one short. The last cut
// needs at least 430 bundled bars: 400 days ending 30 bars early.
constexpr Cut kCuts[] = {{"sh600000", 310}, {"sh600004", 309}, {"sh601390", 310},
                         {"sh601398", 400}, {"sh601399", 309}, {"sh000016", 400, 30}};

// korvane-kline on a free loopback port with the bundled bars and the shortened histories of kCuts.
class Market {
public:
    // First imports every bundled file in the data folder's kline directory. Then it writes each
    // cut as a CSV into m_input and imports it, also in Replace mode. The store and server are
    // opened only after all imports are written.
    Market() {
        for (const auto& file : std::filesystem::directory_iterator(std::string(KORVANE_DATA_DIR) + "/kline"))
            Import(file.path());
        const marketdata::DailySeries& bars = Bars();
        for (const Cut& cut : kCuts) {
            const std::filesystem::path file = m_input.Path() / (std::string(cut.code) + ".csv");
            std::ofstream out(file);
            out << "date,open,high,low,close,volume\n";
            // Rows end - days through end - 1 are written. For {sh000016, 400, 30} with N bars,
            // that is rows N - 430 through N - 31. The bars must hold at least days + endEarly
            // rows.
            const std::size_t end = bars.Size() - cut.endEarly;
            for (std::size_t i = end - cut.days; i < end; ++i)
                out << bars.dates[i] << ',' << bars.opens[i] << ',' << bars.highs[i] << ',' << bars.lows[i]
                    << ',' << bars.closes[i] << ',' << bars.volumes[i] << '\n';
            // Closing flushes the stream before ImportBarFile reads the file.
            out.close();
            Import(file);
        }
        m_store = std::make_unique<services::KlineStore>(m_folder.Path());
        m_server = std::make_unique<services::KlineServer>(*m_store);
        // Port 0 asks for any free port, and Bind returns the one taken. A value of 0 or below
        // means the bind failed, and the whole test object fails to build.
        m_port = m_server->Bind("127.0.0.1", 0);
        if (m_port <= 0) throw std::runtime_error("cannot bind the test K-line service");
        // ServerThread is given the loop to run, a running check and a stop action, all bound to
        // m_server.
        m_running = std::make_unique<korvane::testing::ServerThread>([this] { return m_server->Run(); },
                                                                     [this] { return m_server->IsRunning(); },
                                                                     [this] { m_server->Stop(); });
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    // Any import whose result reports nothing written throws, so a broken data file stops the
    // tests before any window opens.
    void Import(const std::filesystem::path& file) {
        if (!services::ImportBarFile(m_folder.Path(), file, services::ImportMode::Replace).Written())
            throw std::runtime_error("cannot import " + file.string());
    }

    // Holds the imported K-line store that the service reads.
    korvane::testing::TempFolder m_folder;
    // Holds only the generated cut CSVs.
    korvane::testing::TempFolder m_input;
    // Members are destroyed in reverse order of declaration, so m_running goes first, then
    // m_server, then m_store, and each outlives what uses it.
    std::unique_ptr<services::KlineStore> m_store;
    std::unique_ptr<services::KlineServer> m_server;
    std::unique_ptr<korvane::testing::ServerThread> m_running;
    int m_port = 0;
};

// The type, code and name, in the order AddEvaluationEntry takes them.
struct Stock {
    const char* type;
    const char* code;
    const char* name;
};
const Stock kSh{"上证指数", "sh000001", "上证指数"};
const Stock kSz{"深证A股", "sz000001", "平安银行"};
const Stock kSzIndex{"深证指数", "sz399001", "深证成指"};
const Stock kHs300{"上证指数", "sh000300", "沪深300"};
// Its bars end 30 trading days before sh000001's: the ninth and tenth periods are never in its history.
const Stock kSse50{"上证指数", "sh000016", "上证50"};

// The engine of an evaluation: small and quick, or slow enough to be caught in a given period.
struct Engine {
    // These become GpParams::popSize and generations in the Evaluation parameter set. A large
    // generations value keeps a period running long enough for a test to catch it.
    int popSize = 10;
    int generations = 8;
};
constexpr Engine kQuick{10, 8};

// A data folder whose settings name the test K-line service and whose parameter set 1 is `engine`.
struct Desk {
    AppHome home;
    // The default service base is loopback port 9, where, per the upload-failure test, no cloud
    // service listens. Without an account, nothing is signed in.
    explicit Desk(const Market& market, Engine engine = kQuick,
                  const std::string& serviceBase = "http://127.0.0.1:9",
                  const tasks::CloudAccount* account = nullptr)
        : home(serviceBase, account) {
        // Overrides the home's K-line setting so downloads go to this test's Market.
        storage::Settings::Update(home.folder.Path(), [&](storage::Settings& s) {
            s.Set(storage::setting::KlineBase, market.Base());
        });
        storage::TableView row = Db().OpenTable(storage::tbl::AlgorithmSet);
        // The algorithm table holds one row: it is appended when the table is empty and edited
        // otherwise, before the Evaluation parameter set is written and posted.
        row.RecordCount() == 0 ? row.Append() : row.Edit();
        gp::GpParams params;
        params.popSize = engine.popSize;
        params.generations = engine.generations;
        tasks::WriteParamSet(row, tasks::ParamSet::Evaluation, params);
        row.Post();
    }
    const storage::Database& Db() { return *home.Shell().Database(); }
    // Points the K-line setting at loopback port 9. The add test then expects the cannot-connect
    // status message for the next download.
    void KlineDown() {
        storage::Settings::Update(home.folder.Path(), [](storage::Settings& s) {
            s.Set(storage::setting::KlineBase, "http://127.0.0.1:9");
        });
    }
    // An entry for `stock` with the periods of sh000001's bars (the bundled series share its days).
    void AddEntry(const Stock& stock, const char* forecastType) {
        const auto periods = forecast::EvaluationPeriods(Bars().dates);
        storage::TableView view = Db().OpenTable(storage::tbl::StockSelection);
        // qFatal ends the whole run, not just the current test, when the entry is not added.
        if (tasks::AddEvaluationEntry(view, {stock.type, stock.code, stock.name}, forecastType, *periods) !=
            tasks::AddResult::Added)
            qFatal("entry not added");
    }
    // What an earlier evaluation left in an entry.
    void SetEvaluated(const Stock& stock, const char* forecastType, const char* grade,
                      const char* accuracy6) {
        // Only the status, grade, period 6's accuracy and a fixed average of 61 are written. The
        // stop test checks that the 55 in period 6 and the 61 outlive a stopped run.
        storage::TableView row = Entry(stock.code, forecastType, storage::ViewAccess::ReadWrite);
        row.Edit();
        row.SetText(col::TestStatus, "已评测");
        row.SetText(col::TestResult, grade);
        row.SetText(col::AccuracyAvg, "61");
        row.SetText(col::Accuracy(6), accuracy6);
        row.Post();
    }
    // Looks the entry up by its key of code and price type. A missing entry ends the run through
    // qFatal instead of failing later on an empty row.
    storage::TableView Entry(const std::string& code, const std::string& forecastType,
                             storage::ViewAccess access = storage::ViewAccess::ReadOnly) {
        storage::TableView row =
            Db().OpenRowByKey(storage::tbl::StockSelection, {code, forecastType}, access);
        if (row.Eof()) qFatal("no entry %s %s", code.c_str(), forecastType.c_str());
        return row;
    }
    // Counts every row in the table, whatever filter the list window shows.
    std::size_t Entries() {
        return Db().OpenTable(storage::tbl::StockSelection, storage::ViewAccess::ReadOnly).RecordCount();
    }
    std::size_t LogRows() {
        return Db().OpenTable(storage::tbl::SysLogTest, storage::ViewAccess::ReadOnly).RecordCount();
    }
};

// Checks a fully evaluated entry: ten accuracies of a 20-day period (multiples of 5), their summary
// and grade, the status.
void CheckEvaluated(const storage::TableView& row) {
    // Rebuilds the summary from the ten stored accuracies with forecast::Summarize, then compares
    // each stored summary column and the grade with it. A failed QVERIFY or QCOMPARE returns from
    // this helper only; QTest still records the failure.
    std::array<double, forecast::kPeriodCount> accuracies{};
    for (int n = 1; n <= forecast::kPeriodCount; ++n) {
        const std::optional<double> accuracy = row.GetNumber(col::Accuracy(n));
        QVERIFY2(accuracy.has_value(), qPrintable(QString::number(n)));
        // For example, 65 passes and 62.5 fails.
        QCOMPARE(std::fmod(*accuracy, 5.0), 0.0);
        accuracies[static_cast<std::size_t>(n - 1)] = *accuracy;
    }
    const forecast::EvaluationSummary summary = forecast::Summarize(accuracies);
    QCOMPARE(row.GetNumber(col::AccuracyAbove60), std::optional<double>(summary.above60));
    QCOMPARE(row.GetNumber(col::AccuracyAvg), std::optional<double>(summary.average));
    QCOMPARE(row.GetNumber(col::AccuracyMin), std::optional<double>(summary.minimum));
    QCOMPARE(row.GetNumber(col::AccuracyMax), std::optional<double>(summary.maximum));
    QCOMPARE(row.GetText(col::TestResult), summary.grade);
    QCOMPARE(row.GetText(col::TestStatus), std::string("已评测"));
}

// Expected in the prompt list as "question: " followed by this text.
const QString kStopQuestion = "您确认要终止股票评测吗?";
// Expected as "notice: " followed by this text, once for each evaluation whose upload failed.
const QString kCloudFailed = "连接服务器失败,请您检查网络是否正常!";

}  // namespace

class EvaluationWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void singleAddsFixTheTenPeriodsOfThe310LastDays();
    void aBatchAddAddsWhatIsMissingWithoutAWord();
    void anAddedStockStaysCurrentInItsPlaceInTheList();
    void closingTheAddWindowStopsTheDownload_data();
    void closingTheAddWindowStopsTheDownload();
    void theListColoursGradesDeletesOnYesAndExportsNothingYet();
    void theListTheAddAndTheEvaluationWindowFitA1366x768Screen();
    void anEvaluationStoresTenAccuraciesTheGradeTheLogAndUploads();
    void aStopDuringTheFifthPeriodStoresItsAccuracyAndNothingAfter();
    void closingAnEvaluationAsksTheStopQuestion_data();
    void closingAnEvaluationAsksTheStopQuestion();
    void aBatchUnderNotEvaluatedEndsOnAnEmptyView();
    void aBatchStoppedDuringItsThirdRowLeavesTheRestUntouched();
    void aBatchGivesUpOnAnEntryWhoseHistoryNeverReachesItsPeriods();
    void aSingleEvaluationTriesSuchAPeriodUntilStopped();
    void aFailedUploadStillCommitsTheGrade_data();
    void aFailedUploadStillCommitsTheGrade();

private:
    // Built with the test object, so a single K-line service on one port serves every test.
    Market m_market;
};

void EvaluationWindowsTest::singleAddsFixTheTenPeriodsOfThe310LastDays() {
    Desk desk(m_market);
    windows::TfStockTest list(desk.home.Shell());
    QVERIFY(Shown(list));
    windows::TfStockTestADD add(desk.home.Shell(), list.StockSelection(), &list);
    QObject::connect(&add, &windows::TfStockTestADD::EntriesAdded, &list, &windows::TfStockTest::UpdateCount);
    add.show();
    // The add window loads its stock list in the background. Its title and filter are only
    // meaningful once that is done.
    QTRY_VERIFY_WITH_TIMEOUT(!add.ListLoading(), 10000);
    // The title shows the number of StockInfo rows before any filter is set.
    const std::size_t listed =
        desk.Db().OpenTable(storage::tbl::StockInfo, storage::ViewAccess::ReadOnly).RecordCount();
    QCOMPARE(Find<QGroupBox>(add, "gb1")->title(),
             QString("请您选择需要评测的股票代码   -- 记录数：[%1]").arg(listed));
    auto* code = Find<QComboBox>(add, "cStockCode");
    auto* type = Find<QComboBox>(add, "cForecastType");
    auto* status = Find<QLabel>(add, "lStatus");
    QSignalSpy ended(&add, &windows::TfStockTestADD::AddEnded);
    // Adds the one stock the code filter leaves, as a double click on it does.
    const auto addOne = [&](const char* stock, const char* forecastType) {
        code->setEditText(stock);
        type->setCurrentText(forecastType);
        Find<ui::Grid>(add, "dgStockInfo")->setFocus();  // the messages move it to the code box
        const int before = static_cast<int>(ended.count());
        add.bAddClick();
        return ended.wait(20000) || ended.count() > before;
    };

    // Exactly 310 days: the ten periods tile the last 200, oldest first. A second click while the
    // dates download is refused.
    code->setEditText("sh600000");
    // The code filter narrows the list to this one stock.
    QCOMPARE(Find<QGroupBox>(add, "gb1")->title(), QString("请您选择需要评测的股票代码   -- 记录数：[1]"));
    // The first click starts the date download: the window is adding, Add is disabled, and the
    // status names the stock.
    add.bAddClick();
    QVERIFY(add.Adding());
    QVERIFY(!Find<QPushButton>(add, "bAdd")->isEnabled());
    QVERIFY(status->text().startsWith("正在下载 sh600000（浦发银行）"));
    // This second click happens during the download. It must not start a second add, so AddEnded
    // fires exactly once.
    add.bAddClick();
    QVERIFY(ended.wait(20000));
    QCOMPARE(ended.count(), 1);
    QCOMPARE(AskedTexts(desk.home.prompts), std::vector<QString>{});
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[1]"));
    {
        const std::vector<std::string>& dates = Bars().dates;
        const std::size_t n = dates.size();
        // D(k) is the k-th date from the end, so D(1) is the last bar. Period n spans D(220 - 20n)
        // to D(201 - 20n): period 1 is D(200)--D(181), and period 10 is D(20)--D(1).
        const auto D = [&](std::size_t k) { return dates[n - k]; };
        storage::TableView row = desk.Entry("sh600000", "最高价");
        QCOMPARE(row.GetText(col::Period(1)), D(200) + "--" + D(181));
        QCOMPARE(row.GetText(col::Period(10)), D(20) + "--" + D(1));
        QCOMPARE(row.GetText(col::StockType), std::string("上证A股"));
        QCOMPARE(row.GetText(col::StockName), std::string("浦发银行"));
        QCOMPARE(row.GetText(col::TestStatus), std::string("未评测"));
        // A new entry's pool field is a single space.
        QCOMPARE(row.GetText(col::IsPool), std::string(" "));
        QVERIFY(row.GetText(col::TestResult).empty());
        QVERIFY(!row.GetNumber(col::Accuracy(1)).has_value());
    }

    // The same stock and price type again: refused; the other price type: a second row.
    QVERIFY(addOne("sh600000", "最高价"));
    QCOMPARE(
        AskedTexts(desk.home.prompts),
        std::vector<QString>{
            "notice: "
            "该股票代码在评测记录中已经存在!请您重新选择股票代码或将该股票代码的评测记录删除后重新增加!"});
    // The editable combo's focus may sit in its own line edit, so a child of the box also counts.
    QVERIFY(add.focusWidget() == code || code->isAncestorOf(add.focusWidget()));
    QVERIFY(addOne("sh600000", "最低价"));
    QCOMPARE(desk.Entries(), std::size_t{2});
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[2]"));

    // 309 days: the history message; the K-line service down: the same message, the reason below.
    desk.home.prompts.asked.clear();
    QVERIFY(addOne("sh600004", "最高价"));
    // A stock one day short is refused; the status gives the day count and the minimum of 310.
    QCOMPARE(status->text(), QString("sh600004（白云机场）只有 309 个交易日，至少需要 310 个。"));
    QVERIFY(add.focusWidget() == code || code->isAncestorOf(add.focusWidget()));
    desk.KlineDown();
    // With the service down, the download fails. The notice is the same as for a short history,
    // and the status carries the connection reason.
    QVERIFY(addOne("sh600000", "最低价"));
    QVERIFY2(status->text().startsWith("未能下载 sh600000（浦发银行） 的交易日：无法连接 K 线服务 "
                                       "http://127.0.0.1:9，请确认服务已启动（"),
             qPrintable(status->text()));
    QVERIFY2(status->text().endsWith("）。"), qPrintable(status->text()));
    const QString shortHistory = "notice: 该股票历史数据不够,无法进行模型训练!请您重新选择股票代码!";
    // One notice for sh600004's 309 days and one for the failed download. Neither added a row.
    QCOMPARE(AskedTexts(desk.home.prompts), (std::vector<QString>{shortHistory, shortHistory}));
    QCOMPARE(desk.Entries(), std::size_t{2});
}

// Three stocks in view: one already evaluated with this price type, one with too short a history.
void EvaluationWindowsTest::aBatchAddAddsWhatIsMissingWithoutAWord() {
    Desk desk(m_market);
    // The filter sh60139 matches sh601390 (310 days), sh601398 (already entered with this price
    // type) and sh601399 (309 days). That gives the counts 1 added, 1 existing, 1 short, 0 failed.
    desk.AddEntry({"上证A股", "sh601398", "工商银行"}, "最高价");
    windows::TfStockTest list(desk.home.Shell());
    QVERIFY(Shown(list));
    windows::TfStockTestADD add(desk.home.Shell(), list.StockSelection(), &list);
    QObject::connect(&add, &windows::TfStockTestADD::EntriesAdded, &list, &windows::TfStockTest::UpdateCount);
    add.show();
    QTRY_VERIFY_WITH_TIMEOUT(!add.ListLoading(), 10000);
    Find<QComboBox>(add, "cStockCode")->setEditText("sh60139");
    QCOMPARE(Find<QGroupBox>(add, "gb1")->title(), QString("请您选择需要评测的股票代码   -- 记录数：[3]"));
    QSignalSpy ended(&add, &windows::TfStockTestADD::AddEnded);
    // Answers Yes to the batch confirmation.
    desk.home.prompts.answers = {true};
    add.bPatchClick();
    // The status already shows the first of the three rows right after the click, before any event
    // loop runs.
    QVERIFY(Find<QLabel>(add, "lStatus")->text().startsWith("批量增加：第 1 / 3 条"));
    QVERIFY(ended.wait(30000));
    QCOMPARE(AskedTexts(desk.home.prompts),
             std::vector<QString>{"question: 您确认要批量增加上述所有股票代码吗?"});
    QCOMPARE(Find<QLabel>(add, "lStatus")->text(),
             QString("批量增加结束：增加 1 条，已存在 1 条，历史数据不足 1 条，下载失败 0 条。"));
    QCOMPARE(korvane::testing::ScreenMisfit(add), QString());
    // The status label eventually shows its text without cutting any of it.
    QTRY_COMPARE(TextCut(*Find<QLabel>(add, "lStatus")), QString());
    // The entry made before the window opened plus sh601390.
    QCOMPARE(desk.Entries(), std::size_t{2});
    QCOMPARE(desk.Entry("sh601390", "最高价").GetText(col::StockName), std::string("中国中铁"));
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[2]"));
    // The cursor stays where it was: a single add takes the row the user chose.
    QVERIFY(!add.Adding());
    QCOMPARE(Find<QPushButton>(add, "bAdd")->isEnabled(), true);
}

void EvaluationWindowsTest::anAddedStockStaysCurrentInItsPlaceInTheList() {
    Desk desk(m_market);
    desk.AddEntry({"上证A股", "sh600000", "浦发银行"}, "最高价");
    desk.AddEntry({"上证A股", "sh601398", "工商银行"}, "最高价");
    windows::TfStockTest list(desk.home.Shell());
    QVERIFY(Shown(list));
    // In the list's first order (type, code, price type, status) the new entry goes between the two.
    storage::TableView& entries = list.StockSelection();
    auto* grid = Find<ui::Grid>(list, "dbStockSelection");
    // Checks that the list's table, the grid's current index and its single selected row all point
    // at row 1 with sh601390. This holds both while the add window is open and after it closes.
    const auto newRowIsCurrent = [&] {
        QCOMPARE(entries.RecordCount(), std::size_t{3});
        QCOMPARE(entries.Position(), std::size_t{1});
        QCOMPARE(entries.GetText(col::StockCode), std::string("sh601390"));
        QCOMPARE(grid->currentIndex().row(), 1);
        const QModelIndexList selected = grid->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.front().row(), 1);
    };
    // sAddClick opens the add window modally; the driver runs this on it, and driven must be true
    // once sAddClick returns.
    korvane::testing::ModalDriver<windows::TfStockTestADD> driver([&](windows::TfStockTestADD& add) {
        QTRY_VERIFY_WITH_TIMEOUT(!add.ListLoading(), 10000);
        Find<QComboBox>(add, "cStockCode")->setEditText("sh601390");
        QSignalSpy ended(&add, &windows::TfStockTestADD::AddEnded);
        add.bAddClick();
        QVERIFY(ended.wait(20000));
        // sh601390 sorts between sh600000 and sh601398, so it lands at row 1.
        QCOMPARE(Find<QLabel>(add, "lStatus")->text(), QString("已增加 sh601390（中国中铁），最高价。"));
        QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[3]"));
        newRowIsCurrent();
    });
    list.sAddClick();
    QVERIFY(driver.driven);
    // Closing the add window leaves the new entry where it went, current.
    newRowIsCurrent();
    QVERIFY(desk.home.prompts.asked.empty());
}

void EvaluationWindowsTest::closingTheAddWindowStopsTheDownload_data() {
    QTest::addColumn<bool>("batch");
    // The batch row answers Yes to start, No to the first stop question and Yes to the second. The
    // single row is asked nothing.
    QTest::newRow("batch: Esc asks, No goes on, Yes stops it and closes") << true;
    QTest::newRow("single: nothing would be lost, Esc closes at once") << false;
}

// A K-line service that answers nothing: the download waits until the window stops it.
void EvaluationWindowsTest::closingTheAddWindowStopsTheDownload() {
    QFETCH(bool, batch);
    korvane::testing::CannedHttpServer kline;
    // Stall with an empty body: the first download never ends by itself.
    kline.Answer(200, "", korvane::testing::CannedHttpServer::Mode::Stall);
    Desk desk(m_market);
    // Replaces the Market address that Desk wrote, so this window downloads from the stalling
    // server.
    storage::Settings::Update(desk.home.folder.Path(), [&](storage::Settings& s) {
        s.Set(storage::setting::KlineBase, kline.Base());
    });
    windows::TfStockTest list(desk.home.Shell());
    QVERIFY(Shown(list));
    // With WA_DeleteOnClose, the window is deleted once closed, and QPointer then reads null. The
    // test waits on exactly that.
    QPointer<windows::TfStockTestADD> add =
        new windows::TfStockTestADD(desk.home.Shell(), list.StockSelection(), &list);
    add->setAttribute(Qt::WA_DeleteOnClose);
    add->show();
    QTRY_VERIFY_WITH_TIMEOUT(!add->ListLoading(), 10000);
    Find<QComboBox>(*add, "cStockCode")->setEditText("sh60139");
    std::vector<QString> asked;
    if (batch) {
        // Yes confirms the batch, and No answers the first stop question raised by the Esc below.
        desk.home.prompts.answers = {true, false};
        add->bPatchClick();
        QTRY_COMPARE_WITH_TIMEOUT(kline.Requests(), 1, 10000);
        QTest::keyClick(add.data(), Qt::Key_Escape);
        // After the No, the window is still open and still adding.
        QVERIFY(add && add->isVisible() && add->Adding());
        desk.home.prompts.answers = {true};
        // The batch question, then the stop question twice: once answered No, once Yes.
        asked = {"question: 您确认要批量增加上述所有股票代码吗?", "question: 您确认要终止批量增加吗?",
                 "question: 您确认要终止批量增加吗?"};
    } else {
        // A single add asks no question on Esc, so `asked` stays empty.
        add->bAddClick();
        QTRY_COMPARE_WITH_TIMEOUT(kline.Requests(), 1, 10000);
    }
    QTest::keyClick(add.data(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!add, 10000);
    // Still one request: the stopped download was not retried, and the batch did not move on to
    // its next stock.
    QCOMPARE(kline.Requests(), 1);
    QCOMPARE(AskedTexts(desk.home.prompts), asked);
    QCOMPARE(desk.Entries(), std::size_t{0});
}

void EvaluationWindowsTest::theListColoursGradesDeletesOnYesAndExportsNothingYet() {
    Desk desk(m_market);
    desk.AddEntry(kSh, "最高价");
    desk.AddEntry(kSz, "最高价");
    // sz000001 gets a grade and sh000001 none, so the grade column's background differs between
    // the rows.
    desk.SetEvaluated(kSz, "最高价", "风险股", "55");
    windows::TfStockTest list(desk.home.Shell());
    QVERIFY(Shown(list));
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[2]"));
    QAbstractItemModel* model = Find<ui::Grid>(list, "dbStockSelection")->model();
    // 34 columns: the grade at 5, the tenth period at 29, and the unfinished periods, the rule's
    // accuracy, the lead over the rule and the compared rule at 30 to 33.
    QCOMPARE(model->columnCount(), 34);
    QCOMPARE(model->headerData(5, Qt::Horizontal).toString(), QString("评测结果"));
    QCOMPARE(model->headerData(29, Qt::Horizontal).toString(), QString("预测期间10"));
    QCOMPARE(model->headerData(30, Qt::Horizontal).toString(), QString("未完成评测的期间"));
    QCOMPARE(model->headerData(31, Qt::Horizontal).toString(), QString("规则准确率(%)"));
    QCOMPARE(model->headerData(32, Qt::Horizontal).toString(), QString("领先规则(点)"));
    QCOMPARE(model->headerData(33, Qt::Horizontal).toString(), QString("对比规则"));
    // Neither entry has a run or a rule's record: nothing to compare.
    QCOMPARE(model->data(model->index(1, 33)).toString(), QString());
    QCOMPARE(Find<QComboBox>(list, "cSort")->itemText(5), QString("按领先规则"));
    // Sorted by type: 上证指数 before 深证A股.
    QCOMPARE(model->data(model->index(0, 1)).toString(), QString("sh000001"));
    QCOMPARE(model->data(model->index(0, 5), Qt::BackgroundRole).value<QColor>(), QColor(63, 64, 73));
    QCOMPARE(model->data(model->index(1, 5), Qt::BackgroundRole).value<QColor>(), QColor(128, 128, 0));

    // The status filter leaves only sz000001, the one entry marked evaluated.
    Find<QComboBox>(list, "cTestStatus")->setEditText("已评测");
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[1]"));
    // The first delete is answered No and keeps both rows. The second is answered Yes and removes
    // the filtered row.
    desk.home.prompts.answers = {false, true};
    list.sDeleteClick();
    QCOMPARE(desk.Entries(), std::size_t{2});
    list.sDeleteClick();
    QCOMPARE(desk.Entries(), std::size_t{1});
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[0]"));
    // An empty view: nothing to delete or evaluate.
    list.sDeleteClick();
    list.sForecastClick();
    list.sPatchForecastClick();
    QVERIFY(!list.BatchRunning());
    QVERIFY(!list.EvalRunning());
    // An empty list still exports: the caption row only, and the spreadsheet program shows it.
    QSignalSpy ended(Find<ui::GridExport>(list, "GridExport"), &ui::GridExport::Ended);
    list.sExportClick();
    QVERIFY(ended.wait(10000));
    const std::string file = ended.at(0).at(0).toString().toStdString();
    const std::string read = korvane::testing::ReadWorkbook(file);
    // rfind at position 0 is a starts-with test. A1:AH1 is one row of 34 columns, since A to Z
    // make 26 and AA to AH add 8.
    QVERIFY2(read.rfind("sheets: dbStockSelection\ntitle: 股票评测\nrange: A1:AH1 1 34\n", 0) == 0,
             read.c_str());
    // The home records one opened file: the exported workbook handed to the spreadsheet program.
    QCOMPARE(desk.home.opened.size(), std::size_t{1});
    // Removes the export's folder so no file is left behind.
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
    QCOMPARE(AskedTexts(desk.home.prompts),
             (std::vector<QString>{"question: 您确认要删除该股票评测记录吗?",
                                   "question: 您确认要删除该股票评测记录吗?"}));
    // The entry that survived the delete was never evaluated.
    QCOMPARE(desk.Entry("sh000001", "最高价").GetText(col::TestStatus), std::string("未评测"));
    // 增加股票 opens the add window modally.
    korvane::testing::ModalCloser closer;
    list.sAddClick();
    QCOMPARE(closer.name, QString("TfStockTestADD"));
    QCOMPARE(closer.caption, QString("增加评测股票"));
}

void EvaluationWindowsTest::theListTheAddAndTheEvaluationWindowFitA1366x768Screen() {
    // A million generations: the run only ends when it is stopped.
    Desk desk(m_market, {20, 1000000});
    desk.AddEntry(kSh, "最高价");
    windows::TfStockTest list(desk.home.Shell());
    QVERIFY(Shown(list));
    windows::TfStockTestADD add(desk.home.Shell(), list.StockSelection(), &list);
    add.show();
    windows::TfTest test(desk.home.Shell(), list.StockSelection(), &list);
    test.show();
    // While it trains, with its figures and a long status text.
    QTRY_VERIFY_WITH_TIMEOUT(Find<QLineEdit>(test, "tGene")->text().toInt() >= 10, 30000);
    QCOMPARE(Find<QLineEdit>(test, "t5")->text().toStdString(),
             desk.Entry("sh000001", "最高价").GetText(col::Period(1)));
    // No period has ended yet: nothing to estimate the time left from.
    const QString clock = Find<QLabel>(test, "lPeriodTime")->text();
    QVERIFY2(clock.startsWith("期间 1 / 10，已用时 ") && !clock.contains("预计剩余"), qPrintable(clock));
    // 400 copies of one CJK character, a status far longer than the window. It must not push the
    // window past the screen.
    Find<QLabel>(test, "lStatus")->setText(QString(400, QChar(0x8BAD)));
    // Lets the layouts take in the long text before they are measured.
    QApplication::processEvents();
    for (QWidget* window : std::initializer_list<QWidget*>{&list, &add, &test}) {
        const QString misfit = korvane::testing::ScreenMisfit(*window);
        QVERIFY2(misfit.isEmpty(), qPrintable(misfit));
    }
    // The Yes answers the stop question that reject raises while the run goes on.
    desk.home.prompts.answers = {true};
    test.reject();
    QTRY_VERIFY_WITH_TIMEOUT(!test.isVisible(), 30000);
}

void EvaluationWindowsTest::anEvaluationStoresTenAccuraciesTheGradeTheLogAndUploads() {
    korvane::testing::LocalCloud cloud;
    // A local cloud account is passed to Desk, so the evaluation can upload and the log row can
    // carry its id.
    const tasks::CloudAccount account =
        cloud.AddAccount("alice", "alice-password", "0123456789abcdef0123456789abcdef");
    Desk desk(m_market, kQuick, cloud.Base(), &account);
    desk.AddEntry(kSh, "最低价");
    windows::TfStockTest list(desk.home.Shell());
    QVERIFY(Shown(list));
    QSignalSpy ended(&list, &windows::TfStockTest::RunEnded);
    QVERIFY(!list.EvalRunning());
    list.sForecastClick();
    // sForecastClick starts at once: the list counts a run, and its TfTest child already exists.
    QVERIFY(list.EvalRunning());
    QPointer<windows::TfTest> window = list.findChild<windows::TfTest*>();
    QVERIFY(window);
    QVERIFY(ended.wait(120000));
    // Stored, logged, uploaded: the window closed itself.
    QVERIFY(!window);
    QVERIFY(!list.EvalRunning());
    QCOMPARE(AskedTexts(desk.home.prompts), std::vector<QString>{});
    CheckEvaluated(desk.Entry("sh000001", "最低价"));
    QCOMPARE(QString::fromStdString(list.StockSelection().GetText(col::TestStatus)), QString("已评测"));
    storage::TableView log = desk.Db().OpenTable(storage::tbl::SysLogTest, storage::ViewAccess::ReadOnly);
    QCOMPARE(log.RecordCount(), std::size_t{1});
    // The log row is stamped with the signed-in account's id.
    QCOMPARE(log.GetText(col::KorvaneID), account.korvaneId);
    QCOMPARE(log.GetText(col::StockCode), std::string("sh000001"));
    QCOMPARE(log.GetText(col::ForecastType), std::string("最低价"));
    QCOMPARE(log.GetText(col::TestResult), desk.Entry("sh000001", "最低价").GetText(col::TestResult));
    // Nothing is queued for a later upload, and the cloud counted one test upload.
    QVERIFY(tasks::ReadPendingUploads(desk.Db()).empty());
    QCOMPARE(cloud.Counts().testUploads, std::int64_t{1});
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[1]"));
    // A run that finished leaves no period to mark.
    QAbstractItemModel* model = Find<ui::Grid>(list, "dbStockSelection")->model();
    QCOMPARE(model->data(model->index(0, 30)).toString(), QString());
    // One run record, marked finished.
    storage::TableView runs = desk.Db().OpenTable(storage::tbl::EvaluationRun, storage::ViewAccess::ReadOnly);
    QCOMPARE(runs.RecordCount(), std::size_t{1});
    QCOMPARE(runs.GetText(col::Finished), std::string("1"));
}

// Periods long enough to stop one: the window is caught in the fifth period's engine run.
void EvaluationWindowsTest::aStopDuringTheFifthPeriodStoresItsAccuracyAndNothingAfter() {
    // Four long periods before the one stopped: under a sanitizer that slows the engine tenfold this
    // case alone would take a minute. The run's stop is checked there by the evaluation task's tests.
    if (qEnvironmentVariableIsSet("KORVANE_SANITIZED_RUN"))
        QSKIP("the four long periods before the stop are left to the unsanitized run");
    // A population of 30, which is also the bar count checked below, and 2000 generations, so each
    // period lasts long enough to catch the fifth.
    Desk desk(m_market, {30, 2000});
    desk.AddEntry(kSh, "最高价");
    // Earlier results (grade, period 6's 55, average 61) are written before the run. After the
    // stop they must still be there.
    desk.SetEvaluated(kSh, "最高价", "一般股", "55");
    // The window's t5 field shows the current period's text, so this is how the wait below knows
    // the run has reached period 5.
    const std::string period5 = desk.Entry("sh000001", "最高价").GetText(col::Period(5));
    windows::TfStockTest list(desk.home.Shell());
    QVERIFY(Shown(list));
    QSignalSpy ended(&list, &windows::TfStockTest::RunEnded);
    list.sForecastClick();
    QPointer<windows::TfTest> window = list.findChild<windows::TfTest*>();
    QVERIFY(window);
    auto* gene = Find<QLineEdit>(*window, "tGene");
    auto* accuracy = Find<QLineEdit>(*window, "tForecastAccuracy");
    // Waits up to 240 s until the fifth period has started training and shown an accuracy.
    QTRY_VERIFY_WITH_TIMEOUT(Find<QLineEdit>(*window, "t5")->text().toStdString() == period5 &&
                                 gene->text().toInt() > 0 && !accuracy->text().isEmpty(),
                             240000);
    // The periods measured so far are in the row already.
    for (int n = 1; n <= 4; ++n)
        QVERIFY2(desk.Entry("sh000001", "最高价").GetNumber(col::Accuracy(n)) != std::optional<double>(),
                 qPrintable(QString::number(n)));
    // Mid-run: both lines hold the 100 training days and the 20 test days, the bars the population.
    auto* chart = Find<ui::LineChart>(*window, "Chart1");
    QCOMPARE(chart->Line(0)->count(), 120);
    QCOMPARE(chart->Line(1)->count(), 120);
    QCOMPARE(chart->Line(0)->name(), QString("真实最高价"));
    QCOMPARE(Find<ui::BarChart>(*window, "Chart2")->BarCount(), 30);
    const QString tip = Find<QLabel>(*window, "lTip")->text();
    // The tip follows a threshold of 50 on the shown accuracy; for example, 55 gives the first
    // text.
    QCOMPARE(tip, QString(accuracy->text().toDouble() >= 50 ? "(可预测)" : "(不可预测)"));
    // Four periods have ended: the time left is estimated from them.
    auto* clock = Find<QLabel>(*window, "lPeriodTime");
    QVERIFY2(clock->text().startsWith("期间 5 / 10，已用时 ") && clock->text().contains("，预计剩余 "),
             qPrintable(clock->text()));
    auto* stopped = Find<QLabel>(*window, "lStopped");
    QVERIFY(!stopped->isVisible());

    // Spied before the click, so an end of the sequence during the stop is not missed.
    QSignalSpy sequence(window.data(), &windows::TfTest::SequenceEnded);
    desk.home.prompts.answers = {true};
    Find<QPushButton>(*window, "bStop")->click();
    QCOMPARE(AskedTexts(desk.home.prompts), std::vector<QString>{"question: " + kStopQuestion});
    // The status, the disabled stop button and the list's run flag all change during the click
    // itself, before any wait.
    QCOMPARE(Find<QLabel>(*window, "lStatus")->text(), QString("训练进度:已经终止。"));
    QVERIFY(!Find<QPushButton>(*window, "bStop")->isEnabled());
    QVERIFY(!list.EvalRunning());
    // The engine may take up to 60 s to return from the stopped period.
    QVERIFY(sequence.wait(60000));
    QCOMPARE(window->WorkOutcome(), ui::TaskDialog::Outcome::Stopped);
    QVERIFY(window->isVisible());  // a stopped evaluation waits to be closed
    // The stopped period's bar is full, as a finished one's: the mark beside it tells the difference.
    auto* bar = Find<QProgressBar>(*window, "ProgressBar1");
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(stopped->isVisible());
    QCOMPARE(stopped->text(), QString("已终止"));
    // The clock still names period 5 but no longer estimates the time left.
    QVERIFY2(clock->text().startsWith("期间 5 / 10，已用时 ") && !clock->text().contains("预计剩余"),
             qPrintable(clock->text()));

    storage::TableView row = desk.Entry("sh000001", "最高价");
    // Periods 1 to 5 now hold accuracies, period 5's measured when stopped. Period 6 keeps the
    // earlier 55, and periods 7 to 10 stay empty.
    for (int n = 1; n <= 5; ++n)
        QVERIFY2(row.GetNumber(col::Accuracy(n)).has_value(), qPrintable(QString::number(n)));
    QCOMPARE(row.GetNumber(col::Accuracy(6)), std::optional<double>(55));
    for (int n = 7; n <= 10; ++n) QVERIFY(!row.GetNumber(col::Accuracy(n)).has_value());
    // The grade, status and average written before are kept. Nothing is logged or queued for
    // upload.
    QCOMPARE(row.GetText(col::TestResult), std::string("一般股"));
    QCOMPARE(row.GetText(col::TestStatus), std::string("已评测"));
    QCOMPARE(row.GetNumber(col::AccuracyAvg), std::optional<double>(61));
    QCOMPARE(desk.LogRows(), std::size_t{0});
    QVERIFY(tasks::ReadPendingUploads(desk.Db()).empty());
    // The list says which periods are not the grade's: those of this run, which did not finish.
    QAbstractItemModel* model = Find<ui::Grid>(list, "dbStockSelection")->model();
    // Column 30 names the periods of the unfinished run as a range with an en dash.
    QCOMPARE(model->data(model->index(0, 30)).toString(), QString("1–5"));

    // Closing the stopped window ends the list's run and deletes the window.
    Find<QPushButton>(*window, "bClose")->click();
    QVERIFY(ended.wait(10000));
    QTRY_VERIFY(!window);
}

void EvaluationWindowsTest::closingAnEvaluationAsksTheStopQuestion_data() {
    QTest::addColumn<bool>("closeBox");  // the window frame's close box, else Esc
    QTest::newRow("Esc: No goes on and stores nothing; Yes stops, stores the period, closes") << false;
    QTest::newRow("close box: the same question and the same answers") << true;
}

void EvaluationWindowsTest::closingAnEvaluationAsksTheStopQuestion() {
    QFETCH(bool, closeBox);
    // The run never ends by itself; only the answers below decide.
    Desk desk(m_market, {20, 1000000});
    desk.AddEntry(kSh, "最高价");
    windows::TfStockTest list(desk.home.Shell());
    QVERIFY(Shown(list));
    list.sForecastClick();
    QPointer<windows::TfTest> window = list.findChild<windows::TfTest*>();
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(Find<QLineEdit>(*window, "tGene")->text().toInt() >= 10, 30000);
    const auto close = [&] {
        if (closeBox)
            window->close();  // what the window system's close box sends
        else
            QTest::keyClick(window.data(), Qt::Key_Escape);
    };
    // A No keeps the run going and stores nothing: period 1 has no accuracy yet.
    desk.home.prompts.answers = {false};
    close();
    QCOMPARE(AskedTexts(desk.home.prompts), std::vector<QString>{"question: " + kStopQuestion});
    QVERIFY(window->isVisible());
    QVERIFY(window->Runner().WorkRunning());
    QVERIFY(list.EvalRunning());
    QVERIFY(!desk.Entry("sh000001", "最高价").GetNumber(col::Accuracy(1)).has_value());

    // A Yes stops the run. The list then stops counting a run and the window goes away.
    desk.home.prompts.answers = {true};
    close();
    QTRY_VERIFY_WITH_TIMEOUT(!list.BatchRunning(), 30000);
    QVERIFY(!window);
    QVERIFY(!list.EvalRunning());
    storage::TableView row = desk.Entry("sh000001", "最高价");
    QVERIFY(row.GetNumber(col::Accuracy(1)).has_value());  // measured with the best model so far
    QVERIFY(!row.GetNumber(col::Accuracy(2)).has_value());
    // The run did not finish: the status stays unevaluated and nothing is logged.
    QCOMPARE(row.GetText(col::TestStatus), std::string("未评测"));
    QCOMPARE(desk.LogRows(), std::size_t{0});
}

// Each evaluated row leaves the view and the next takes its place; an evaluated row stays out of it.
void EvaluationWindowsTest::aBatchUnderNotEvaluatedEndsOnAnEmptyView() {
    korvane::testing::LocalCloud cloud;
    const tasks::CloudAccount account =
        cloud.AddAccount("alice", "alice-password", "0123456789abcdef0123456789abcdef");
    Desk desk(m_market, kQuick, cloud.Base(), &account);
    desk.AddEntry(kSh, "最高价");
    desk.AddEntry(kSh, "最低价");
    desk.AddEntry(kSz, "最高价");
    desk.AddEntry(kSzIndex, "最高价");
    // sz399001 is marked evaluated with a grade and no period-1 accuracy, so the unevaluated
    // filter keeps it out.
    desk.SetEvaluated(kSzIndex, "最高价", "优良股", "");
    windows::TfStockTest list(desk.home.Shell());
    QVERIFY(Shown(list));
    // The filter leaves the three unevaluated rows.
    Find<QComboBox>(list, "cTestStatus")->setEditText("未评测");
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[3]"));
    QSignalSpy ended(&list, &windows::TfStockTest::RunEnded);
    // Answers Yes to the batch confirmation.
    desk.home.prompts.answers = {true};
    list.sPatchForecastClick();
    QVERIFY(list.EvalRunning());
    QVERIFY(ended.wait(240000));
    QCOMPARE(AskedTexts(desk.home.prompts),
             std::vector<QString>{"question: 您确认要批量评测所有股票代码吗?"});
    // Each evaluated row left the filtered view, so the view ends empty.
    QCOMPARE(Find<QLabel>(list, "lRecNum")->text(), QString("记录数：[0]"));
    QCOMPARE(Find<QLabel>(list, "lBatch")->text(),
             QString("批量评测结束：完成 3 条，失败 0 条，跳过 0 条。"));
    QVERIFY(!list.EvalRunning());
    CheckEvaluated(desk.Entry("sh000001", "最高价"));
    CheckEvaluated(desk.Entry("sh000001", "最低价"));
    CheckEvaluated(desk.Entry("sz000001", "最高价"));
    storage::TableView untouched = desk.Entry("sz399001", "最高价");
    QCOMPARE(untouched.GetText(col::TestResult), std::string("优良股"));
    QVERIFY(!untouched.GetNumber(col::Accuracy(1)).has_value());
    // One log row and one upload for each of the three evaluated rows.
    QCOMPARE(desk.LogRows(), std::size_t{3});
    QCOMPARE(cloud.Counts().testUploads, std::int64_t{3});
}

// The third row's history cannot be had: its window says why and tries again until the stop, which
// ends the batch there.
void EvaluationWindowsTest::aBatchStoppedDuringItsThirdRowLeavesTheRestUntouched() {
    Desk desk(m_market);
    desk.AddEntry(kSh, "最低价");
    desk.AddEntry(kSh, "最高价");
    desk.AddEntry({"上证指数", "sh000002", "A股指数"}, "最高价");  // not served
    desk.AddEntry(kHs300, "最高价");
    desk.AddEntry(kSz, "最高价");
    windows::TfStockTest list(desk.home.Shell());
    QVERIFY(Shown(list));
    QSignalSpy ended(&list, &windows::TfStockTest::RunEnded);
    desk.home.prompts.answers = {true};
    list.sPatchForecastClick();
    QPointer<windows::TfTest> window;
    // The batch opens a new window for each row, so the pointer is looked up again on every poll.
    // This waits up to 120 s for the third row's window to report its second failed load.
    QTRY_VERIFY_WITH_TIMEOUT((window = list.findChild<windows::TfTest*>()) &&
                                 Find<QLineEdit>(*window, "t1")->text() == "sh000002" &&
                                 Find<QLabel>(*window, "lStatus")->text().contains("第2次装载失败"),
                             120000);
    QVERIFY2(Find<QLabel>(*window, "lStatus")->text().startsWith("训练进度:正在装载数据...（第2次装载失败："),
             qPrintable(Find<QLabel>(*window, "lStatus")->text()));
    // The batch label shows the third of five rows while that window retries.
    QCOMPARE(Find<QLabel>(list, "lBatch")->text(), QString("批量评测：第 3 / 5 条"));
    desk.home.prompts.answers = {true};
    // Yes confirms the stop, and the list stops counting a run during the click.
    Find<QPushButton>(*window, "bStop")->click();
    QVERIFY(!list.EvalRunning());
    // The close button shows once the stopped window has finished its stop.
    QTRY_VERIFY_WITH_TIMEOUT(Find<QPushButton>(*window, "bClose")->isVisible(), 30000);
    QCOMPARE(Find<QLabel>(*window, "lStatus")->text(), QString("训练进度:已经终止。"));
    Find<QPushButton>(*window, "bClose")->click();
    QVERIFY(ended.wait(30000));
    // Two rows done, one stopped, and the last two never reached.
    QCOMPARE(Find<QLabel>(list, "lBatch")->text(),
             QString("批量评测结束：完成 2 条，失败 0 条，跳过 0 条，终止 1 条，未处理 2 条。"));
    // Whole at the list's own size, which fits a 1366×768 screen.
    QCOMPARE(korvane::testing::ScreenMisfit(list), QString());
    QTRY_COMPARE(TextCut(*Find<QLabel>(list, "lBatch")), QString());
    CheckEvaluated(desk.Entry("sh000001", "最低价"));
    CheckEvaluated(desk.Entry("sh000001", "最高价"));
    for (const char* code : {"sh000002", "sh000300", "sz000001"}) {
        storage::TableView row = desk.Entry(code, "最高价");
        QCOMPARE(row.GetText(col::TestStatus), std::string("未评测"));
        QVERIFY2(!row.GetNumber(col::Accuracy(1)).has_value(), code);
    }
    // Log rows only for the two finished rows.
    QCOMPARE(desk.LogRows(), std::size_t{2});
}

// The middle entry's history ends before its ninth period: the batch tries that period as often as it
// allows, counts the entry failed (its first eight periods stored, its status as it was) and goes on.
void EvaluationWindowsTest::aBatchGivesUpOnAnEntryWhoseHistoryNeverReachesItsPeriods() {
    korvane::testing::LocalCloud cloud;
    const tasks::CloudAccount account =
        cloud.AddAccount("alice", "alice-password", "0123456789abcdef0123456789abcdef");
    Desk desk(m_market, kQuick, cloud.Base(), &account);
    // Three attempts with no pause between them, so giving up on the ninth period takes little
    // time.
    desk.home.Shell().SetBatchRetry({.maxAttempts = 3, .pause = std::chrono::milliseconds(0)});
    desk.AddEntry(kSh, "最高价");
    // Its history ends 30 bars before sh000001's, so its ninth and tenth periods are never
    // covered.
    desk.AddEntry(kSse50, "最高价");
    desk.AddEntry(kSz, "最高价");
    windows::TfStockTest list(desk.home.Shell());
    QVERIFY(Shown(list));
    QSignalSpy ended(&list, &windows::TfStockTest::RunEnded);
    desk.home.prompts.answers = {true};
    list.sPatchForecastClick();
    QVERIFY(ended.wait(240000));
    QCOMPARE(AskedTexts(desk.home.prompts),
             std::vector<QString>{"question: 您确认要批量评测所有股票代码吗?"});
    auto* summary = Find<QLabel>(list, "lBatch");
    // The short-history entry counts as failed, and the batch still finishes the third entry.
    QCOMPARE(summary->text(), QString("批量评测结束：完成 2 条，失败 1 条，跳过 0 条。"));
    QTRY_COMPARE(TextCut(*summary), QString());
    CheckEvaluated(desk.Entry("sh000001", "最高价"));
    CheckEvaluated(desk.Entry("sz000001", "最高价"));
    storage::TableView failed = desk.Entry("sh000016", "最高价");
    for (int n = 1; n <= forecast::kPeriodCount; ++n)
        QVERIFY2(failed.GetNumber(col::Accuracy(n)).has_value() == (n <= 8), qPrintable(QString::number(n)));
    QCOMPARE(failed.GetText(col::TestStatus), std::string("未评测"));
    // Its status and grade stay as before. Only the two finished entries were logged and uploaded.
    QCOMPARE(failed.GetText(col::TestResult), std::string());
    QCOMPARE(desk.LogRows(), std::size_t{2});
    QCOMPARE(cloud.Counts().testUploads, std::int64_t{2});
}

// Alone, the window tries the period past the batch's attempts, until the user stops it.
void EvaluationWindowsTest::aSingleEvaluationTriesSuchAPeriodUntilStopped() {
    Desk desk(m_market);
    // The batch limit is two attempts, yet the wait below expects a third failed load: a single
    // evaluation keeps trying past it.
    desk.home.Shell().SetBatchRetry({.maxAttempts = 2, .pause = std::chrono::milliseconds(0)});
    desk.AddEntry(kSse50, "最高价");
    const std::string period9 = desk.Entry("sh000016", "最高价").GetText(col::Period(9));
    windows::TfStockTest list(desk.home.Shell());
    QVERIFY(Shown(list));
    QSignalSpy ended(&list, &windows::TfStockTest::RunEnded);
    list.sForecastClick();
    QPointer<windows::TfTest> window = list.findChild<windows::TfTest*>();
    QVERIFY(window);
    auto* status = Find<QLabel>(*window, "lStatus");
    QTRY_VERIFY_WITH_TIMEOUT(status->text().contains("第3次装载失败"), 120000);
    // The status names the mismatch between the history and the period as the reason.
    QVERIFY2(status->text().contains("历史数据与评测期间不符"), qPrintable(status->text()));
    // t5 shows period 9, the first period past the history.
    QCOMPARE(Find<QLineEdit>(*window, "t5")->text().toStdString(), period9);
    auto* clock = Find<QLabel>(*window, "lPeriodTime");
    // Eight periods have ended, so the time left is estimated.
    QVERIFY2(clock->text().startsWith("期间 9 / 10，已用时 ") && clock->text().contains("，预计剩余 "),
             qPrintable(clock->text()));

    QSignalSpy sequence(window.data(), &windows::TfTest::SequenceEnded);
    desk.home.prompts.answers = {true};
    Find<QPushButton>(*window, "bStop")->click();
    // After the stop, the sequence ends with the Stopped outcome and the stop mark shows.
    QVERIFY(sequence.wait(30000));
    QCOMPARE(window->WorkOutcome(), ui::TaskDialog::Outcome::Stopped);
    QVERIFY(Find<QLabel>(*window, "lStopped")->isVisible());
    QVERIFY2(!clock->text().contains("预计剩余"), qPrintable(clock->text()));
    storage::TableView row = desk.Entry("sh000016", "最高价");
    // Periods 1 to 8 are stored, and the status stays unevaluated.
    for (int n = 1; n <= forecast::kPeriodCount; ++n)
        QVERIFY2(row.GetNumber(col::Accuracy(n)).has_value() == (n <= 8), qPrintable(QString::number(n)));
    QCOMPARE(row.GetText(col::TestStatus), std::string("未评测"));
    QCOMPARE(AskedTexts(desk.home.prompts), std::vector<QString>{"question: " + kStopQuestion});
    Find<QPushButton>(*window, "bClose")->click();
    QVERIFY(ended.wait(10000));
}

void EvaluationWindowsTest::aFailedUploadStillCommitsTheGrade_data() {
    QTest::addColumn<bool>("batch");
    QTest::newRow("batch: each window shows the message and closes, the batch goes on") << true;
    QTest::newRow("single: the window stays open with the message") << false;
}

void EvaluationWindowsTest::aFailedUploadStillCommitsTheGrade() {
    QFETCH(bool, batch);
    Desk desk(m_market);  // no cloud service listens at its address
    desk.AddEntry(kSh, "最高价");
    desk.AddEntry(kSz, "最高价");
    windows::TfStockTest list(desk.home.Shell());
    QVERIFY(Shown(list));
    QSignalSpy ended(&list, &windows::TfStockTest::RunEnded);
    std::vector<QString> expected;
    if (batch) {
        desk.home.prompts.answers = {true};
        list.sPatchForecastClick();
        QVERIFY(ended.wait(240000));
        // The batch question, then one failed-upload notice for each of the two evaluated entries.
        expected = {"question: 您确认要批量评测所有股票代码吗?", "notice: " + kCloudFailed,
                    "notice: " + kCloudFailed};
        // Both entries count as done even though their uploads failed.
        QCOMPARE(Find<QLabel>(list, "lBatch")->text(),
                 QString("批量评测结束：完成 2 条，失败 0 条，跳过 0 条。"));
    } else {
        list.sForecastClick();
        QPointer<windows::TfTest> window = list.findChild<windows::TfTest*>();
        QVERIFY(window);
        QSignalSpy sequence(window.data(), &windows::TfTest::SequenceEnded);
        QVERIFY(sequence.wait(120000));
        QVERIFY(window->isVisible());
        // A single window stays open after the sequence, its status ending in the upload-failed
        // text, with its close button shown.
        QVERIFY(Find<QLabel>(*window, "lStatus")->text().endsWith("上传失败。"));
        QVERIFY(Find<QPushButton>(*window, "bClose")->isVisible());
        // Closing the window ends the list's run.
        window->reject();
        QVERIFY(ended.wait(10000));
        expected = {"notice: " + kCloudFailed};
    }
    QCOMPARE(AskedTexts(desk.home.prompts), expected);
    // Two entries in the batch, one alone. Each keeps its grade and log row, and each failed
    // upload stays queued for later.
    const std::size_t evaluated = batch ? 2 : 1;
    CheckEvaluated(desk.Entry("sh000001", "最高价"));
    if (batch) CheckEvaluated(desk.Entry("sz000001", "最高价"));
    QCOMPARE(desk.LogRows(), evaluated);
    QCOMPARE(tasks::ReadPendingUploads(desk.Db()).size(), evaluated);
}

QTEST_MAIN(EvaluationWindowsTest)
#include "EvaluationWindowsTest.moc"
