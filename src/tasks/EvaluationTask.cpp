#include "tasks/EvaluationTask.h"

#include <algorithm>
#include <stdexcept>

#include "common/CloudPaths.h"
#include "common/Fnv.h"
#include "common/Number.h"
#include "common/Text.h"
#include "common/Utf8.h"
#include "gp/Evaluate.h"
#include "gp/Mix.h"
#include "marketdata/KlineDates.h"
#include "storage/Columns.h"
#include "storage/FilterText.h"
#include "storage/Transaction.h"
#include "storage/Vocabulary.h"

namespace korvane::tasks {

namespace {

namespace col = storage::col;

// The columns of the evaluation log row copied from the evaluated row, in the order of the upload
// (after KorvaneID, before UpdateTime).
constexpr std::string_view kLogColumns[] = {col::StockType,    col::StockCode,   col::StockName,
                                            col::ForecastType, col::TestResult,  col::AccuracyAbove60,
                                            col::AccuracyAvg,  col::AccuracyMin, col::AccuracyMax};

std::string ShortHistoryReason(std::size_t days, std::string_view lastDay) {
    if (days == 0)
        return "历史数据不足：截至 " + std::string(lastDay) + " 没有任何交易日（历史数据自 " +
               std::string(forecast::kHistoryBegin) + " 起）";
    return "历史数据不足：截至 " + std::string(lastDay) + " 只有 " + std::to_string(days) +
           " 个交易日，至少需要 " + std::to_string(forecast::kPeriodHistoryDays) + " 个";
}

// The first day of a period text ("2024-01-02--2024-01-30" -> "2024-01-02").
std::string PeriodFirstDay(std::string_view period) {
    return std::string(period.substr(0, std::min<std::size_t>(period.size(), 10)));
}

// Why the samples built for `span` do not measure that period, or nothing when they do: a history
// that lacks days of the period (the service's data end earlier, or miss days) would measure other
// days under the period's name.
std::optional<std::string> PeriodMismatch(const forecast::PeriodSamples& samples, std::string_view span) {
    const std::string first = PeriodFirstDay(span);
    const std::string last = forecast::PeriodLastDay(span);
    const std::string& gotFirst = samples.testDates.front();
    const std::string& gotLast = samples.testDates.back();
    if (TrimBlanks(gotFirst) == first && TrimBlanks(gotLast) == last) return std::nullopt;
    return "历史数据与评测期间不符：期间 " + std::string(span) + " 的 " +
           std::to_string(forecast::kPeriodDays) + " 个交易日在数据中为 " + gotFirst + " 至 " + gotLast;
}

// The output of `tree` on each sample, 0 where the evaluation fails (as the engine scores it).
std::vector<double> Outputs(const gp::TBiTreeNode* tree, const gp::SampleSet& samples) {
    std::vector<double> outputs;
    outputs.reserve(samples.size());
    for (const gp::Sample& sample : samples) {
        gp::InputVars vars{};
        std::copy(sample.x.begin(), sample.x.end(), vars.begin());
        double out = 0.0;
        if (!gp::TryEvaluateTree(tree, vars, out)) out = 0.0;
        outputs.push_back(out);
    }
    return outputs;
}

std::vector<double> Targets(const gp::SampleSet& samples) {
    std::vector<double> targets;
    targets.reserve(samples.size());
    for (const gp::Sample& sample : samples) targets.push_back(sample.y);
    return targets;
}

// A model's output on every sample, the training days first: `trainingOutputs` (the engine's, cut or
// padded to the training days), then `testOutputs`.
std::vector<double> AllOutputs(std::size_t trainingDays, const std::vector<double>& trainingOutputs,
                               const std::vector<double>& testOutputs) {
    std::vector<double> outputs = trainingOutputs;
    outputs.resize(trainingDays, 0.0);
    outputs.insert(outputs.end(), testOutputs.begin(), testOutputs.end());
    return outputs;
}

// The test days' comparison of a model whose outputs on the training days are `trainingOutputs`.
TestDaysJudged Judge(const forecast::PeriodSamples& samples, const std::vector<double>& trainingReals,
                     const std::vector<double>& trainingOutputs, const gp::TBiTreeNode* tree) {
    TestDaysJudged judged{samples.testDates, Targets(samples.test), Outputs(tree, samples.test), {}};
    std::vector<double> reals = trainingReals;
    reals.insert(reals.end(), judged.reals.begin(), judged.reals.end());
    judged.score = forecast::ScoreTestDays(
        reals, AllOutputs(trainingReals.size(), trainingOutputs, judged.outputs), trainingReals.size());
    return judged;
}

// Undoes what a failed write left in `row`: a pending change is dropped and the rows are read again,
// since a view keeps what it saved in a transaction that rolled back.
void Restore(storage::TableView& row) noexcept {
    try {
        if (row.CurrentState() != storage::EditState::Browse) row.Cancel();
        row.Refresh();
    } catch (...) {
        // The failure that brought us here is the one to report.
    }
}

void CheckPeriodTexts(const std::array<std::string, forecast::kPeriodCount>& periods) {
    for (std::size_t i = 0; i < periods.size(); ++i)
        if (!marketdata::RequestDateFromIso(forecast::PeriodLastDay(periods[i])))
            throw std::invalid_argument("评测期间 " + std::to_string(i + 1) + "“" +
                                        QuoteForMessage(periods[i]) +
                                        "”不含有效的最后一天（应为 yyyy-mm-dd--yyyy-mm-dd）");
}

std::string PercentText(double value) {
    return FormatUpToDecimals(value, 2) + "%";
}

}  // namespace

uint64_t PeriodSeed(uint64_t base, std::string_view code, forecast::PriceType type, int period) {
    const uint64_t hash =
        Fnv1a64().AddText(code).AddByte(0).AddByte(type == forecast::PriceType::High ? 1 : 2).Value();
    // One step of splitmix64 per period from the entry's state. The mix is a bijection, so the ten
    // periods of one entry never share a seed, and neighbouring bases give unrelated streams.
    constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
    return gp::Mix64(gp::Mix64(base ^ hash) + static_cast<uint64_t>(period) * kGolden);
}

EvaluationRun RunEvaluation(const EvaluationRequest& request, SeriesSource& source,
                            const EvaluationProgress& progress, const PeriodMeasured& measured,
                            std::stop_token stop, const RetryPolicy& retry) {
    auto report = [&](RunEvent event) {
        if (progress) progress(event);
    };
    // What the engine would refuse in the first period is refused before anything is downloaded.
    if (const std::string problem = request.params.Validate(); !problem.empty())
        throw std::invalid_argument(problem);
    CheckPeriodTexts(request.periods);

    EvaluationRun run;
    const auto stopped = [&] {
        run.end = EvaluationRun::End::Stopped;
        return std::move(run);  // the run ends with this return
    };
    for (int n = 1; n <= forecast::kPeriodCount; ++n) {
        const std::string& span = request.periods[static_cast<std::size_t>(n - 1)];
        report(PeriodStarted{n, forecast::kPeriodCount, span});
        const std::string lastDay = forecast::PeriodLastDay(span);

        marketdata::DailySeries series;
        std::optional<forecast::PeriodSamples> samples;
        for (int attempt = 1; !samples; ++attempt) {
            if (stop.stop_requested()) return stopped();
            std::optional<std::string> failure =
                source.Load(request.code, forecast::kHistoryBegin, lastDay, series, stop);
            if (!failure) {
                try {
                    samples = forecast::BuildPeriodSamples(series, request.type);
                    if (!samples)
                        failure = ShortHistoryReason(series.Size(), lastDay);
                    else if ((failure = PeriodMismatch(*samples, span)))
                        samples.reset();
                } catch (const std::invalid_argument& e) {
                    failure = e.what();  // a value in the bars that is no number
                }
            }
            if (samples) break;
            // A load the user cut short is no failure to report or to try again.
            if (stop.stop_requested()) return stopped();
            LoadFailed failed{attempt, *failure};
            report(failed);
            if (retry.Exhausted(attempt)) {
                run.end = EvaluationRun::End::GaveUp;
                run.failure = std::move(failed);
                return run;
            }
            if (PauseUnlessStopped(retry, attempt, stop)) return stopped();
        }
        // A stop that came while the history loaded: the period is not measured.
        if (stop.stop_requested()) return stopped();

        const std::vector<double> trainingReals = Targets(samples->training);
        report(SamplesReady{samples->trainingDates, trainingReals});

        gp::GpRunOptions options = request.options;
        options.seed = request.seed
                           ? std::optional<uint64_t>(PeriodSeed(*request.seed, request.code, request.type, n))
                           : std::nullopt;
        gp::GpRun engine(request.params, samples->training, options);
        std::optional<int> judgedGeneration;
        // Without anyone to tell, the reports are not judged: a batch spends nothing on them.
        engine.Run(stop, [&](const gp::RunSnapshot& snapshot) {
            if (!progress) return;
            report(snapshot);
            // The engine repeats its last report after the loop when the run ended on a reporting
            // generation: the same model, judged already.
            if (judgedGeneration == snapshot.generation) return;
            judgedGeneration = snapshot.generation;
            const gp::TreePtr tree = gp::BuildTree(snapshot.bestTree);
            report(Judge(*samples, trainingReals, snapshot.bestOutputs, tree.get()));
        });

        // The period is measured with the best model at the end of the run, also when it was stopped.
        const gp::Individual& best = engine.BestSoFar();
        const TestDaysJudged measuredDays =
            Judge(*samples, trainingReals, engine.BestOutputs(), best.tree.get());
        PeriodResult result;
        result.index = n;
        result.span = span;
        result.score = measuredDays.score;
        // The rules are set against the measured model day by day on the days its score counts.
        result.baselines = forecast::ScoreBaselines(
            *samples, AllOutputs(trainingReals.size(), engine.BestOutputs(), measuredDays.outputs));
        result.seed = engine.Seed();
        result.generations = engine.Generation();
        result.model = gp::FlattenTree(best.tree.get());
        if (measured) measured(result);
        report(PeriodFinished{n, result.score, span, result.baselines});
        run.periods.push_back(std::move(result));
        // A stop during the tenth run comes after the last period: the evaluation is complete.
        if (stop.stop_requested() && n < forecast::kPeriodCount) return stopped();
    }
    run.end = EvaluationRun::End::Complete;
    return run;
}

EvaluationRequest EvaluationRequestFromRow(const storage::TableView& row) {
    EvaluationRequest request;
    request.code = row.GetText(col::StockCode);
    request.type = forecast::RequirePriceType(row.GetText(col::ForecastType));
    for (int n = 1; n <= forecast::kPeriodCount; ++n)
        request.periods[static_cast<std::size_t>(n - 1)] =
            std::string(TrimBlanks(row.GetText(col::Period(n))));
    CheckPeriodTexts(request.periods);
    return request;
}

namespace {

// Writes one period's accuracy into the row (posted), its baselines beside it and the period into the
// record of `run`, inside the caller's transaction. Returns the run's number.
std::int64_t WritePeriod(const storage::Database& database, storage::TableView& row,
                         const FinishedPeriod& period, const EvaluationRunRecord& run) {
    if (period.index < 1 || period.index > forecast::kPeriodCount)
        throw std::invalid_argument("评测期间的序号 " + std::to_string(period.index) + " 不在 1 到 10 之间");
    const std::string stored(TrimBlanks(row.GetText(col::Period(period.index))));
    if (stored != period.span)
        throw std::invalid_argument("评测记录的期间 " + std::to_string(period.index) + "“" +
                                    QuoteForMessage(stored) + "”不是测得的期间“" +
                                    QuoteForMessage(period.span) + "”，结果未保存");
    const std::string code = row.GetText(col::StockCode);
    const std::string type = row.GetText(col::ForecastType);

    // The run's record first: a view that shows the runs beside the row reads them when the row is saved.
    const std::int64_t runId = WriteRunRow(database, row, run);
    WriteRunPeriod(database, runId, period);
    row.Edit();
    row.SetText(col::Accuracy(period.index), period.score.accuracyText);
    row.Post();

    storage::ReadOptions options;
    options.filter = storage::JoinClauses({storage::EqualsClause(col::StockCode, code),
                                           storage::EqualsClause(col::ForecastType, type),
                                           storage::NumberEqualsClause(col::PeriodIndex, period.index)});
    storage::TableView baseline = database.OpenTable(storage::tbl::EvaluationBaseline, options);
    if (baseline.RecordCount() > 0) {
        baseline.Edit();
    } else {
        baseline.Append();
        baseline.SetText(col::StockCode, code);
        baseline.SetText(col::ForecastType, type);
        baseline.SetNumber(col::PeriodIndex, period.index);
    }
    baseline.SetText(col::PeriodText, period.span);
    baseline.SetNumber(col::TestDays, period.score.days);
    baseline.SetNumber(col::ModelHits, period.score.hits);
    baseline.SetNumber(col::CloseHits, period.baselines.closeHits);
    baseline.SetNumber(col::MomentumHits, period.baselines.momentumHits);
    baseline.Post();
    return runId;
}

FinishedPeriod AsFinished(const PeriodResult& period) {
    return {period.index, period.score.accuracy, period.score.accuracyText,
            period.span,  period.score,          period.baselines};
}

// Runs `write` in one transaction; on a failure the row's view reads its rows again.
template <typename Write>
auto InTransaction(const storage::Database& database, storage::TableView& row, Write write) {
    try {
        // Inside the try: the rollback comes before the view reads its rows again.
        storage::Transaction transaction(database.SharedConnection());
        auto result = write();
        transaction.Commit();
        return result;
    } catch (...) {
        Restore(row);
        throw;
    }
}

// Writes the summary of the row's stored accuracies, the grade and the status, posts the row and appends
// the log row and its recorded upload, and marks the run finished, inside the caller's transaction.
forecast::EvaluationSummary WriteEvaluation(const storage::Database& database, storage::TableView& row,
                                            std::string_view korvaneId, std::string_view updateTime,
                                            std::int64_t runId);

}  // namespace

void StorePeriod(const storage::Database& database, storage::TableView& row, const PeriodResult& period,
                 EvaluationRunRecord& run) {
    StorePeriod(database, row, AsFinished(period), run);
}

void StorePeriod(const storage::Database& database, storage::TableView& row, const FinishedPeriod& period,
                 EvaluationRunRecord& run) {
    // The run keeps its number only once the period that wrote its row is stored.
    run.id = InTransaction(database, row, [&] { return WritePeriod(database, row, period, run); });
}

forecast::EvaluationSummary SummaryOfRow(const storage::TableView& row) {
    std::array<double, forecast::kPeriodCount> accuracies{};
    for (int n = 1; n <= forecast::kPeriodCount; ++n)
        accuracies[static_cast<std::size_t>(n - 1)] = row.GetNumber(col::Accuracy(n)).value_or(0.0);
    return forecast::Summarize(accuracies);
}

forecast::EvaluationSummary StoreEvaluation(const storage::Database& database, storage::TableView& row,
                                            std::string_view korvaneId, std::string_view updateTime,
                                            EvaluationRunRecord& run) {
    std::int64_t runId = 0;
    const forecast::EvaluationSummary summary = InTransaction(database, row, [&] {
        // A run that stored no period of its own (none ever does before its summary) is recorded as one.
        runId = WriteRunRow(database, row, run);
        return WriteEvaluation(database, row, korvaneId, updateTime, runId);
    });
    run.id = runId;
    return summary;
}

forecast::EvaluationSummary StoreCompleteEvaluation(const storage::Database& database,
                                                    storage::TableView& row,
                                                    const std::vector<PeriodResult>& periods,
                                                    std::string_view korvaneId, std::string_view updateTime,
                                                    std::string_view startTime) {
    return InTransaction(database, row, [&] {
        return WriteCompleteEvaluation(database, row, periods, korvaneId, updateTime, startTime);
    });
}

forecast::EvaluationSummary WriteCompleteEvaluation(const storage::Database& database,
                                                    storage::TableView& row,
                                                    const std::vector<PeriodResult>& periods,
                                                    std::string_view korvaneId, std::string_view updateTime,
                                                    std::string_view startTime) {
    if (periods.size() != forecast::kPeriodCount)
        throw std::invalid_argument("评测只测得 " + std::to_string(periods.size()) + " 个期间，结果未保存");
    for (std::size_t i = 0; i < periods.size(); ++i)
        if (periods[i].index != static_cast<int>(i) + 1)
            throw std::invalid_argument("评测期间的顺序不对，结果未保存");
    EvaluationRunRecord run{std::string(startTime), std::nullopt};
    for (const PeriodResult& period : periods) run.id = WritePeriod(database, row, AsFinished(period), run);
    return WriteEvaluation(database, row, korvaneId, updateTime, *run.id);
}

namespace {

forecast::EvaluationSummary WriteEvaluation(const storage::Database& database, storage::TableView& row,
                                            std::string_view korvaneId, std::string_view updateTime,
                                            std::int64_t runId) {
    const forecast::EvaluationSummary summary = SummaryOfRow(row);
    WriteRunFinished(database, runId);
    row.Edit();
    row.SetNumber(col::AccuracyAbove60, summary.above60);
    row.SetNumber(col::AccuracyAvg, summary.average);
    row.SetNumber(col::AccuracyMin, summary.minimum);
    row.SetNumber(col::AccuracyMax, summary.maximum);
    row.SetText(col::TestResult, summary.grade);
    row.SetText(col::TestStatus, storage::vocab::Evaluated);
    // Read from the pending row: once saved, a row that leaves the view's filter (a list of the
    // entries not evaluated yet) takes the cursor to another row.
    const UploadQuery query = TestUploadQuery(row, korvaneId, updateTime);
    row.Post();

    // No log row has the number 0: the view to append to reads nothing of the log.
    storage::TableView log = database.OpenRow(storage::tbl::SysLogTest, 0);
    log.Append();
    for (const auto& [column, value] : query) log.SetText(column, value);
    log.Post();

    AddPendingUpload(database, kTestUploadPath, query, log.LastInsertedRowId().value_or(0), updateTime);
    return summary;
}

}  // namespace

UploadQuery TestUploadQuery(const storage::TableView& row, std::string_view korvaneId,
                            std::string_view updateTime) {
    UploadQuery query{{std::string(col::KorvaneID), std::string(korvaneId)}};
    // Numbers read as text come in their shortest form: 70, not 70.0.
    for (const std::string_view column : kLogColumns) query.emplace_back(column, row.GetText(column));
    query.emplace_back(col::UpdateTime, updateTime);
    return query;
}

std::vector<PeriodBaseline> ReadBaselines(const storage::Database& database, std::string_view code,
                                          std::string_view forecastType,
                                          const std::array<std::string, forecast::kPeriodCount>& periods) {
    storage::ReadOptions options;
    options.filter = storage::JoinClauses({storage::EqualsClause(col::StockCode, code),
                                           storage::EqualsClause(col::ForecastType, forecastType)});
    storage::TableView view =
        database.OpenTable(storage::tbl::EvaluationBaseline, options, storage::ViewAccess::ReadOnly);
    std::vector<PeriodBaseline> baselines;
    const auto whole = [&](std::string_view column) {
        return static_cast<int>(view.GetNumber(column).value_or(0.0));
    };
    for (view.First(); !view.Eof(); view.Next()) {
        const int index = whole(col::PeriodIndex);
        if (index < 1 || index > forecast::kPeriodCount) continue;
        const std::string span = view.GetText(col::PeriodText);
        // A record of other periods belongs to an earlier entry of the same stock and price type.
        if (span != TrimBlanks(periods[static_cast<std::size_t>(index - 1)])) continue;
        baselines.push_back({index, span, whole(col::TestDays), whole(col::ModelHits), whole(col::CloseHits),
                             whole(col::MomentumHits)});
    }
    std::sort(baselines.begin(), baselines.end(),
              [](const PeriodBaseline& a, const PeriodBaseline& b) { return a.index < b.index; });
    return baselines;
}

BaselineVerdict JudgeBaselines(const std::vector<PeriodBaseline>& baselines) {
    BaselineVerdict verdict;
    double model = 0.0, close = 0.0, momentum = 0.0;
    for (const PeriodBaseline& period : baselines) {
        if (period.days <= 0) continue;
        ++verdict.periods;
        model += period.modelHits * 100.0 / period.days;
        close += period.closeHits * 100.0 / period.days;
        momentum += period.momentumHits * 100.0 / period.days;
    }
    if (verdict.periods == 0) {
        verdict.text = "没有可比较的评测期间";
        return verdict;
    }
    verdict.modelAverage = model / verdict.periods;
    verdict.closeAverage = close / verdict.periods;
    verdict.momentumAverage = momentum / verdict.periods;
    verdict.beatsBetterRule = verdict.modelAverage > std::max(verdict.closeAverage, verdict.momentumAverage);
    verdict.text = std::to_string(verdict.periods) + " 个期间平均：模型 " +
                   PercentText(verdict.modelAverage) + "，收盘价规则 " + PercentText(verdict.closeAverage) +
                   "，动量规则 " + PercentText(verdict.momentumAverage) + "；" +
                   (verdict.beatsBetterRule ? "模型胜过较好的规则" : "模型没有胜过较好的规则");
    return verdict;
}

}  // namespace korvane::tasks
