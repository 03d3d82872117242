/*
 * Runs one forecast training: it checks the end date, loads the history with retries, builds the
 * samples, runs the engine and packs its best individual into a TrainedModel. Progress reaches the
 * optional callback as TrainEvent values: one LoadFailed per failed attempt, SamplesReady once
 * before the run, then the engine's snapshots. StoreTrainedModel writes such a model into a
 * forecast row and records it through WriteWithRecord, so the post and the record go together.
 */
#include "tasks/TrainTask.h"

#include <cmath>
#include <cstdio>

#include "common/Number.h"
#include "common/Utf8.h"
#include "marketdata/KlineDates.h"
#include "storage/Columns.h"
#include "storage/Vocabulary.h"
#include "tasks/ForecastRecord.h"
#include "tasks/ForecastTask.h"

namespace korvane::tasks {

namespace {

// Zero days gets its own wording, so the message never reads "只有 0 个交易日".
std::string ShortHistoryReason(std::size_t days, std::string_view endDate) {
    if (days == 0)
        return "截至 " + std::string(endDate) + " 没有任何交易日（历史数据自 " +
               std::string(forecast::kHistoryBegin) + " 起）";
    return "历史数据不足：截至 " + std::string(endDate) + " 只有 " + std::to_string(days) + " 个交易日（自 " +
           std::string(forecast::kHistoryBegin) + " 起），至少需要 " +
           std::to_string(forecast::kMinHistoryDays) + " 个";
}

// Edit must come before any Set and Post after all of them, or nothing of the row changes.
void SaveTrainedModel(storage::TableView& row, const TrainedModel& trained) {
    namespace col = storage::col;
    row.Edit();
    const std::vector<std::string>* lists[] = {&trained.model.dataPar, &trained.model.data,
                                               &trained.model.level, &trained.model.lChild,
                                               &trained.model.rChild};
    // The lists fill Data(1) to Data(5) in this order: dataPar, data, level, lChild, rChild.
    for (int i = 0; i < 5; ++i) row.SetBytes(col::Data(i + 1), gp::ListToText(*lists[i]));
    const TrainingFigures figures =
        FormatTrainingFigures(trained.scores, trained.generations, trained.seconds);
    row.SetText(col::TrainBestFitness, figures.fitness);
    row.SetText(col::TrainBestTrendAccuracy, figures.trendAccuracy);
    row.SetText(col::TrainBestPriceAccuracy, figures.priceAccuracy);
    row.SetText(col::TrainGene, figures.generations);
    row.SetText(col::TrainUseTime, figures.useTime);
    row.SetText(col::TrainStatus, storage::vocab::Trained);
    // The forecast of the previous model says nothing about this one: the list, the dashboard and the
    // next upload show no forecast until the new model has made its own.
    for (const std::string_view column :
         {col::ForecastAccuracy, col::ForecastDate, col::ForecastTrend, col::ForecastStrategy})
        row.SetText(column, "");
    row.SetText(col::ForecastStatus, storage::vocab::ForecastOpen);
    // Both bounds are inclusive: 21 Date/Real pairs and 22 Forecast columns are emptied.
    for (int i = 0; i <= 20; ++i) {
        row.SetText(col::Date(i), "");
        row.SetNull(col::Real(i));
    }
    for (int i = 0; i <= 21; ++i) row.SetNull(col::Forecast(i));
    row.Post();
}

}  // namespace

TrainOutcome RunTraining(const TrainRequest& request, SeriesSource& source, const TrainProgress& progress,
                         std::stop_token stop, const RetryPolicy& retry) {
    // An empty progress callback is skipped, so callers may pass none.
    auto report = [&](TrainEvent event) {
        if (progress) progress(event);
    };

    if (!marketdata::RequestDateFromIso(request.endDate))
        return CannotTrain{"训练日期止“" + QuoteForMessage(request.endDate) +
                           "”不是 yyyy-mm-dd 格式的有效日期"};

    marketdata::DailySeries series;
    std::optional<forecast::TrainingSet> training;
    // The loop ends only by the break below or by a return; attempt counts from 1 for the retry
    // policy.
    for (int attempt = 1; !training; ++attempt) {
        if (stop.stop_requested()) return Stopped{};
        std::optional<std::string> failure =
            source.Load(request.code, forecast::kHistoryBegin, request.endDate, series, stop);
        if (!failure) {
            try {
                training = forecast::BuildTrainingSamples(series, request.type);
                // The service answered: the days up to a past date do not grow by asking again.
                if (!training)
                    return HistoryTooShort{series.Size() > 0 ? series.dates.back() : std::string(),
                                           ShortHistoryReason(series.Size(), request.endDate)};
            } catch (const std::invalid_argument& e) {
                // The failure then takes the same path as a failed load: it is reported and tried
                // again.
                failure = e.what();  // a value in the bars that is no number
            }
        }
        if (training) break;
        // A load the user cut short is no failure to report or to try again.
        if (stop.stop_requested()) return Stopped{};
        // When training is still empty here, failure is always set, because an empty training
        // without a failure has already returned HistoryTooShort.
        LoadFailed failed{attempt, *failure};
        report(failed);
        if (retry.Exhausted(attempt)) return failed;
        // A true result is taken as a stop during the pause.
        if (PauseUnlessStopped(retry, attempt, stop)) return Stopped{};
    }
    // A stop that came while the history loaded: the engine does not start.
    if (stop.stop_requested()) return Stopped{};
    // For example, an end date on which the stock did not trade leaves the history ending on an
    // earlier day, which is refused here.
    if (training->dates.back() != request.endDate)
        return HistoryTooShort{training->dates.back(),
                               "历史数据只到 " + training->dates.back() + "，不含 " + request.endDate};

    // The targets are copied out first, because the samples are moved into the engine on the next
    // steps.
    SamplesReady samples{training->dates, {}};
    for (const gp::Sample& sample : training->samples) samples.targets.push_back(sample.y);
    report(samples);

    gp::GpRun run(request.params, std::move(training->samples), request.options);
    // Each snapshot is handed on as progress. A stop ends the run but still leaves BestSoFar to
    // read.
    run.Run(stop, [&](const gp::RunSnapshot& snapshot) { report(snapshot); });

    TrainedModel trained;
    const gp::Individual& best = run.BestSoFar();
    // The best tree is flattened into the five lists that SaveTrainedModel stores.
    trained.model = gp::FlattenTree(best.tree.get());
    trained.scores = best.scores;
    trained.generations = run.Generation();
    trained.seconds = run.Seconds();
    trained.formula = gp::ToInfix(best.tree.get());
    trained.seed = run.Seed();
    trained.nodeEvaluations = run.NodeEvaluations();
    trained.treeNodes = gp::CountNodes(best.tree.get());
    trained.samples = std::move(samples);
    trained.outputs = run.BestOutputs();
    return trained;
}

std::string FormatUseTime(double seconds) {
    // A negative time becomes 0 and fractions are dropped: 3725.9 gives 3725, which is 1 h, 62 %
    // 60 = 2 min and 5 s, so "01:02:05".
    const auto whole = static_cast<long long>(seconds < 0 ? 0 : std::floor(seconds));
    char buffer[32];
    // Hours do not wrap at a day: a training of 25 hours reads 25:00:00.
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return buffer;
}

TrainingFigures FormatTrainingFigures(const gp::Scores& scores, int generations, double seconds) {
    // nearbyint uses the current rounding mode, which by default sends a half to the even
    // neighbour: 62.5 gives "62".
    return {FormatFixed(scores.fitness, 12), FormatFixed(std::nearbyint(scores.trendAccuracy), 0),
            FormatFixed(scores.priceAccuracy, 12), std::to_string(generations), FormatUseTime(seconds)};
}

void StoreTrainedModel(storage::TableView& row, const TrainedModel& trained, std::string_view time) {
    WriteWithRecord(row, [&] {
        SaveTrainedModel(row, trained);
        // An empty time stands for now, taken from LogTimeText.
        RecordStoredModel(row, time.empty() ? LogTimeText() : std::string(time));
    });
}

}  // namespace korvane::tasks
