// Saves screenshots of the windows, filled with demo data, into a folder:
//   korvane-gallery OUTDIR
// Run it under Xvfb (scripts/gallery.sh) to see the windows as a user's desktop draws them.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <vector>

#include "app/DashboardChart.h"
#include "app/DashboardPanel.h"
#include "app/TfAbout.h"
#include "app/TfAccount.h"
#include "app/TfAlgorithmSet.h"
#include "app/TfMainform.h"
#include "app/TfSysLog.h"
#include "marketdata/DailySeries.h"
#include "services/kline/KlineServer.h"
#include "services/kline/KlineStore.h"
#include "storage/Columns.h"
#include "storage/Settings.h"
#include "storage/Transaction.h"
#include "storage/Vocabulary.h"
#include "support/DemoDatabase.h"
#include "support/ServerThread.h"
#include "tasks/AlgorithmParams.h"
#include "tasks/EvaluationEntries.h"
#include "tasks/EvaluationRuns.h"
#include "tasks/ForecastEntries.h"
#include "tasks/ForecastRecord.h"
#include "tasks/SeriesSource.h"
#include "tasks/TrainTask.h"
#include "ui/Grid.h"
#include "ui/ListPanel.h"
#include "ui/Look.h"
#include "ui/Shell.h"
#include "windows/evaluation/TfStockTest.h"
#include "windows/evaluation/TfStockTestADD.h"
#include "windows/evaluation/TfTest.h"
#include "windows/forecast/TfForecast.h"
#include "windows/forecast/TfForecastRecord.h"
#include "windows/forecast/TfStockForecast.h"
#include "windows/forecast/TfStockForecastADD.h"
#include "windows/forecast/TfTrain.h"
#include "windows/selection/TfStockSelection.h"
#include "windows/selection/TfTestReport.h"

namespace {

using namespace korvane;

// Records the demo forecasts' days after their training ends, as forecasts of stored models would have,
// so that the dashboard's pictures show each panel's record against the close rule.
void RecordDemoForecasts(const std::filesystem::path& folder) {
    namespace col = storage::col;
    const storage::Database database = tasks::OpenOrCreateDatabase(folder);
    storage::TableView row = database.OpenTable(storage::tbl::StockForecast);
    storage::Transaction transaction(database.SharedConnection());
    for (row.First(); !row.Eof(); row.Next()) {
        const marketdata::DailySeries bars = testing::BundledBars(row.GetText(col::StockCode));
        // Date0 holds the chart label ("yy-mm-dd") of the first row: the latest day with that label.
        std::size_t first = bars.Size() - 1;
        while (marketdata::ChartLabel(bars.dates[first]) != row.GetText(col::Date(0))) --first;
        const auto trainEnd = static_cast<std::size_t>(
            std::find(bars.dates.begin(), bars.dates.end(), row.GetText(col::TrainEndDate)) -
            bars.dates.begin());
        forecast::ForecastFigures figures;
        for (std::size_t k = 1; k <= 20; ++k) {
            forecast::TrendLine& line = figures.lines[k - 1];
            line.day = bars.dates[first + k];
            line.inSample = first + k <= trainEnd;
            const int r = static_cast<int>(k);
            line.predicted =
                forecast::TrendWord(*row.GetNumber(col::Forecast(r - 1)), *row.GetNumber(col::Forecast(r)));
            line.real = forecast::TrendWord(*row.GetNumber(col::Real(r - 1)), *row.GetNumber(col::Real(r)));
            line.rule = forecast::TrendWord(std::stod(bars.closes[first + k - 2]),
                                            std::stod(bars.closes[first + k - 1]));
        }
        tasks::RecordStoredModel(row, "2024-09-01 20:00:00");
        tasks::RecordForecastDays(row, figures, "2024-09-19 18:00:00");
    }
    transaction.Commit();
}

// Answers every question with No (Yes while `yes` is set) and reports the rest on standard error.
class QuietPrompter final : public ui::Prompter {
public:
    bool yes = false;

    void Notice(QWidget*, const QString& text) override { Say("notice", text); }
    bool Question(QWidget*, const QString&) override { return yes; }
    void Warning(QWidget*, const QString& text) override { Say("warning", text); }
    void Error(QWidget*, const QString& text) override { Say("error", text); }

private:
    static void Say(const char* kind, const QString& text) {
        std::fprintf(stderr, "%s: %s\n", kind, text.toUtf8().constData());
    }
};

// The picture in its 256 most frequent colours, each other colour drawn as the nearest of them: the
// committed pictures of the guide stay small, and the dark look's few greys stay apart (a generic
// palette would merge them).
QImage WithPalette(const QImage& shot) {
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) ++counts[line[x]];
    }
    std::vector<std::pair<int, QRgb>> byCount;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) byCount.emplace_back(it.value(), it.key());
    std::sort(byCount.begin(), byCount.end(), std::greater<>());
    QList<QRgb> palette;
    for (std::size_t i = 0; i < byCount.size() && i < 256; ++i) palette.append(byCount[i].second);
    return image.convertToFormat(QImage::Format_Indexed8, palette, Qt::ThresholdDither | Qt::AvoidDither);
}

void Save(QWidget& window, const QDir& out, const QString& name) {
    window.show();
    QTest::qWait(300);  // let the window system draw it
    const QString file = out.filePath(name);
    const QImage picture = WithPalette(window.grab().toImage());
    if (!picture.save(file, "PNG", 0)) std::fprintf(stderr, "cannot write %s\n", file.toUtf8().constData());
    std::printf("%s\n", file.toUtf8().constData());
}

// Puts the view on the entry of `code`, `type` and `endDate`; false when there is none.
bool MoveToEntry(storage::TableView& view, const std::string& code, const std::string& type,
                 const std::string& endDate) {
    for (view.First(); !view.Eof(); view.Next())
        if (view.GetText(storage::col::StockCode) == code &&
            view.GetText(storage::col::ForecastType) == type &&
            view.GetText(storage::col::TrainEndDate) == endDate)
            return true;
    return false;
}

// Appends an evaluation entry with the periods of sh000001's days: evaluated with these accuracies, or
// waiting for its evaluation.
void AddEvaluation(storage::TableView& view, const tasks::Security& security, const char* type,
                   const std::array<double, forecast::kPeriodCount>* accuracies, bool inPool) {
    namespace col = storage::col;
    static const auto periods = forecast::EvaluationPeriods(testing::BundledBars("sh000001").dates);
    if (!periods || tasks::AddEvaluationEntry(view, security, type, *periods) != tasks::AddResult::Added) {
        std::fprintf(stderr, "no evaluation entry for %s\n", security.stockCode.c_str());
        return;
    }
    if (!accuracies && !inPool) return;
    view.Refresh();
    for (view.First(); !view.Eof(); view.Next())
        if (view.GetText(col::StockCode) == security.stockCode && view.GetText(col::ForecastType) == type)
            break;
    view.Edit();
    if (accuracies) {
        const forecast::EvaluationSummary summary = forecast::Summarize(*accuracies);
        for (int n = 1; n <= forecast::kPeriodCount; ++n)
            view.SetNumber(col::Accuracy(n), (*accuracies)[static_cast<std::size_t>(n - 1)]);
        view.SetNumber(col::AccuracyAbove60, summary.above60);
        view.SetNumber(col::AccuracyAvg, summary.average);
        view.SetNumber(col::AccuracyMin, summary.minimum);
        view.SetNumber(col::AccuracyMax, summary.maximum);
        view.SetText(col::TestResult, summary.grade);
        view.SetText(col::TestStatus, storage::vocab::Evaluated);
    }
    if (inPool) view.SetText(col::IsPool, storage::vocab::InPool);
    view.Post();
}

// Evaluated entries of the bundled securities, high and low, one of each grade at least and some in the
// pool, each with its ten 20-day periods over the last 200 trading days of its bars.
void AddEvaluatedEntries(const storage::Database& database) {
    struct Graded {
        double accuracies[10];
        const char* pool;
    };
    const Graded graded[] = {
        {{65, 70, 60, 75, 80, 65, 55, 70, 85, 60}, "√"},  // 优良股
        {{55, 60, 65, 50, 70, 60, 45, 80, 55, 60}, " "},  // 一般股
        {{50, 60, 45, 65, 55, 60, 40, 70, 60, 50}, " "},  // 风险股
        {{40, 55, 35, 50, 45, 60, 30, 45, 50, 40}, " "},  // 高风险股
        {{70, 75, 60, 65, 80, 60, 70, 65, 90, 75}, "√"},  // 优良股
        {{60, 50, 65, 55, 70, 60, 45, 75, 60, 55}, "√"},  // 一般股
        {{55, 45, 60, 50, 65, 40, 60, 60, 50, 65}, " "},  // 风险股
        {{45, 40, 50, 35, 55, 45, 40, 50, 45, 60}, " "},  // 高风险股
    };
    storage::TableView view = database.OpenTable(storage::tbl::StockSelection);
    storage::TableView rules = database.OpenTable(storage::tbl::EvaluationBaseline);
    std::size_t next = 0;
    for (const testing::BundledSecurity& s : testing::kBundled) {
        const marketdata::DailySeries bars = testing::BundledBars(s.code);
        for (const char* type : {"最高价", "最低价"}) {
            const Graded& g = graded[next++ % std::size(graded)];
            view.Append();
            view.SetText(storage::col::StockType, s.type);
            view.SetText(storage::col::StockCode, s.code);
            view.SetText(storage::col::StockName, s.name);
            view.SetText(storage::col::ForecastType, type);
            view.SetText(storage::col::TestStatus, "已评测");
            view.SetText(storage::col::IsPool, g.pool);
            double sum = 0, low = 100, high = 0;
            int good = 0;
            std::vector<tasks::FinishedPeriod> measured;
            for (int i = 1; i <= 10; ++i) {
                const double a = g.accuracies[i - 1];
                const std::size_t last = bars.Size() - 1 - static_cast<std::size_t>(10 - i) * 20;
                view.SetText(storage::col::Period(i), bars.dates[last - 19] + "--" + bars.dates[last]);
                view.SetNumber(storage::col::Accuracy(i), a);
                // The rules hit about half of the 20 test days, the close rule a little more often.
                rules.Append();
                rules.SetText(storage::col::StockCode, s.code);
                rules.SetText(storage::col::ForecastType, type);
                rules.SetNumber(storage::col::PeriodIndex, i);
                rules.SetText(storage::col::PeriodText, bars.dates[last - 19] + "--" + bars.dates[last]);
                rules.SetNumber(storage::col::TestDays, 20);
                rules.SetNumber(storage::col::ModelHits, a / 5);
                rules.SetNumber(storage::col::CloseHits, 9 + (i * 7 + static_cast<int>(next)) % 5);
                rules.SetNumber(storage::col::MomentumHits, 8 + (i * 3 + static_cast<int>(next)) % 5);
                rules.Post();
                // The run's record of the period, with two days each way beyond the difference of hits.
                tasks::FinishedPeriod period;
                period.index = i;
                period.span = rules.GetText(storage::col::PeriodText);
                period.score.days = 20;
                period.score.hits = static_cast<int>(a / 5);
                period.baselines.days = 20;
                period.baselines.closeHits = 9 + (i * 7 + static_cast<int>(next)) % 5;
                period.baselines.momentumHits = 8 + (i * 3 + static_cast<int>(next)) % 5;
                const auto oneSided = [&](int ruleHits) {
                    const int lead = period.score.hits - ruleHits;
                    return forecast::OneSidedDays{std::max(lead, 0) + 2, std::max(-lead, 0) + 2};
                };
                period.baselines.modelVsClose = oneSided(period.baselines.closeHits);
                period.baselines.modelVsMomentum = oneSided(period.baselines.momentumHits);
                measured.push_back(period);
                sum += a;
                low = std::min(low, a);
                high = std::max(high, a);
                good += a >= 60 ? 1 : 0;
            }
            const double above60 = good * 10.0;
            view.SetNumber(storage::col::AccuracyAbove60, above60);
            view.SetNumber(storage::col::AccuracyAvg, std::round(sum / 10));
            view.SetNumber(storage::col::AccuracyMin, low);
            view.SetNumber(storage::col::AccuracyMax, high);
            view.SetText(storage::col::TestResult, above60 >= 80   ? "优良股"
                                                   : above60 >= 60 ? "一般股"
                                                   : above60 >= 50 ? "风险股"
                                                                   : "高风险股");
            view.Post();
            // A finished run of the same periods: the lists set the model against the better rule.
            const storage::TableView entry =
                database.OpenRowByKey(storage::tbl::StockSelection, {std::string(s.code), type});
            const std::int64_t run =
                tasks::WriteRunRow(database, entry, {"2024-09-20 10:00:00", std::nullopt});
            for (const tasks::FinishedPeriod& period : measured) tasks::WriteRunPeriod(database, run, period);
            tasks::WriteRunFinished(database, run);
        }
    }
}

bool WaitForPage(app::TfMainform& window) {
    QEventLoop loop;
    QObject::connect(&window, &app::TfMainform::PageShown, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return !window.CloudRequestPending();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ui::ApplyLook(application);
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvane-gallery OUTDIR\n");
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    out.mkpath(".");
    QTemporaryDir home;
    const std::filesystem::path folder = home.path().toStdString();
    testing::CreateDemoDatabase(folder, 24);
    RecordDemoForecasts(folder);

    QuietPrompter prompts;
    ui::Shell shell(prompts, folder, std::make_unique<tasks::SettingsSecretStore>(folder), {});
    shell.OpenDatabase();

    app::TfMainform mainform(shell);
    mainform.SetDataSourceIndex(0);
    mainform.show();
    WaitForPage(mainform);
    Save(mainform, out, "main-local.png");

    // The readout over the upper left chart, at its 11th real point.
    app::DashboardChart* chart = mainform.Panel(0)->Chart();
    mainform.Chart1MouseMove(chart->PointPosition(true, 10));
    Save(mainform, out, "main-readout.png");

    mainform.p2Click();
    Save(mainform, out, "main-page2.png");

    // A first start: nothing forecast yet, and the dashboard says where forecasts come from.
    QTemporaryDir freshHome;
    const std::filesystem::path fresh = freshHome.path().toStdString();
    testing::CreateDemoDatabase(fresh, 0);
    ui::Shell freshShell(prompts, fresh, std::make_unique<tasks::SettingsSecretStore>(fresh), {});
    freshShell.OpenDatabase();
    app::TfMainform empty(freshShell);
    empty.SetDataSourceIndex(0);
    empty.resize(1366, 700);
    empty.show();
    WaitForPage(empty);
    Save(empty, out, "main-empty.png");
    empty.hide();

    {
        // Smart selection and the report of its first row, in a data folder of their own.
        QTemporaryDir selectionHome;
        const std::filesystem::path selectionFolder = selectionHome.path().toStdString();
        testing::CreateDemoDatabase(selectionFolder, 0);
        ui::Shell selectionShell(prompts, selectionFolder,
                                 std::make_unique<tasks::SettingsSecretStore>(selectionFolder), {});
        selectionShell.OpenDatabase();
        AddEvaluatedEntries(*selectionShell.Database());
        windows::TfStockSelection selection(selectionShell);
        if (!QTest::qWaitFor([&] { return !selection.ListLoading(); }, 10000))
            std::fprintf(stderr, "no selection list\n");
        Save(selection, out, "selection.png");
        {
            // Sorted by the lead over the better rule. The picture leaves out the columns between the share
            // of good periods and the comparison (they scroll in the window) so that each stock stands
            // beside its comparison.
            auto* sort = selection.findChild<QComboBox*>("cSort");
            sort->setCurrentIndex(sort->findText(QStringLiteral("按领先规则")));
            auto* grid = selection.findChild<QTableView*>("dbStockSelection");
            for (int column = 8; column < 32; ++column) grid->setColumnHidden(column, true);
            selection.resize(1366, 640);
            Save(selection, out, "selection-lead.png");
            for (int column = 8; column < 32; ++column) grid->setColumnHidden(column, false);
            sort->setCurrentIndex(1);
        }
        selection.sTestReportClick();
        if (windows::TfTestReport* report = selection.Report()) {
            bool shown = false;
            QObject::connect(report, &windows::TfTestReport::BaselinesShown, [&shown] { shown = true; });
            if (!QTest::qWaitFor([&] { return shown; }, 10000))
                std::fprintf(stderr, "no rules on the report\n");
            Save(*report, out, "selection-report.png");
            report->close();
        } else {
            std::fprintf(stderr, "no evaluation report\n");
        }
    }

    app::TfAccount account(shell);
    Save(account, out, "account.png");
    app::TfAbout about;
    Save(about, out, "about.png");

    // The forecasting windows, with the bundled bars served on loopback.
    services::KlineStore store(std::string(KORVANE_DATA_DIR) + "/kline");
    services::KlineServer server(store);
    const int port = server.Bind("127.0.0.1", 0);
    testing::ServerThread serving([&] { return server.Run(); }, [&] { return server.IsRunning(); },
                                  [&] { server.Stop(); });
    storage::Settings::Update(folder, [&](storage::Settings& s) {
        s.Set(storage::setting::KlineBase, "http://127.0.0.1:" + std::to_string(port));
    });
    {
        // Every bundled security evaluated for both price types, one grade of each kind among them, in
        // the pool; and one stock of each market waiting for its evaluation.
        storage::TableView pool = shell.Database()->OpenTable(storage::tbl::StockSelection);
        const std::array<std::array<double, forecast::kPeriodCount>, 4> accuracies = {{
            {85, 80, 65, 90, 75, 60, 70, 55, 80, 65},  // 80% of the periods at 60 or more: 优良股
            {55, 60, 65, 50, 70, 60, 45, 80, 55, 60},  // 60%: 一般股
            {60, 45, 65, 50, 70, 55, 40, 60, 55, 65},  // 50%: 风险股
            {40, 55, 35, 60, 45, 50, 30, 55, 65, 45},  // 20%: 高风险股
        }};
        std::size_t g = 0;
        for (const testing::BundledSecurity& s : testing::kBundled)
            for (const char* type : {"最高价", "最低价"})
                AddEvaluation(pool, {s.type, s.code, s.name}, type, &accuracies[g++ % accuracies.size()],
                              true);
        AddEvaluation(pool, {"上证A股", "sh600000", "浦发银行"}, "最高价", nullptr, false);
        AddEvaluation(pool, {"深证A股", "sz000002", "万科A"}, "最低价", nullptr, false);
        storage::TableView params = shell.Database()->OpenTable(storage::tbl::AlgorithmSet);
        params.RecordCount() == 0 ? params.Append() : params.Edit();
        gp::GpParams set;
        set.popSize = 300;
        set.generations = 100000;
        tasks::WriteParamSet(params, tasks::ParamSet::Forecast, set);
        // An evaluation's periods end, so that the picture shows one after the first.
        set.popSize = 100;
        set.generations = 2000;
        tasks::WriteParamSet(params, tasks::ParamSet::Evaluation, set);
        params.Post();
    }
    {
        app::TfAlgorithmSet settings(shell);
        Save(settings, out, "settings.png");
    }
    windows::TfStockForecast list(shell);
    if (!QTest::qWaitFor([&] { return !list.ListLoading(); }, 10000))
        std::fprintf(stderr, "no forecast list\n");
    Save(list, out, "forecast-list.png");
    {
        windows::TfStockForecastADD add(shell, list.StockForecast(), &list);
        add.show();
        if (!QTest::qWaitFor([&] { return !add.LoadingDates(); }, 10000))
            std::fprintf(stderr, "no trading days\n");
        Save(add, out, "forecast-add.png");
    }
    {
        windows::TfTrain train(shell, list.StockForecast(), &list);
        train.SetSeed(7);
        train.show();
        auto* gene = train.findChild<QLineEdit*>("tGene");
        if (!QTest::qWaitFor([&] { return gene->text().toInt() >= 200; }, 30000))
            std::fprintf(stderr, "the training did not get going\n");
        Save(train, out, "train.png");
        train.Runner().RequestStop();
        if (!QTest::qWaitFor([&] { return !train.Runner().Busy(); }, 30000))
            std::fprintf(stderr, "the training did not stop\n");
    }

    // A forecast in each layout: sh000001's high five trading days after its training end (open, with
    // the next trading day), and its low 25 days after (ended). Trained here with a fixed seed. And its
    // high ten days after, a model that is not ahead of the close rule on the days after the end.
    const marketdata::DailySeries bars =
        marketdata::ReadDailyCsvFile(std::string(KORVANE_DATA_DIR) + "/kline/sh000001.csv");
    const std::size_t last = bars.dates.size() - 1;
    struct Shown {
        const char* type;
        std::size_t daysAfter;
        const char* picture;
    };
    for (const Shown& shown :
         {Shown{"最高价", 5, "forecast-open.png"}, Shown{"最低价", 25, "forecast-ended.png"},
          Shown{"最高价", 10, "forecast-not-ahead.png"}}) {
        const std::string endDate = bars.dates[last - shown.daysAfter];
        storage::TableView& view = list.StockForecast();
        const std::optional<tasks::NewEntry> entry =
            tasks::FindNewEntry(*shell.Database(), "sh000001", shown.type);
        if (!entry) {
            std::fprintf(stderr, "sh000001 is not listed\n");
            continue;
        }
        (void)tasks::AddForecastEntry(view, *entry, endDate);
        view.Refresh();
        if (!MoveToEntry(view, "sh000001", shown.type, endDate)) {
            std::fprintf(stderr, "no entry for %s\n", endDate.c_str());
            continue;
        }
        tasks::TrainRequest request;
        request.code = "sh000001";
        request.type =
            std::string_view(shown.type) == "最高价" ? forecast::PriceType::High : forecast::PriceType::Low;
        request.endDate = endDate;
        request.params.popSize = 100;
        request.params.generations = 50;
        request.options.seed = 7;
        tasks::KlineSource source(shell.Kline());
        const tasks::TrainOutcome trained = tasks::RunTraining(request, source, {}, {});
        if (!std::holds_alternative<tasks::TrainedModel>(trained)) {
            std::fprintf(stderr, "the training for %s did not complete\n", endDate.c_str());
            continue;
        }
        tasks::StoreTrainedModel(view, std::get<tasks::TrainedModel>(trained));
        windows::TfForecast forecast(shell, list.StockForecast(), &list);
        bool ended = false;
        QObject::connect(&forecast, &windows::TfForecast::SequenceEnded, [&ended] { ended = true; });
        forecast.show();
        if (!QTest::qWaitFor([&] { return ended; }, 30000))
            std::fprintf(stderr, "the forecast did not end\n");
        Save(forecast, out, shown.picture);
        if (const auto* verdict = forecast.findChild<QLabel*>("lBaselineVerdict");
            std::string_view(shown.picture) == "forecast-not-ahead.png" && verdict &&
            verdict->text() == QStringLiteral("显著胜过规则"))
            std::fprintf(stderr, "%s shows a model ahead of the rule\n", shown.picture);
    }
    // 预测战绩 after those two forecasts, on the model with the most days after its training end.
    {
        windows::TfForecastRecord record(shell);
        record.show();
        if (!QTest::qWaitFor([&] { return !record.Loading(); }, 10000)) std::fprintf(stderr, "no record\n");
        storage::TableView& models = record.List().View();
        int most = -1, row = 0;
        for (models.First(); !models.Eof(); models.Next())
            if (const int days = static_cast<int>(models.GetNumber(storage::col::DaysAfterEnd).value_or(0));
                days > most) {
                most = days;
                row = static_cast<int>(models.Position());
            }
        record.List().GridView().selectRow(row);
        Save(record, out, "forecast-record.png");
    }
    // The evaluation windows: the list with its grades, adding stocks, and an evaluation under way (the
    // second period of sh000001's high price, seeded so that the picture is repeatable).
    {
        windows::TfStockTest evaluations(shell);
        if (!QTest::qWaitFor([&] { return !evaluations.ListLoading(); }, 10000))
            std::fprintf(stderr, "no evaluation list\n");
        Save(evaluations, out, "evaluation-list.png");
        {
            windows::TfStockTestADD add(shell, evaluations.StockSelection(), &evaluations);
            add.show();
            if (!QTest::qWaitFor([&] { return !add.ListLoading(); }, 10000))
                std::fprintf(stderr, "no securities list\n");
            Save(add, out, "evaluation-add.png");
        }
        storage::TableView& view = evaluations.StockSelection();
        for (view.First(); !view.Eof(); view.Next())
            if (view.GetText(storage::col::StockCode) == "sh000001" &&
                view.GetText(storage::col::ForecastType) == "最高价")
                break;
        const QString period2 =
            QString::fromStdString(view.Eof() ? "" : view.GetText(storage::col::Period(2)));
        windows::TfTest test(shell, view, &evaluations);
        test.SetSeed(7);
        test.show();
        auto* span = test.findChild<QLineEdit*>("t5");
        auto* gene = test.findChild<QLineEdit*>("tGene");
        auto* accuracy = test.findChild<QLineEdit*>("tForecastAccuracy");
        if (!QTest::qWaitFor(
                [&] {
                    return span->text() == period2 && gene->text().toInt() >= 800 &&
                           !accuracy->text().isEmpty();
                },
                60000))
            std::fprintf(stderr, "the evaluation did not get going\n");
        Save(test, out, "evaluation-run.png");
        // Stopped by its command: the period under way is measured, the bar full, the run marked.
        bool ended = false;
        QObject::connect(&test, &windows::TfTest::SequenceEnded, [&ended] { ended = true; });
        prompts.yes = true;
        test.bStopClick();
        prompts.yes = false;
        if (!QTest::qWaitFor([&] { return ended; }, 30000))
            std::fprintf(stderr, "the evaluation did not stop\n");
        Save(test, out, "evaluation-stopped.png");
        test.hide();
    }
    // The end of a batch: the entries waiting for their evaluation, with a small engine. Two of their
    // stocks are not served, so the batch gives up on them and evaluates the third.
    {
        storage::TableView again =
            shell.Database()->OpenRowByKey(storage::tbl::StockSelection, {"sz399001", "最低价"});
        if (!again.Eof()) {
            again.Edit();
            again.SetText(storage::col::TestStatus, storage::vocab::NotEvaluated);
            again.Post();
        }
        storage::TableView params = shell.Database()->OpenTable(storage::tbl::AlgorithmSet);
        params.Edit();
        gp::GpParams set;
        set.popSize = 20;
        set.generations = 50;
        tasks::WriteParamSet(params, tasks::ParamSet::Evaluation, set);
        params.Post();
        shell.SetBatchRetry({.maxAttempts = 4, .pause = std::chrono::milliseconds(200)});

        windows::TfStockTest evaluations(shell);
        evaluations.show();
        if (!QTest::qWaitFor([&] { return !evaluations.ListLoading(); }, 10000))
            std::fprintf(stderr, "no evaluation list\n");
        evaluations.findChild<QComboBox*>("cTestStatus")->setEditText(QStringLiteral("未评测"));
        prompts.yes = true;
        evaluations.sPatchForecastClick();
        prompts.yes = false;
        if (!QTest::qWaitFor([&] { return !evaluations.BatchRunning(); }, 120000))
            std::fprintf(stderr, "the batch did not end\n");
        Save(evaluations, out, "evaluation-batch.png");

        // Adding every stock whose code holds "sz00000": the one evaluated already is passed over, and
        // the demo service has no bars for the others.
        windows::TfStockTestADD add(shell, evaluations.StockSelection(), &evaluations);
        add.show();
        if (!QTest::qWaitFor([&] { return !add.ListLoading(); }, 10000))
            std::fprintf(stderr, "no securities list\n");
        add.findChild<QComboBox*>("cStockCode")->setEditText(QStringLiteral("sz00000"));
        bool added = false;
        QObject::connect(&add, &windows::TfStockTestADD::AddEnded, [&added] { added = true; });
        prompts.yes = true;
        add.bPatchClick();
        prompts.yes = false;
        if (!QTest::qWaitFor([&] { return added; }, 60000))
            std::fprintf(stderr, "the batch add did not end\n");
        Save(add, out, "evaluation-add-batch.png");
    }
    // The logs: the forecasts above, and a log row for each graded entry as its evaluation would
    // have written it.
    {
        storage::TableView graded = shell.Database()->OpenQuery(
            "select * from StockSelection where TestStatus = '已评测'", storage::ViewAccess::ReadOnly);
        storage::TableView log = shell.Database()->OpenTable(storage::tbl::SysLogTest);
        int minute = 0;
        for (graded.First(); !graded.Eof(); graded.Next()) {
            log.Append();
            for (std::string_view column :
                 {storage::col::StockType, storage::col::StockCode, storage::col::StockName,
                  storage::col::ForecastType, storage::col::TestResult, storage::col::AccuracyAbove60,
                  storage::col::AccuracyAvg, storage::col::AccuracyMin, storage::col::AccuracyMax})
                log.SetText(column, graded.GetText(column));
            log.SetText(storage::col::UpdateTime, "2024-09-19 15:" + std::to_string(10 + minute++) + ":00");
            log.Post();
        }
        app::TfSysLog logs(shell);
        logs.show();
        if (!QTest::qWaitFor([&] { return !logs.Loading(); }, 10000)) std::fprintf(stderr, "no logs\n");
        Save(logs, out, "logs.png");
    }
    return 0;
}
