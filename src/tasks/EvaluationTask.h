#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "forecast/Evaluation.h"
#include "gp/GpRun.h"
#include "gp/ModelPersistence.h"
#include "storage/Database.h"
#include "storage/TableView.h"
#include "tasks/EvaluationRuns.h"
#include "tasks/PendingUploads.h"
#include "tasks/Retry.h"
#include "tasks/RunProgress.h"
#include "tasks/SeriesSource.h"

namespace korvane::tasks {

// The evaluation of one entry of the evaluation list (a StockSelection row): ten engine runs, one per
// period, each on the 100 trading days before its period and measured on the period's 20 days.
struct EvaluationRequest {
    std::string code;  // "sh600000"
    forecast::PriceType type = forecast::PriceType::High;
    std::array<std::string, forecast::kPeriodCount> periods;  // "first--last", oldest first
    gp::GpParams params;                                      // parameter set 1
    gp::GpRunOptions options;  // threads, report cadence; its seed is replaced per period
    // A fixed base seed makes every period repeatable: period n runs with
    // PeriodSeed(*seed, code, type, n). Without one each period is seeded from the clock (options.seed is
    // not used).
    std::optional<uint64_t> seed;
};

// The seed of period `period` (1 .. 10) of the entry (code, type) in an evaluation with base seed
// `base`. It depends on nothing else: not on the order of a batch, the job that runs the entry or the
// shard it falls in, so any split of a batch gives the rows of a serial run. The entry's key is hashed
// (FNV-1a over the code, a zero byte and 1 for the high price or 2 for the low) and mixed into the
// base, E = Mix64(base ^ hash); period n then takes one splitmix64 step, Mix64(E + n *
// 0x9E3779B97F4A7C15). The ten periods of one entry get ten different seeds.
uint64_t PeriodSeed(uint64_t base, std::string_view code, forecast::PriceType type, int period);

// What one period came to.
struct PeriodResult {
    int index = 0;     // 1 .. 10
    std::string span;  // the period's text
    forecast::TestDayScore score;
    forecast::BaselineScores baselines;
    uint64_t seed = 0;  // the engine's seed, so that the run can be repeated
    int generations = 0;
    gp::FlatTree model;  // the best tree at the end of the run, the one measured
};

// How an evaluation run ended.
struct EvaluationRun {
    enum class End {
        Complete,  // all ten periods measured: the summary can be stored
        Stopped,   // the user stopped it: the periods measured so far are in `periods`
        GaveUp,    // the downloads failed until the attempts ran out (`failure`)
    };
    End end = End::Complete;
    std::vector<PeriodResult> periods;  // in order
    std::optional<LoadFailed> failure;
};

// Progress of an evaluation, as RunProgress folds it: PeriodStarted, then per period LoadFailed (each
// failed download, or a history too short for the period), SamplesReady (the training days), engine
// reports, each followed by TestDaysJudged (its best model on the test days; the engine's repeat of
// its last report after the loop is not judged again), and PeriodFinished.
using EvaluationProgress = std::function<void(const RunEvent&)>;
// Called on the run's thread once a period is measured, before the next one starts (the command line
// stores the period's accuracy here; a window stores it from RunView::finished).
using PeriodMeasured = std::function<void(const PeriodResult&)>;

// Runs the periods in order. Each downloads the history up to the period's last day; a failed download
// or a history of fewer than 130 days is reported and tried again after the policy's pause, until it
// succeeds, the attempts run out (GaveUp) or `stop` is requested (Stopped, the period not measured). A
// stop during an engine run ends the run after its generation; the period is still measured with the
// best tree so far, and the evaluation ends there as Stopped, unless that was the tenth period: then
// it ends as Complete. A history whose last 20 days are not the period's days (the data end before
// the period's last day, or lack some of its days) counts as a failed load: measuring it would put
// other days' accuracy under the period's name. Throws std::invalid_argument, before anything is
// downloaded, for parameters the engine refuses or a period text without a valid last day.
EvaluationRun RunEvaluation(const EvaluationRequest& request, SeriesSource& source,
                            const EvaluationProgress& progress, const PeriodMeasured& measured,
                            std::stop_token stop, const RetryPolicy& retry = {});

// The request for the current row of a StockSelection view: code, price type and periods (trimmed);
// the caller sets the parameters and the seed. Throws std::invalid_argument when the row's ForecastType
// is neither "最高价" nor "最低价" or a period text holds no valid last day.
EvaluationRequest EvaluationRequestFromRow(const storage::TableView& row);

// Stores the accuracy of period `index` in the current row of a StockSelection view (Accuracy n from
// the score's text) and posts the row; records the period's baselines beside it (table
// EvaluationBaseline) for the entry's code, price type and period text, replacing an earlier record of
// that period; and records the period in the record of `run` (EvaluationRuns.h), whose row the first
// period stored writes (`run.id` is set once that is stored). One transaction: on a failure nothing is
// stored and the view reads its rows again. Throws std::invalid_argument, storing nothing, when the row's
// Period n is not the period measured. The command line stores what `measured` hands it; a window stores
// what RunView::finished holds. Every period of one run goes with the same record.
void StorePeriod(const storage::Database& database, storage::TableView& row, const PeriodResult& period,
                 EvaluationRunRecord& run);
void StorePeriod(const storage::Database& database, storage::TableView& row, const FinishedPeriod& period,
                 EvaluationRunRecord& run);

// Commits a whole evaluation of the current row of a StockSelection view in one transaction: the ten
// periods as StorePeriod stores them, in the record of one run that started at `startTime`, then what
// StoreEvaluation stores (summary, grade, status, the SysLogTest row and its recorded upload, the run
// finished). `periods` holds the ten periods in order; the row's period texts must be theirs. On any
// failure nothing is stored and the view reads its rows again; a row whose periods are not those
// measured throws std::invalid_argument. Parallel batches and imported shards commit through this
// function, so that an interrupted batch leaves no half-written entry.
forecast::EvaluationSummary StoreCompleteEvaluation(const storage::Database& database,
                                                    storage::TableView& row,
                                                    const std::vector<PeriodResult>& periods,
                                                    std::string_view korvaneId, std::string_view updateTime,
                                                    std::string_view startTime);
// The same writes inside a transaction the caller holds (an import commits a whole file in one); on a
// failure the caller rolls back and refreshes the row's view.
forecast::EvaluationSummary WriteCompleteEvaluation(const storage::Database& database,
                                                    storage::TableView& row,
                                                    const std::vector<PeriodResult>& periods,
                                                    std::string_view korvaneId, std::string_view updateTime,
                                                    std::string_view startTime);

// The summary of the row's ten stored accuracies (an empty one counts as 0).
forecast::EvaluationSummary SummaryOfRow(const storage::TableView& row);

// Completes the evaluation of the current row of a StockSelection view in one transaction: writes the
// summary of its stored accuracies (AccuracyAbove60, AccuracyAvg, AccuracyMin, AccuracyMax), the grade
// (TestResult) and TestStatus "已评测" and posts the row, appends the SysLogTest row and records its
// upload (PendingUploads, kTestUploadPath, the query of TestUploadQuery), and marks `run` (the run whose
// periods StorePeriod stored) finished. On a failure nothing is stored and the view reads its rows
// again. Returns the summary.
forecast::EvaluationSummary StoreEvaluation(const storage::Database& database, storage::TableView& row,
                                            std::string_view korvaneId, std::string_view updateTime,
                                            EvaluationRunRecord& run);

// The query of the evaluation upload for the current (stored) row of a StockSelection view, keys in the
// order the cloud service documents: KorvaneID, StockType, StockCode, StockName, ForecastType, TestResult,
// AccuracyAbove60, AccuracyAvg, AccuracyMin, AccuracyMax (numbers in their shortest form), UpdateTime.
UploadQuery TestUploadQuery(const storage::TableView& row, std::string_view korvaneId,
                            std::string_view updateTime);

// One period's accuracy beside the two rules', as stored with the evaluation.
struct PeriodBaseline {
    int index = 0;
    std::string span;
    int days = 0;
    int modelHits = 0;
    int closeHits = 0;
    int momentumHits = 0;
};

// The baselines recorded for an entry whose periods are `periods`, in period order; a period whose
// record belongs to other period texts (an older evaluation of a re-added entry) or has none is left out.
std::vector<PeriodBaseline> ReadBaselines(const storage::Database& database, std::string_view code,
                                          std::string_view forecastType,
                                          const std::array<std::string, forecast::kPeriodCount>& periods);

// The model against the better rule over the periods recorded.
struct BaselineVerdict {
    int periods = 0;                                                       // periods with a record
    double modelAverage = 0.0, closeAverage = 0.0, momentumAverage = 0.0;  // mean accuracies in percent
    bool beatsBetterRule = false;  // modelAverage > max(closeAverage, momentumAverage)
    // For the user: "10 个期间平均：模型 57.5%，收盘价规则 55%，动量规则 48%；模型胜过较好的规则" (or
    // "…；模型没有胜过较好的规则"); "没有可比较的评测期间" without a record.
    std::string text;
};
BaselineVerdict JudgeBaselines(const std::vector<PeriodBaseline>& baselines);

}  // namespace korvane::tasks
