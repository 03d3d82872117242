// How quickly the main window appears and fills, and how long the interface thread is ever busy at a
// stretch while the dashboard asks a dead or a silent cloud service; a training in the training
// window against the same training run directly, and an evaluation in the evaluation window against
// korvane-cli evaluate; how quickly the forecast, evaluation and selection lists open on many rows, and
// how quickly the evaluation list is exported and the system logs open on 100,000 rows each; how quickly
// the record of how 1,000 models' forecasts fared is read and its window opens.
//   app_bench [--rows N]        (10,000 rows by default; run with QT_QPA_PLATFORM=offscreen)
//   app_bench --evaluation-only (the evaluation, seven times each way)
//   app_bench --record-only     (the record of 1,000 models only)

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <thread>

#include "app/TfMainform.h"
#include "app/TfSysLog.h"
#include "cli/EvaluateCommand.h"
#include "common/Number.h"
#include "storage/Columns.h"
#include "storage/DataFolder.h"
#include "storage/Settings.h"
#include "storage/Transaction.h"
#include "storage/Vocabulary.h"
#include "support/DemoDatabase.h"
#include "support/LocalCloud.h"
#include "support/LocalKline.h"
#include "support/RecordFixtures.h"
#include "tasks/AlgorithmParams.h"
#include "tasks/CloudAccount.h"
#include "tasks/EvaluationEntries.h"
#include "tasks/EvaluationList.h"
#include "tasks/EvaluationRuns.h"
#include "tasks/EvaluationTask.h"
#include "tasks/ForecastEntries.h"
#include "tasks/ForecastRecord.h"
#include "tasks/SeriesSource.h"
#include "tasks/TrainTask.h"
#include "ui/GridExport.h"
#include "ui/Look.h"
#include "ui/Shell.h"
#include "windows/evaluation/TfStockTest.h"
#include "windows/evaluation/TfTest.h"
#include "windows/forecast/TfForecastRecord.h"
#include "windows/forecast/TfStockForecast.h"
#include "windows/forecast/TfTrain.h"
#include "windows/selection/TfStockSelection.h"

namespace {

using namespace korvane;

class SilentPrompter final : public ui::Prompter {
public:
    // A window's message in a benchmark means that the measured run went wrong: it is printed.
    void Notice(QWidget*, const QString& text) override {
        ++messages;
        std::fprintf(stderr, "notice: %s\n", qPrintable(text));
    }
    bool Question(QWidget*, const QString&) override { return false; }
    void Warning(QWidget*, const QString&) override { ++messages; }
    void Error(QWidget*, const QString& text) override {
        ++messages;
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
    }
    int messages = 0;
};

// A loopback port that accepts connections and never answers: a stalled service.
class SilentService {
public:
    SilentService() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 16);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentService() { ::close(m_fd); }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd;
    int m_port = 0;
};

// The longest stretch during `run` in which the interface thread handled no timer tick.
template <typename Run>
double LongestBusyMs(Run run) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start();
    last = clock.nsecsElapsed();
    run();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return static_cast<double>(longest) / 1e6;
}

// Forecast rows with models of the size a training on real bars stores: five lists of about 200 to 350
// bytes each.
void CreateRows(const std::filesystem::path& folder, int rows) {
    testing::CreateDemoDatabase(folder, 0);
    const storage::Database database = tasks::OpenOrCreateDatabase(folder);
    storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
    const marketdata::DailySeries bars = testing::BundledBars("sh000001");
    storage::Transaction transaction(database.SharedConnection());
    for (int i = 0; i < rows; ++i) {
        // Security, price type and training end date differ for every row.
        const testing::BundledSecurity& s = testing::kBundled[i % 4];
        const std::size_t back = 30 + static_cast<std::size_t>(i / 8);
        testing::AddDemoForecast(
            view, bars,
            {s.code, s.name, s.type, (i / 4) % 2 == 0, bars.Size() - back, static_cast<uint32_t>(i + 1)});
        view.Edit();
        for (int list = 1; list <= 5; ++list) {
            std::string text;
            for (int line = 0; text.size() < static_cast<std::size_t>(200 + 30 * list); ++line)
                text += std::to_string((i + line) % 97) + "\r\n";
            view.SetBytes(storage::col::Data(list), text);
        }
        view.Post();
    }
    transaction.Commit();
}

// Opening a list window on the rows of `shell`'s database: from the window's making to a filled grid,
// and the longest stretch the interface thread was busy meanwhile.
template <class ListWindow, class View>
void MeasureList(ui::Shell& shell, const char* what, int rows, View view) {
    std::vector<double> opens, busiest;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        std::optional<ListWindow> list;
        busiest.push_back(LongestBusyMs([&] {
            list.emplace(shell);
            list->show();
            if (!QTest::qWaitFor([&] { return !list->ListLoading(); }, 30000))
                std::printf("the %s was not read\n", what);
        }));
        opens.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (view(*list).RecordCount() != static_cast<std::size_t>(rows))
            std::printf("the %s shows %zu rows\n", what, view(*list).RecordCount());
    }
    std::sort(opens.begin(), opens.end());
    std::sort(busiest.begin(), busiest.end());
    std::printf(
        "%s opened (%d rows): median %6.1f ms, worst %6.1f ms; longest busy stretch median %.1f ms, "
        "worst %.1f ms\n",
        what, rows, opens[2], opens[4], busiest[2], busiest[4]);
}

// Evaluated StockSelection rows, both price types of the first securities, with periods, accuracies
// and grades as an evaluation stores them.
void CreateEvaluationRows(const storage::Database& database, int rows) {
    storage::TableView info = database.OpenTable(storage::tbl::StockInfo, storage::ViewAccess::ReadOnly);
    storage::TableView view = database.OpenTable(storage::tbl::StockSelection);
    const std::vector<std::string> dates = testing::BundledBars("sh000001").dates;
    const auto periods = forecast::EvaluationPeriods(dates);
    storage::Transaction transaction(database.SharedConnection());
    int made = 0;
    for (info.First(); !info.Eof() && made < rows; info.Next())
        for (const std::string_view type : {forecast::kHighPrice, forecast::kLowPrice}) {
            if (made == rows) break;
            (void)tasks::AddEvaluationEntry(view, tasks::SecurityFromRow(info), type, *periods);
            view.Last();
            view.Edit();
            std::array<double, forecast::kPeriodCount> accuracies{};
            for (int n = 1; n <= forecast::kPeriodCount; ++n) {
                accuracies[static_cast<std::size_t>(n - 1)] = 35 + 5 * ((made + 3 * n) % 8);
                view.SetText(storage::col::Accuracy(n),
                             std::to_string(static_cast<int>(accuracies[static_cast<std::size_t>(n - 1)])));
            }
            const forecast::EvaluationSummary summary = forecast::Summarize(accuracies);
            view.SetText(storage::col::AccuracyAbove60, std::to_string(summary.above60));
            view.SetText(storage::col::AccuracyAvg, FormatShortest(summary.average));
            view.SetText(storage::col::AccuracyMin, FormatShortest(summary.minimum));
            view.SetText(storage::col::AccuracyMax, FormatShortest(summary.maximum));
            view.SetText(storage::col::TestResult, summary.grade);
            view.SetText(storage::col::TestStatus, storage::vocab::Evaluated);
            view.Post();
            ++made;
        }
    transaction.Commit();
}

// Records two finished runs (an earlier and a later one) of every StockSelection row, ten periods each,
// as evaluations store them: the lists then judge every entry against its better rule.
void CreateEvaluationRuns(const storage::Database& database) {
    storage::TableView view = database.OpenTable(storage::tbl::StockSelection);
    storage::Transaction transaction(database.SharedConnection());
    int made = 0;
    for (view.First(); !view.Eof(); view.Next(), ++made) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::int64_t run =
                tasks::WriteRunRow(database, view, {"2024-09-20 10:00:00", std::nullopt});
            for (int n = 1; n <= forecast::kPeriodCount; ++n) {
                tasks::FinishedPeriod period;
                period.index = n;
                period.span = view.GetText(storage::col::Period(n));
                period.score.days = 20;
                period.score.hits = 8 + (made + n + attempt) % 8;
                period.baselines.days = 20;
                period.baselines.closeHits = 8 + (made + 2 * n) % 7;
                period.baselines.momentumHits = 7 + (made + 3 * n) % 8;
                period.baselines.modelVsClose = forecast::OneSidedDays{3 + n % 3, 2 + made % 3};
                period.baselines.modelVsMomentum = forecast::OneSidedDays{4, 3 + (made + n) % 4};
                tasks::WriteRunPeriod(database, run, period);
            }
            tasks::WriteRunFinished(database, run);
        }
    }
    transaction.Commit();
}

// Reading the evaluation list on a worker's connection, as its window does (the grid's and the boxes'
// columns), with the derived columns given: median and worst of five.
void MeasureListRead(const storage::Database& database, const char* what,
                     const std::vector<storage::ColumnDef>& derived) {
    storage::ReadOptions options;
    options.derived = derived;
    for (const tasks::GridColumn& column : tasks::EvaluationListColumns())
        if (storage::FindColumn(
                database.OpenRow(storage::tbl::StockSelection, 0, storage::ViewAccess::ReadOnly, derived)
                    .Columns(),
                column.column) >= 0)
            options.columns.push_back(column.column);
    std::vector<double> times;
    std::size_t rows = 0;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        rows = database.OpenReader().ReadRows(storage::tbl::StockSelection, options).rowIds.size();
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("evaluation list read on a worker, %s (%zu rows): median %6.1f ms, worst %6.1f ms\n", what,
                rows, times[2], times[4]);
}

// The evaluation list and smart selection over `rows` evaluated entries with runs: the read with the
// derived columns of before (the unfinished periods alone) and of now, and both windows opened.
int MeasureListsWithRuns(int rows) {
    QTemporaryDir home;
    const std::filesystem::path folder = home.path().toStdString();
    testing::CreateDemoDatabase(folder, 0);
    SilentPrompter prompts;
    ui::Shell shell(prompts, folder, std::make_unique<tasks::SettingsSecretStore>(folder), {});
    shell.OpenDatabase();
    std::printf("building %d evaluation rows with two finished runs each...\n", rows);
    CreateEvaluationRows(*shell.Database(), rows);
    CreateEvaluationRuns(*shell.Database());
    MeasureListRead(*shell.Database(), "unfinished periods only", {tasks::UnfinishedPeriodsColumn()});
    MeasureListRead(*shell.Database(), "with the rule's figures", tasks::EvaluationListDerived());
    MeasureList<windows::TfStockTest>(
        shell, "evaluation list", rows, [](windows::TfStockTest & w) -> auto& { return w.StockSelection(); });
    MeasureList<windows::TfStockSelection>(
        shell, "selection list", rows,
        [](windows::TfStockSelection & w) -> auto& { return w.StockSelection(); });
    shell.Shutdown();
    return 0;
}

// The evaluation list's export (its Export command): from the click to the workbook written, and the
// longest stretch the interface thread was busy meanwhile (taking the rows is its part).
void MeasureExport(ui::Shell& shell, int rows) {
    windows::TfStockTest list(shell);
    list.show();
    if (!QTest::qWaitFor([&] { return !list.ListLoading(); }, 30000))
        std::printf("the evaluation list was not read\n");
    auto* exporter = list.findChild<ui::GridExport*>("GridExport");
    std::vector<double> times, busiest;
    for (int run = 0; run < 5; ++run) {
        QSignalSpy ended(exporter, &ui::GridExport::Ended);
        QElapsedTimer clock;
        clock.start();
        busiest.push_back(LongestBusyMs([&] {
            list.sExportClick();
            if (!ended.wait(30000)) std::printf("the export did not end\n");
        }));
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        const QString file = ended.isEmpty() ? QString() : ended.at(0).at(0).toString();
        if (file.isEmpty()) std::printf("no workbook was written\n");
        std::filesystem::remove_all(std::filesystem::path(file.toStdString()).parent_path());
    }
    std::sort(times.begin(), times.end());
    std::sort(busiest.begin(), busiest.end());
    std::printf(
        "evaluation list exported (%d rows): median %6.1f ms, worst %6.1f ms (goal: under 2 s); longest busy "
        "stretch median %.1f ms, worst %.1f ms\n",
        rows, times[2], times[4], busiest[2], busiest[4]);
}

// The system log window on `rows` rows of each log: from the window's making to both grids filled, and
// the longest stretch the interface thread was busy meanwhile.
void MeasureLogs(ui::Shell& shell, int rows) {
    {
        const storage::Database& database = *shell.Database();
        storage::Transaction transaction(database.SharedConnection());
        for (std::string_view table : {storage::tbl::SysLogTest, storage::tbl::SysLogForecast}) {
            storage::TableView log = database.OpenTable(table);
            for (int i = 0; i < rows; ++i) {
                log.Append();
                log.SetText(storage::col::StockCode, "sh" + std::to_string(600000 + i % 2000));
                log.SetText(storage::col::StockName, "浦发银行");
                log.SetText(storage::col::ForecastType, i % 2 ? "最高价" : "最低价");
                log.SetText(storage::col::TestResult, "一般股");
                log.SetText(storage::col::UpdateTime, "2024-09-19 15:" + std::to_string(10 + i % 50) + ":00");
                log.Post();
            }
        }
        transaction.Commit();
    }
    std::vector<double> opens, busiest;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer clock;
        clock.start();
        std::optional<app::TfSysLog> logs;
        busiest.push_back(LongestBusyMs([&] {
            logs.emplace(shell);
            logs->show();
            if (!QTest::qWaitFor([&] { return !logs->Loading(); }, 60000))
                std::printf("the logs were not read\n");
        }));
        opens.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(opens.begin(), opens.end());
    std::sort(busiest.begin(), busiest.end());
    std::printf(
        "system logs opened (%d rows in each log): median %6.1f ms, worst %6.1f ms; longest busy stretch "
        "median %.1f ms, worst %.1f ms\n",
        rows, opens[1], opens[2], busiest[1], busiest[2]);
}

// The record of `models` models (250 entries of sh/sz codes, both price types, each trained twice with
// the retrain after the tenth day, each model forecast over 20 days after its training end): reading it
// and counting the totals by the current model, as korvane-cli record and the window do, and opening the
// window 预测战绩 on it.
void MeasureRecord(int models) {
    QTemporaryDir home;
    const std::filesystem::path folder = home.path().toStdString();
    {
        const storage::Database database = tasks::OpenOrCreateDatabase(folder);
        storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
        storage::Transaction transaction(database.SharedConnection());
        const char* words[] = {"上涨", "下跌", "持平"};
        for (int m = 0; m < models; ++m) {
            const int entry = m / 2;
            if (m % 2 == 0) {
                const std::string code = (entry % 2 ? "sz" : "sh") + std::to_string(600000 + entry / 4);
                testing::AddRecordEntry(view, code, "测试", entry / 2 % 2 ? "最低价" : "最高价",
                                        "2024-08-30");
            }
            tasks::StoreTrainedModel(view, testing::RecordModel(std::to_string(m)),
                                     m % 2 ? "2024-09-13 20:00:00" : "2024-08-30 20:00:00");
            std::vector<testing::RecordLine> days;
            for (int d = 0; d < 20; ++d) {
                const std::string day = "2024-09-" + std::to_string(10 + d);
                days.push_back({day, words[(m + d) % 3], words[(m * 7 + d) % 3], words[(d * 5 + m) % 3]});
            }
            tasks::StoreForecast(view, testing::RecordFigures(days), "2024-10-01 18:00:00");
        }
        transaction.Commit();
    }
    const storage::Database database = tasks::OpenOrCreateDatabase(folder);
    std::vector<double> reads;
    forecast::RuleComparison totals;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        totals = tasks::CompareTotals(tasks::ReadForecastRecord(database.OpenReader()));
        reads.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(reads.begin(), reads.end());
    std::printf("record read and totals (%d models, %d days counted): median %6.1f ms, worst %6.1f ms\n",
                models, totals.days, reads[2], reads[4]);

    SilentPrompter prompts;
    ui::Shell shell(prompts, folder, std::make_unique<tasks::SettingsSecretStore>(folder), {});
    shell.OpenDatabase();
    std::vector<double> opens, busiest;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        std::optional<windows::TfForecastRecord> window;
        busiest.push_back(LongestBusyMs([&] {
            window.emplace(shell);
            window->show();
            if (!QTest::qWaitFor([&] { return !window->Loading(); }, 30000))
                std::printf("the record was not read\n");
        }));
        opens.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(opens.begin(), opens.end());
    std::sort(busiest.begin(), busiest.end());
    std::printf(
        "预测战绩 opened (%d models): median %6.1f ms, worst %6.1f ms; longest busy stretch median %.1f ms, "
        "worst %.1f ms\n",
        models, opens[2], opens[4], busiest[2], busiest[4]);
    shell.Shutdown();
}

// One evaluation with the evaluation parameter set and a fixed seed, of sh000001's high price over the
// bundled bars on loopback: by korvane-cli evaluate (in this process) and in the evaluation window,
// alternately, `runs` times each. Medians of both, and the interface thread's longest busy stretch.
void MeasureEvaluation(int runs) {
    QTemporaryDir home;
    const std::filesystem::path folder = home.path().toStdString();
    testing::CreateDemoDatabase(folder, 0);
    testing::LocalKline kline;
    testing::LocalCloud cloud(true);
    storage::Settings::Update(folder, [&](storage::Settings& s) {
        s.Set(storage::setting::KlineBase, kline.Base());
        s.Set(storage::setting::ServiceBase, cloud.Base());
    });
    SilentPrompter prompts;
    ui::Shell shell(prompts, folder, std::make_unique<tasks::SettingsSecretStore>(folder), {});
    shell.OpenDatabase();
    {
        storage::TableView info =
            shell.Database()->OpenTable(storage::tbl::StockInfo, storage::ViewAccess::ReadOnly);
        info.SetFilter("StockCode = 'sh000001'");
        storage::TableView view = shell.Database()->OpenTable(storage::tbl::StockSelection);
        (void)tasks::AddEvaluationEntry(view, tasks::SecurityFromRow(info), forecast::kHighPrice,
                                        *forecast::EvaluationPeriods(testing::BundledBars("sh000001").dates));
    }
    constexpr uint64_t kSeed = 7;
    windows::TfStockTest list(shell);
    list.show();
    if (!QTest::qWaitFor([&] { return !list.ListLoading(); }, 10000)) std::printf("the list was not read\n");
    const gp::GpParams params = tasks::ReadParamSet(*shell.Database(), tasks::ParamSet::Evaluation);
    setenv(storage::kHomeVariable, folder.c_str(), 1);

    std::vector<double> direct, window;
    double longestBusy = 0.0;
    for (int run = 0; run < runs; ++run) {
        // What `korvane-cli evaluate --code sh000001 --type 最高价 --seed 7` does, in this process: the
        // ten periods, each stored, then the summary, log row and upload.
        std::ostringstream out, err;
        QElapsedTimer clock;
        clock.start();
        const int status =
            cli::EvaluateCommand({"--code", "sh000001", "--type", "最高价", "--seed", "7"}, out, err);
        direct.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (status != 0) std::printf("the command failed: %s\n", err.str().c_str());

        auto* test = new windows::TfTest(shell, list.StockSelection(), &list);
        test->setAttribute(Qt::WA_DeleteOnClose);
        test->SetSeed(kSeed);
        QPointer<windows::TfTest> open(test);
        clock.restart();
        longestBusy = std::max(longestBusy, LongestBusyMs([&] {
                                   test->show();
                                   if (!QTest::qWaitFor([&] { return !open; }, 300000))
                                       std::printf("the window's evaluation did not end\n");
                               }));
        window.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // The machine's speed drifts between runs: each window run is compared with the command's run just
    // before it.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < direct.size(); ++i) ratios.push_back(window[i] / direct[i] - 1.0);
    std::printf(
        "evaluation, population %d, %d generations, seed %llu, median of %d (ten downloads included):\n",
        params.popSize, params.generations, static_cast<unsigned long long>(kSeed), runs);
    std::printf("  korvane-cli evaluate:                %8.1f ms\n", median(direct));
    std::printf("  in the evaluation window (stored, logged, uploaded): %8.1f ms\n", median(window));
    std::printf("  window against the command run before it: median %+.1f %%\n", median(ratios) * 100.0);
    std::printf("  longest busy stretch, window runs:   %8.1f ms\n", longestBusy);
}

}  // namespace

// From the first paint to a filled cloud dashboard, against korvane-cloud on loopback: with a stored
// account, and on a first start that registers one. The median of `runs` windows, each on its own
// data folder.
void MeasureCloudDashboard(bool firstStart, int runs) {
    testing::LocalCloud service(true);
    const tasks::CloudAccount uploader =
        service.AddAccount("uploader", "uploader-password", "uploader-installation");
    for (int i = 0; i < 20; ++i) {
        testing::UploadRecord record;
        record.code = "sh6000" + std::to_string(10 + i);
        service.Upload(uploader, testing::UploadFields(record));
    }
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir home;
        const std::filesystem::path folder = home.path().toStdString();
        storage::Settings::Update(folder, [&](storage::Settings& s) {
            s.Set(storage::setting::ServiceBase, service.Base());
            if (!firstStart) {
                s.Set(storage::setting::KorvaneID, "uploader-installation");
                s.Set(storage::setting::UserID, "uploader");
                s.Set(storage::setting::UserPWD, "uploader-password");
            }
        });
        SilentPrompter prompts;
        ui::Shell shell(prompts, folder, std::make_unique<tasks::SettingsSecretStore>(folder), {});
        shell.OpenDatabase();
        app::TfMainform mainform(shell);
        QSignalSpy shown(&mainform, &app::TfMainform::PageShown);
        mainform.show();
        if (!QTest::qWaitForWindowExposed(&mainform, 5000)) std::printf("window not exposed\n");
        QElapsedTimer clock;
        clock.start();
        if (!shown.wait(20000) || prompts.messages > 0) std::printf("the cloud dashboard did not fill\n");
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("cloud dashboard after first paint: median %6.1f ms, worst %6.1f ms (%s, %d runs)\n",
                times[times.size() / 2], times.back(),
                firstStart ? "first start, registers" : "stored account", runs);
}

// One training with the forecast parameter set and a fixed seed, on sh000001's high up to 30 trading
// days before its last bar, from the bundled bars on loopback: run directly (as korvane-cli train does)
// and in the training window, alternately, `runs` times each. Medians of both, and the interface
// thread's longest busy stretch over the window's runs.
void MeasureTraining(int runs) {
    QTemporaryDir home;
    const std::filesystem::path folder = home.path().toStdString();
    testing::CreateDemoDatabase(folder, 0);
    testing::LocalKline kline;
    storage::Settings::Update(
        folder, [&](storage::Settings& s) { s.Set(storage::setting::KlineBase, kline.Base()); });
    SilentPrompter prompts;
    ui::Shell shell(prompts, folder, std::make_unique<tasks::SettingsSecretStore>(folder), {});
    shell.OpenDatabase();
    const marketdata::DailySeries bars = testing::BundledBars("sh000001");
    const std::string endDate = bars.dates[bars.Size() - 31];
    {
        storage::TableView view = shell.Database()->OpenTable(storage::tbl::StockForecast);
        (void)tasks::AddForecastEntry(
            view, {"上证指数", "sh000001", "上证指数", "最高价", "", "", "", "", ""}, endDate);
    }
    constexpr uint64_t kSeed = 7;
    tasks::TrainRequest request;
    request.code = "sh000001";
    request.type = forecast::PriceType::High;
    request.endDate = endDate;
    request.params = tasks::ReadParamSet(*shell.Database(), tasks::ParamSet::Forecast);
    request.options.seed = kSeed;

    windows::TfStockForecast list(shell);
    list.show();
    if (!QTest::qWaitFor([&] { return !list.ListLoading(); }, 10000)) std::printf("the list was not read\n");
    std::vector<double> direct, window;
    double longestBusy = 0.0;
    int generations = 0;
    for (int run = 0; run < runs; ++run) {
        tasks::KlineSource source(shell.Kline());
        QElapsedTimer clock;
        clock.start();
        const tasks::TrainOutcome outcome = tasks::RunTraining(request, source, {}, {});
        direct.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (const auto* trained = std::get_if<tasks::TrainedModel>(&outcome))
            generations = trained->generations;

        windows::TfTrain train(shell, list.StockForecast(), &list);
        train.SetSeed(kSeed);
        QSignalSpy ended(&train, &windows::TfTrain::SequenceEnded);
        clock.restart();
        longestBusy = std::max(longestBusy, LongestBusyMs([&] {
                                   train.show();
                                   if (!ended.wait(300000))
                                       std::printf("the window's training did not end\n");
                               }));
        window.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double d = median(direct), w = median(window);
    std::printf("training, population %d, %d generations, seed %llu, median of %d (download included):\n",
                request.params.popSize, generations, static_cast<unsigned long long>(kSeed), runs);
    std::printf("  directly (as korvane-cli train):   %8.1f ms\n", d);
    std::printf("  in the training window:            %8.1f ms (%+.1f %%)\n", w, (w - d) / d * 100.0);
    std::printf("  longest busy stretch, window runs: %8.1f ms\n", longestBusy);
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ui::ApplyLook(application);
    int rows = 10000;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--evaluation-only") {
            MeasureEvaluation(7);
            return 0;
        }
        if (std::string(argv[i]) == "--record-only") {
            MeasureRecord(1000);
            return 0;
        }
        if (std::string(argv[i]) == "--rows" && i + 1 < argc) rows = std::stoi(argv[++i]);
    }
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--lists-with-runs") return MeasureListsWithRuns(rows);

    MeasureTraining(5);
    MeasureEvaluation(3);
    MeasureCloudDashboard(false, 5);
    MeasureCloudDashboard(true, 3);

    QTemporaryDir home;
    const std::filesystem::path folder = home.path().toStdString();
    std::printf("building %d forecast rows...\n", rows);
    CreateRows(folder, rows);

    SilentService silent;
    storage::Settings::Update(folder, [&](storage::Settings& s) {
        s.Set(storage::setting::ServiceBase, silent.Base());
        s.Set(storage::setting::UserID, "someone");
        s.Set(storage::setting::UserPWD, "some-password");
    });

    SilentPrompter prompts;
    QElapsedTimer clock;
    clock.start();
    ui::Shell shell(prompts, folder, std::make_unique<tasks::SettingsSecretStore>(folder), {});
    shell.OpenDatabase();
    app::TfMainform mainform(shell);
    mainform.show();
    if (!QTest::qWaitForWindowExposed(&mainform, 1)) std::printf("window not exposed\n");
    std::printf("main window shown:                 %8.1f ms (database opened, window built and shown)\n",
                static_cast<double>(clock.nsecsElapsed()) / 1e6);

    // The first show reopens the table and asks the (silent) cloud: the window must stay responsive.
    const double startBusy = LongestBusyMs([&] { QTest::qWait(1500); });
    std::printf("longest busy stretch, first show:  %8.1f ms (reopening %d rows, silent cloud)\n", startBusy,
                rows);

    const double silentBusy = LongestBusyMs([&] {
        mainform.p2Click();
        QTest::qWait(1500);
    });
    std::printf("longest busy stretch, silent cloud: %7.1f ms (request under way)\n", silentBusy);

    storage::Settings::Update(
        folder, [&](storage::Settings& s) { s.Set(storage::setting::ServiceBase, "http://127.0.0.1:9"); });
    mainform.SetDataSourceIndex(0);
    std::vector<double> fills;
    for (int page = 1; page <= 5; ++page) {
        QElapsedTimer fill;
        fill.start();
        mainform.ShowPageInfo(page);
        fills.push_back(static_cast<double>(fill.nsecsElapsed()) / 1e6);
    }
    std::sort(fills.begin(), fills.end());
    std::printf("local page fill (%d rows):       median %6.1f ms, worst %6.1f ms\n", rows, fills[2],
                fills[4]);

    // What closing the forecast list does: reread the table, then fill page 1.
    QElapsedTimer reopen;
    reopen.start();
    QSignalSpy shown(&mainform, &app::TfMainform::PageShown);
    const double reopenBusy = LongestBusyMs([&] {
        mainform.FormShow();
        (void)shown.wait(20000);
    });
    std::printf("reopen view and fill page 1:        %7.1f ms in all, longest busy stretch %.1f ms\n",
                static_cast<double>(reopen.nsecsElapsed()) / 1e6, reopenBusy);
    MeasureList<windows::TfStockForecast>(
        shell, "forecast list (models)", rows,
        [](windows::TfStockForecast & w) -> auto& { return w.StockForecast(); });
    std::printf("building %d evaluation rows...\n", rows);
    CreateEvaluationRows(*shell.Database(), rows);
    MeasureList<windows::TfStockTest>(
        shell, "evaluation list", rows, [](windows::TfStockTest & w) -> auto& { return w.StockSelection(); });
    MeasureList<windows::TfStockSelection>(
        shell, "selection list", rows,
        [](windows::TfStockSelection & w) -> auto& { return w.StockSelection(); });
    MeasureExport(shell, rows);
    MeasureLogs(shell, 100000);
    shell.Shutdown();
    MeasureRecord(1000);
    return 0;
}
