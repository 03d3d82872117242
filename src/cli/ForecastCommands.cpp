/*
 * Implements the train and forecast commands over StockForecast entries. RunEntryCommand parses
 * the options, opens the context and wraps the stop token in a Run, then calls the command's
 * lambda. That lambda opens the entries, either filtered to one code and type or all of them. It
 * then takes the single-entry path (TrainEntry, ForecastEntry), which prints progress as it
 * happens, or the batch path (TrainAll, ForecastAll). The batch path runs entries through
 * RunEntriesInParallel with one KlineSource copy per worker and collects download failures to
 * print at commit. Forecasts are stored and logged by StoreAndLog; the uploads recorded in the
 * database are sent afterwards by SendRecordedUploads.
 */
#include "cli/ForecastCommands.h"

#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "cli/CommandLine.h"
#include "cli/EntryContext.h"
#include "cli/ParallelEntries.h"
#include "cli/Usage.h"
#include "common/Number.h"
#include "common/Utf8.h"
#include "forecast/RuleComparison.h"
#include "marketdata/DailySeries.h"
#include "marketdata/SecurityCode.h"
#include "storage/Columns.h"
#include "storage/DataFolder.h"
#include "storage/FilterText.h"
#include "storage/Settings.h"
#include "storage/StorageError.h"
#include "storage/Vocabulary.h"
#include "tasks/AlgorithmParams.h"
#include "tasks/CloudAccount.h"
#include "tasks/DatabaseSetup.h"
#include "tasks/ForecastEntries.h"
#include "tasks/ForecastTask.h"
#include "tasks/PendingUploads.h"
#include "tasks/RunProgress.h"
#include "tasks/TrainTask.h"

namespace korvane::cli {

namespace {

namespace col = storage::col;

// The notice of the forecast list for a forecast of an untrained entry.
constexpr std::string_view kNotTrainedMessage = "该股票模型没有训练,无法进行预测!请您先进行模型训练!";

// type holds the stored price-type text (kHighPrice or kLowPrice), not the enum, because it is
// compared with the ForecastType column.
struct Options {
    std::string code, type, endDate;
    bool add = false;
    bool all = false;
    std::optional<uint64_t> seed;
    std::optional<int> jobs;
};

// --add and --seed are in the table only for train, so forecast does not list them among its
// options.
std::vector<OptionSpec> OptionTable(bool train) {
    std::vector<OptionSpec> table{SecurityCodeOption("--code"), PriceTypeOption("--type"),
                                  DateOption("--end-date"), FlagOption("--all"), JobsOption()};
    if (train) {
        table.push_back(FlagOption("--add"));
        table.push_back(WholeOption<uint64_t>("--seed", 0, std::numeric_limits<uint64_t>::max()));
    }
    return table;
}

// Rules: --all takes none of --code, --type, --end-date or --add; --jobs needs --all; a single
// entry needs --code and --type, and train also needs --end-date. For example, "train --code X
// --type 最高价" without --end-date ends with a usage error.
Options ParseOptions(const std::vector<std::string>& args, bool train) {
    const ParsedOptions given = ParseCommandLine(args, OptionTable(train));
    Options o;
    o.code = given.Get<std::string>("--code").value_or("");
    if (const auto type = given.Get<forecast::PriceType>("--type"))
        o.type = *type == forecast::PriceType::High ? forecast::kHighPrice : forecast::kLowPrice;
    o.endDate = given.Get<std::string>("--end-date").value_or("");
    o.add = given.Has("--add");
    o.all = given.Has("--all");
    o.seed = given.Get<uint64_t>("--seed");
    o.jobs = given.Get<int>("--jobs");
    const bool haveCode = given.Has("--code"), haveType = given.Has("--type"),
               haveEnd = given.Has("--end-date");
    if (o.all) {
        if (haveCode || haveType || haveEnd || o.add)
            throw UsageError("--all 不能与 --code、--type、--end-date" + std::string(train ? "、--add" : "") +
                             " 同时使用");
        return o;
    }
    if (o.jobs) throw UsageError("--jobs 只能与 --all 一起使用");
    if (!haveCode) throw UsageError("缺少参数 --code（或用 --all）");
    if (!haveType) throw UsageError("缺少参数 --type");
    if (train && !haveEnd) throw UsageError("缺少参数 --end-date");
    return o;
}

// The StockForecast entries the command works on, in the forecast list's order.
storage::TableView OpenEntries(const storage::Database& database, const Options& o) {
    // Sorted before filtering, so a forecast that matches several rows can take the last one in
    // entry order.
    storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
    view.SetSort(tasks::kEntryOrder);
    if (!o.all) {
        std::vector<std::string> clauses{storage::EqualsClause(col::StockCode, o.code),
                                         storage::EqualsClause(col::ForecastType, o.type)};
        // The end date is optional for forecast, so the filter can match more than one row of a
        // code and type.
        if (!o.endDate.empty()) clauses.push_back(storage::EqualsClause(col::TrainEndDate, o.endDate));
        view.SetFilter(storage::JoinClauses(clauses));
    }
    return view;
}

std::string EntryName(const storage::TableView& row) {
    return row.GetText(col::StockCode) + " " + row.GetText(col::StockName) + " " +
           row.GetText(col::ForecastType) + " 训练日期止 " + row.GetText(col::TrainEndDate);
}

std::string MissingEntry(const Options& o) {
    return "没有 " + o.code + " " + o.type + (o.endDate.empty() ? "" : " 训练日期止 " + o.endDate) +
           " 的预测记录";
}

// The training request of the row. Throws std::invalid_argument for a price type that is neither.
tasks::TrainRequest TrainRequestOf(const storage::TableView& row, const gp::GpParams& params,
                                   const Options& o) {
    tasks::TrainRequest request;
    request.code = row.GetText(col::StockCode);
    const auto type = forecast::ParsePriceType(row.GetText(col::ForecastType));
    // The only exception TrainEntry and the batch callers expect from this function; TrainEntry
    // turns it into an error line and Failed.
    if (!type) throw std::invalid_argument("预测类别不是 最高价 或 最低价");
    request.type = *type;
    request.endDate = row.GetText(col::TrainEndDate);
    request.params = params;
    // The engine's default seed stays unless --seed was given.
    if (o.seed) request.options.seed = *o.seed;
    return request;
}

// Why a training that delivered no model failed, for "错误: NAME：…"; nothing for a model or a stop.
std::optional<std::string> TrainFailure(const tasks::TrainOutcome& outcome) {
    // Only HistoryTooShort and CannotTrain yield text; LoadFailed is handled before this by the
    // callers, and Stopped and TrainedModel give nothing.
    if (const auto* tooShort = std::get_if<tasks::HistoryTooShort>(&outcome))
        return std::string(tasks::kHistoryTooShortMessage) + "（" + tooShort->reason + "）";
    if (const auto* cannot = std::get_if<tasks::CannotTrain>(&outcome)) return cannot->reason;
    return std::nullopt;
}

// The lines of a stored training.
std::string TrainedLines(const storage::TableView& row, const tasks::TrainedModel& trained) {
    // Called after StoreTrainedModel, so the column values are the ones just stored. Seconds and
    // seed come from the model itself.
    std::ostringstream out;
    out << "entry: " << EntryName(row) << "\n"
        << "train_status: " << row.GetText(col::TrainStatus) << "\n"
        << "fitness: " << row.GetText(col::TrainBestFitness) << "\n"
        << "trend_accuracy: " << row.GetText(col::TrainBestTrendAccuracy) << "\n"
        << "price_accuracy: " << row.GetText(col::TrainBestPriceAccuracy) << "\n"
        << "generations: " << row.GetText(col::TrainGene) << "\n"
        << "use_time: " << row.GetText(col::TrainUseTime) << "\n"
        << "seconds: " << FormatFixed(trained.seconds, 3) << "\n"
        << "seed: " << trained.seed << "\n"
        << "tree: " << trained.formula << "\n";
    return out.str();
}

ExitStatus TrainEntry(storage::TableView& row, const gp::GpParams& params, const Options& o, Context& ctx,
                      const Run& run) {
    tasks::TrainRequest request;
    try {
        request = TrainRequestOf(row, params, o);
    } catch (const std::invalid_argument& e) {
        run.err << "错误: " << EntryName(row) << "：" << e.what() << "\n";
        return ExitStatus::Failed;
    }

    // The lines say what the training window shows: a failed download as it happens, and each engine
    // report once (the report after the loop repeats the last one when the run ended on a tenth
    // generation).
    tasks::RunProgress shown(params.generations);
    // The download failure is printed only when the status changed, so a failure is not printed
    // again on later events. A generation line is printed only when the figures changed.
    auto progress = [&](const tasks::TrainEvent& event) {
        const tasks::RunProgress::Changes changed = shown.Apply(event);
        const tasks::RunView& view = shown.View();
        if (changed.status && view.failure) PrintLoadFailed(run.err, *view.failure, run.env.retry);
        if (!changed.figures) return;
        run.err << "generation " << view.figures.generations << "/" << view.progressMaximum << "  fitness "
                << view.figures.fitness << "  trend " << view.figures.trendAccuracy << "\n";
        run.err.flush();
    };
    const tasks::TrainOutcome outcome =
        tasks::RunTraining(request, ctx.source, progress, run.stop, run.env.retry);
    // The checks run in this order: download given up, failure text, stop, then the model, which
    // is the only case left for std::get below.
    if (const auto* failed = std::get_if<tasks::LoadFailed>(&outcome)) {
        PrintGaveUp(run.err, *failed);
        return ExitStatus::Failed;
    }
    if (const auto failure = TrainFailure(outcome)) {
        run.err << "错误: " << EntryName(row) << "：" << *failure << "\n";
        return ExitStatus::Failed;
    }
    if (std::holds_alternative<tasks::Stopped>(outcome)) return ExitStatus::Interrupted;

    const auto& trained = std::get<tasks::TrainedModel>(outcome);
    // The row is stored first, then printed, so TrainedLines shows the stored columns.
    tasks::StoreTrainedModel(row, trained);
    run.out << TrainedLines(row, trained);
    run.out.flush();
    // A stop during the engine run stores its best model, as the training window does, and ends a batch.
    return run.stop.stop_requested() ? ExitStatus::Interrupted : ExitStatus::Done;
}

// A job's outcome and the download failures on the way (printed when the entry is done, so that the
// jobs' lines do not mix).
template <typename Outcome>
struct OnWorker {
    // One finished run of a worker, with any download failures it met on the way.
    Outcome outcome;
    std::vector<tasks::LoadFailed> failures;
};

// train --all: up to --jobs entries at once on single-thread engines. A training the user stopped is
// not stored: the batch leaves it as it was.
ExitStatus TrainAll(storage::TableView& view, const gp::GpParams& params, const Options& o, Context& ctx,
                    const Run& run) {
    // The rows are captured before the batch starts, so rows added during the run are not taken.
    RowSnapshot rows(ctx.database, std::string(storage::tbl::StockForecast), view);
    const int jobs = o.jobs.value_or(tasks::DefaultJobCount());
    // One copy of the source per worker, indexed by the worker number, so that no two jobs share
    // one source.
    std::vector<tasks::KlineSource> sources(static_cast<std::size_t>(jobs), ctx.source);
    using Trained = OnWorker<tasks::TrainOutcome>;
    return RunEntriesInParallel<tasks::TrainRequest, Trained>(
        rows, jobs, run, "训练", EntryName,
        [&](storage::TableView& row) -> std::optional<tasks::TrainRequest> {
            tasks::TrainRequest request = TrainRequestOf(row, params, o);
            // Each job gets a single-thread engine, so up to --jobs engines run side by side.
            request.options.threads = 1;
            request.options.reportEvery = 0;  // nobody watches a batch entry's generations
            return request;
        },
        [&](tasks::TrainRequest& request, int worker, std::stop_token stop) {
            // Stopped is only a starting value; RunTraining's outcome replaces it.
            Trained done{tasks::Stopped{}, {}};
            done.outcome = tasks::RunTraining(
                request, sources[static_cast<std::size_t>(worker)],
                [&](const tasks::TrainEvent& event) {
                    if (const auto* failed = std::get_if<tasks::LoadFailed>(&event))
                        done.failures.push_back(*failed);
                },
                stop, run.env.retry);
            // A run cut short by the stop still delivers a model: the batch does not store it.
            if (stop.stop_requested() && std::holds_alternative<tasks::TrainedModel>(done.outcome) &&
                std::get<tasks::TrainedModel>(done.outcome).generations < request.params.generations)
                done.outcome = tasks::Stopped{};
            return done;
        },
        [&](storage::TableView& row, tasks::TrainRequest&, Trained& done) {
            // The failures gathered by the worker are printed now, before the entry's result, so
            // the jobs' lines stay separate.
            PrintFailures(run, done.failures);
            EntryCommitted committed;
            if (const auto* failed = std::get_if<tasks::LoadFailed>(&done.outcome)) {
                committed = DownloadGaveUp(run, *failed);
            } else if (const auto failure = TrainFailure(done.outcome)) {
                committed.status = ExitStatus::Failed;
                committed.errorText = *failure;
                committed.note = "失败";
            } else if (std::holds_alternative<tasks::Stopped>(done.outcome)) {
                committed = StoppedUnstored();
            } else {
                const auto& trained = std::get<tasks::TrainedModel>(done.outcome);
                tasks::StoreTrainedModel(row, trained);
                committed.block = TrainedLines(row, trained);
            }
            return committed;
        });
}

// The lines of a stored forecast, up to its days. Model and close rule are compared on the days after
// the training end only (an open forecast's first lines judge days the model was trained on):
// beats_baseline says "是" only when the model is significantly ahead there.
std::string ForecastLines(const storage::TableView& row, const forecast::ForecastFigures& f) {
    // Model and rule are compared on the days after the training end only.
    const forecast::RuleComparison rule = forecast::AfterEndComparison(f);
    std::ostringstream out;
    out << "entry: " << EntryName(row) << "\n"
        << "forecast_date: " << row.GetText(col::ForecastDate) << "\n"
        << "status: " << row.GetText(col::ForecastStatus) << "\n"
        << "accuracy: " << row.GetText(col::ForecastAccuracy) << "% "
        << forecast::PredictabilityTip(f.accuracy) << "\n"
        << "baseline_accuracy: " << FormatUpToDecimals(f.baselineAccuracy, 2) << "% （明日"
        << row.GetText(col::ForecastType) << " = 昨日收盘价）\n"
        << "beats_baseline: " << (rule.verdict == forecast::RuleVerdict::Ahead ? "是" : "否") << "\n"
        << "accuracy_after_training: " << forecast::AfterEndText(f.daysAfterEnd, f.agreeingAfterEnd) << "\n"
        << "baseline_after_training: " << forecast::AfterEndText(f.daysAfterEnd, f.baselineAgreeingAfterEnd)
        << "\n"
        << "rule_days_after_training: " << rule.days << "\n"
        << "rule_model_only: " << rule.modelOnly << "\n"
        << "rule_rule_only: " << rule.ruleOnly << "\n"
        << "rule_verdict: " << rule.VerdictString() << "\n"
        << "rule_p_value: " << rule.PValueString() << "\n"
        << "trend: " << row.GetText(col::ForecastTrend) << "\n"
        << "strategy: " << row.GetText(col::ForecastStrategy) << "\n";
    // Numbering starts at 1, with a zero before single digits. Example: 12 lines of an ended
    // forecast print day_01 to day_11, skipping the last one.
    for (std::size_t k = 1; k <= f.lines.size(); ++k) {
        if (f.ended && k == f.lines.size()) break;  // an ended forecast has no next-day line
        const forecast::TrendLine& line = f.lines[k - 1];
        out << "day_" << (k < 10 ? "0" : "") << k << ": " << line.date << " 预测 " << line.predicted
            << " 真实 " << line.real << " " << line.verdict << " " << line.strategy << "\n";
    }
    return out.str();
}

// Stores a forecast in the row and logs it (with its upload recorded) when its outcome is new. True when
// a log row was appended.
bool StoreAndLog(storage::TableView& row, storage::TableView& log, const forecast::ForecastFigures& f,
                 tasks::AccountKeeper& keeper, Context& ctx) {
    // The row is stored before logging, so LogNewOutcome and the upload query see the new values.
    // The account id and the time are read once so that the log row and its upload agree.
    tasks::StoreForecast(row, f);
    const std::string korvaneId = keeper.Current().korvaneId;
    const std::string time = tasks::LogTimeText();
    return tasks::LogNewOutcome(ctx.database, log, row, korvaneId, time,
                                tasks::ForecastUploadQuery(row, korvaneId, time));
}

std::string LogLine(bool appended) {
    return std::string("log: ") + (appended ? "新增一行" : "已有相同记录") + "\n";
}

void PrintUploadFailure(const Run& run, const std::string& failure) {
    run.err << "错误: 预测结果已保存，但上传到云服务失败：" << failure << "（未上传的结果下次一并上传）\n";
}

ExitStatus ForecastEntry(storage::TableView& row, storage::TableView& log, tasks::AccountKeeper& keeper,
                         Context& ctx, const Run& run) {
    // The download-failure callback prints each failure as it happens, with the retry settings.
    const tasks::ForecastRequest request = tasks::ForecastRequestFromRow(row);
    const tasks::ForecastOutcome outcome = tasks::RunForecast(
        request, ctx.source,
        [&](const tasks::LoadFailed& failed) { PrintLoadFailed(run.err, failed, run.env.retry); }, run.stop,
        run.env.retry);
    if (const auto* failed = std::get_if<tasks::LoadFailed>(&outcome)) {
        PrintGaveUp(run.err, *failed);
        return ExitStatus::Failed;
    }
    if (const auto* unavailable = std::get_if<forecast::RowsUnavailable>(&outcome)) {
        run.err << "错误: " << EntryName(row) << "：" << unavailable->message << "\n";
        return ExitStatus::Failed;
    }
    if (std::holds_alternative<tasks::Stopped>(outcome)) return ExitStatus::Interrupted;

    const auto& done = std::get<tasks::ForecastDone>(outcome);
    // The store and log happen before any upload, so a failed upload still leaves the forecast
    // stored and logged.
    const bool appended = StoreAndLog(row, log, done.figures, keeper, ctx);

    // Uploads that failed before go first, then this one (the newest, when the outcome is new).
    const std::vector<tasks::PendingUpload> pending = tasks::ReadPendingUploads(ctx.database);
    // Row ids start at 1: -1 stands for "no upload of this forecast's own".
    const std::int64_t own = appended && !pending.empty() ? pending.back().id : -1;
    ExitStatus result = ExitStatus::Done;
    std::size_t earlierSent = 0;
    bool ownSent = false;
    if (!pending.empty()) {
        // Sends every recorded upload, not just this one. Acknowledged ids are split between this
        // forecast's upload and earlier ones for the printed counts.
        const UploadReport sent = SendRecordedUploads(keeper, ctx.database, run.stop);
        for (const std::int64_t id : sent.acknowledged) {
            if (id == own)
                ownSent = true;
            else
                ++earlierSent;
        }
        if (sent.stopped) result = ExitStatus::Interrupted;
        // Checked after the stop, so an upload failure reports NotUploaded even when the sending
        // was also stopped.
        if (sent.failure) {
            PrintUploadFailure(run, *sent.failure);
            result = ExitStatus::NotUploaded;
        }
    }
    // Three cases: an outcome the log already had needs no upload; this forecast's own id was
    // acknowledged; or it was not.
    const std::string upload = !appended ? "无需上传（与已记录的预测结果相同）" : ownSent ? "已上传" : "失败";

    run.out << ForecastLines(row, done.figures) << LogLine(appended) << "upload: " << upload << "\n"
            << "pending_uploads_sent: " << earlierSent << "\n"
            << "tree: " << done.formula << "\n";
    run.out.flush();
    return result;
}

// forecast --all: up to --jobs entries at once (the work is mostly the download). Untrained entries are
// passed over, as the forecast list's batch does. The new outcomes are uploaded together at the end.
ExitStatus ForecastAll(storage::TableView& view, tasks::AccountKeeper& keeper, Context& ctx, const Run& run,
                       const Options& o) {
    RowSnapshot rows(ctx.database, std::string(storage::tbl::StockForecast), view);
    const int jobs = o.jobs.value_or(tasks::DefaultJobCount());
    std::vector<tasks::KlineSource> sources(static_cast<std::size_t>(jobs), ctx.source);
    // One log view, opened once, takes every entry's new outcome in the batch.
    storage::TableView log = ctx.database.OpenTable(storage::tbl::SysLogForecast);
    using Forecast = OnWorker<tasks::ForecastOutcome>;
    ExitStatus status = RunEntriesInParallel<tasks::ForecastRequest, Forecast>(
        rows, jobs, run, "预测", EntryName,
        [&](storage::TableView& row) -> std::optional<tasks::ForecastRequest> {
            // Untrained entries are skipped: no request is made and no download is done for them.
            if (row.GetText(col::TrainStatus) != storage::vocab::Trained) {
                run.err << "跳过：模型没有训练\n";
                return std::nullopt;
            }
            return tasks::ForecastRequestFromRow(row);
        },
        [&](tasks::ForecastRequest& request, int worker, std::stop_token stop) {
            Forecast done{tasks::Stopped{}, {}};
            done.outcome = tasks::RunForecast(
                request, sources[static_cast<std::size_t>(worker)],
                [&](const tasks::LoadFailed& failed) { done.failures.push_back(failed); }, stop,
                run.env.retry);
            return done;
        },
        [&](storage::TableView& row, tasks::ForecastRequest&, Forecast& done) {
            PrintFailures(run, done.failures);
            EntryCommitted committed;
            if (const auto* failed = std::get_if<tasks::LoadFailed>(&done.outcome)) {
                committed = DownloadGaveUp(run, *failed);
            } else if (const auto* unavailable = std::get_if<forecast::RowsUnavailable>(&done.outcome)) {
                committed.status = ExitStatus::Failed;
                committed.errorText = unavailable->message;
                committed.note = "失败";
            } else if (std::holds_alternative<tasks::Stopped>(done.outcome)) {
                committed = StoppedUnstored();
            } else {
                const auto& forecast = std::get<tasks::ForecastDone>(done.outcome);
                // The row is stored and logged when its result is committed; the uploads wait
                // until all entries are done.
                const bool appended = StoreAndLog(row, log, forecast.figures, keeper, ctx);
                committed.block = ForecastLines(row, forecast.figures) + LogLine(appended) +
                                  "tree: " + forecast.formula + "\n";
            }
            return committed;
        });
    // No uploads are sent after a stop or when nothing is pending. The batch status is returned as
    // it is.
    if (run.stop.stop_requested() || tasks::ReadPendingUploads(ctx.database).empty()) return status;
    const UploadReport sent = SendRecordedUploads(keeper, ctx.database, run.stop);
    run.out << "\nuploads_sent: " << sent.acknowledged.size() << "\n";
    if (sent.failure) {
        PrintUploadFailure(run, *sent.failure);
        // Worse keeps the more severe of the two statuses, so a Failed entry is not hidden by
        // NotUploaded.
        status = Worse(status, ExitStatus::NotUploaded);
    }
    return status;
}

template <typename PerEntry>
int RunEntryCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const CommandEnvironment& env, bool train, PerEntry perEntry) {
    // Ctrl+C ends a download at once and an engine run after its generation (whose model is stored),
    // then the command with status 130; a batch takes no further entry.
    return RunCommand({.usage = train ? kTrainUsage : kForecastUsage}, err, [&](std::stop_token stop) {
        const Options o = ParseOptions(args, train);
        Context ctx = OpenContext();
        // The stop token moves into the Run that every entry function reads.
        const Run run{out, err, env, std::move(stop)};
        return perEntry(o, ctx, run);
    });
}

}  // namespace

int TrainCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const CommandEnvironment& env) {
    return RunEntryCommand(args, out, err, env, true, [](const Options& o, Context& ctx, const Run& run) {
        // Training reads the parameter set for forecasts from the database once for all entries.
        const gp::GpParams params = tasks::ReadParamSet(ctx.database, tasks::ParamSet::Forecast);
        storage::TableView view = OpenEntries(ctx.database, o);
        if (o.all) return TrainAll(view, params, o, ctx, run);

        bool added = false;
        // A code that is not in the security list is refused. An existing entry with the same end
        // date is retrained instead of added again.
        if (o.add) {
            const std::optional<tasks::NewEntry> entry = tasks::FindNewEntry(ctx.database, o.code, o.type);
            if (!entry) {
                run.err << "错误: 证券代码 " << o.code << " 不在证券列表中\n";
                return ExitStatus::Failed;
            }
            if (tasks::AddForecastEntry(view, *entry, o.endDate) == tasks::AddResult::Added) {
                added = true;
                run.err << "已增加预测记录 " << o.code << " " << o.type << " 训练日期止 " << o.endDate
                        << "\n";
            } else {
                run.err << "预测记录已存在，重新训练该记录\n";
            }
            // Refresh lets the view see the added row; First places the view on it, the only row
            // that matches the filter.
            view.Refresh();
            view.First();
        }
        if (view.Eof()) {
            run.err << "错误: " << MissingEntry(o) << "（加 --add 先增加该记录）\n";
            return ExitStatus::Failed;
        }
        const ExitStatus result = TrainEntry(view, params, o, ctx, run);
        // An entry this command added and could not train is taken out again: a failed command leaves the
        // list as it was.
        if (added && view.GetText(col::TrainStatus) != storage::vocab::Trained) {
            view.Delete();
            run.err << "没有训练成功，已撤销增加的预测记录\n";
        }
        if (result == ExitStatus::Interrupted) run.err << "已终止\n";
        return result;
    });
}

int ForecastCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const CommandEnvironment& env) {
    return RunEntryCommand(args, out, err, env, false, [](const Options& o, Context& ctx, const Run& run) {
        // The account and log are opened for single and batch forecasts alike; both store and log
        // outcomes.
        tasks::SettingsSecretStore secrets(ctx.folder);
        tasks::AccountKeeper keeper(tasks::LoadAccountIdentity(ctx.folder), secrets, ctx.folder);
        storage::TableView log = ctx.database.OpenTable(storage::tbl::SysLogForecast);
        storage::TableView view = OpenEntries(ctx.database, o);
        if (o.all) return ForecastAll(view, keeper, ctx, run, o);

        if (view.Eof()) {
            run.err << "错误: " << MissingEntry(o) << "\n";
            return ExitStatus::Failed;
        }
        if (view.RecordCount() > 1) {
            view.Last();  // the latest training end date
            run.err << o.code << " " << o.type << " 有 " << view.RecordCount()
                    << " 条预测记录，预测训练日期止最晚的 " << view.GetText(col::TrainEndDate)
                    << " 一条（可用 --end-date 选择）\n";
        }
        // The refusal names the train command with the row's own end date, to train exactly this
        // entry.
        if (view.GetText(col::TrainStatus) != storage::vocab::Trained) {
            run.err << "错误: " << kNotTrainedMessage << "（korvane-cli train --code " << o.code << " --type "
                    << o.type << " --end-date " << view.GetText(col::TrainEndDate) << "）\n";
            return ExitStatus::Failed;
        }
        const ExitStatus result = ForecastEntry(view, log, keeper, ctx, run);
        if (result == ExitStatus::Interrupted) run.err << "已终止\n";
        return result;
    });
}

}  // namespace korvane::cli
