#include "cli/EvaluateCommand.h"

#include <algorithm>
#include <limits>
#include <ostream>
#include <sstream>
#include <tuple>

#include "cli/CommandLine.h"
#include "cli/EvaluateImport.h"
#include "cli/ParallelEntries.h"
#include "cli/Usage.h"
#include "common/Number.h"
#include "common/Text.h"
#include "marketdata/KlineDates.h"
#include "storage/Columns.h"
#include "storage/FilterText.h"
#include "storage/StorageError.h"
#include "storage/Vocabulary.h"
#include "tasks/AlgorithmParams.h"
#include "tasks/CloudAccount.h"
#include "tasks/EvaluationEntries.h"
#include "tasks/EvaluationShard.h"
#include "tasks/EvaluationTask.h"
#include "tasks/ForecastTask.h"

namespace korvane::cli {

namespace {

namespace col = storage::col;

struct Options {
    std::string code, type, filter;
    bool add = false;
    bool all = false;
    std::optional<uint64_t> seed;
    std::optional<int> jobs;
    // --shard K/N --out FILE: evaluate the entries of shard K of N into FILE, storing nothing here.
    int shard = 0, shardCount = 0;
    std::string out;
};

// "K/N" with 1 <= K <= N <= 100000.
void ParseShard(const std::string& text, Options& o) {
    const std::size_t slash = text.find('/');
    const auto whole = [](std::string_view part) -> std::optional<int> {
        if (part.empty() || part.size() > 6) return std::nullopt;
        int value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        return value;
    };
    const auto k = slash == std::string::npos ? std::nullopt : whole(std::string_view(text).substr(0, slash));
    const auto n =
        slash == std::string::npos ? std::nullopt : whole(std::string_view(text).substr(slash + 1));
    if (!k || !n || *n < 1 || *n > 100000 || *k < 1 || *k > *n)
        throw UsageError("--shard 应为 K/N（1 ≤ K ≤ N ≤ 100000），例如 --shard 3/20");
    o.shard = *k;
    o.shardCount = *n;
}

Options ParseOptions(const std::vector<std::string>& args) {
    const ParsedOptions given =
        ParseCommandLine(args, {SecurityCodeOption("--code"), PriceTypeOption("--type"), FlagOption("--add"),
                                FlagOption("--all"), TextOption("--filter"),
                                WholeOption<uint64_t>("--seed", 0, std::numeric_limits<uint64_t>::max()),
                                JobsOption(), TextOption("--shard"), TextOption("--out")});
    Options o;
    o.code = given.Get<std::string>("--code").value_or("");
    if (const auto type = given.Get<forecast::PriceType>("--type"))
        o.type = *type == forecast::PriceType::High ? forecast::kHighPrice : forecast::kLowPrice;
    o.filter = given.Get<std::string>("--filter").value_or("");
    o.add = given.Has("--add");
    o.all = given.Has("--all");
    o.seed = given.Get<uint64_t>("--seed");
    o.jobs = given.Get<int>("--jobs");
    o.out = given.Get<std::string>("--out").value_or("");
    if (o.all) {
        if (given.Has("--code") || given.Has("--type") || o.add)
            throw UsageError("--all 不能与 --code、--type、--add 同时使用");
        if (given.Has("--shard")) {
            ParseShard(*given.Get<std::string>("--shard"), o);
            if (o.out.empty()) throw UsageError("--shard 需要 --out FILE（分片的结果写入该文件）");
            // Every shard must seed alike, or the split would not give the rows of one serial run.
            if (!o.seed) throw UsageError("--shard 需要 --seed N（各分片须用同一个种子）");
        } else if (given.Has("--out")) {
            throw UsageError("--out 只能与 --shard 一起使用");
        }
        return o;
    }
    for (const char* batchOnly : {"--filter", "--jobs", "--shard", "--out"})
        if (given.Has(batchOnly)) throw UsageError(std::string(batchOnly) + " 只能与 --all 一起使用");
    if (!given.Has("--code")) throw UsageError("缺少参数 --code（或用 --all）");
    if (!given.Has("--type")) throw UsageError("缺少参数 --type");
    return o;
}

std::string EntryName(const storage::TableView& row) {
    return row.GetText(col::StockCode) + " " + row.GetText(col::StockName) + " " +
           row.GetText(col::ForecastType);
}

std::string Percent(int hits, int days) {
    const std::string text = forecast::AccuracyText(hits, days);
    return text.empty() ? "-" : text + "%";
}

// Adds the entry from the securities list with the ten periods of its trading days up to today. False
// (with the reason printed) when it cannot be added; an entry already there is evaluated again.
bool AddEntry(storage::TableView& entries, const Options& o, Context& ctx, const Run& run, bool& added) {
    storage::TableView info = ctx.database.OpenTable(storage::tbl::StockInfo, storage::ViewAccess::ReadOnly);
    info.SetFilter(storage::EqualsClause(col::StockCode, o.code));
    if (info.Eof()) {
        run.err << "错误: 证券代码 " << o.code << " 不在证券列表中\n";
        return false;
    }
    const std::string today = marketdata::IsoFromRequestDate(marketdata::TodayRequestDate()).value_or("");
    std::variant<std::vector<std::string>, std::string> dates;
    for (int attempt = 1;; ++attempt) {
        dates = tasks::LoadTradingDates(ctx.source, o.code, today, run.stop);
        if (std::holds_alternative<std::vector<std::string>>(dates) || run.stop.stop_requested()) break;
        const tasks::LoadFailed failed{attempt, std::get<std::string>(dates)};
        PrintLoadFailed(run.err, failed, run.env.retry);
        if (run.env.retry.Exhausted(attempt)) {
            PrintGaveUp(run.err, failed);
            return false;
        }
        if (tasks::PauseUnlessStopped(run.env.retry, attempt, run.stop)) break;
    }
    if (run.stop.stop_requested()) return false;
    const auto& days = std::get<std::vector<std::string>>(dates);
    const auto periods = forecast::EvaluationPeriods(days);
    if (!periods) {
        run.err << "错误: " << tasks::kShortHistoryMessage << "（" << o.code << " 只有 " << days.size()
                << " 个交易日，至少需要 " << forecast::kEntryHistoryDays << " 个）\n";
        return false;
    }
    if (tasks::AddEvaluationEntry(entries, tasks::SecurityFromRow(info), o.type, *periods) ==
        tasks::AddResult::Added) {
        added = true;
        run.err << "已增加评测记录 " << o.code << " " << o.type << "（" << periods->front().substr(0, 10)
                << " 至 " << periods->back().substr(12) << " 的 10 个期间）\n";
    } else {
        run.err << "评测记录已存在，重新评测该记录\n";
    }
    return true;
}

// The lines of the periods measured: accuracy, both rules, price error and seed.
std::string PeriodLines(const std::string& entry, const std::vector<tasks::PeriodResult>& periods) {
    std::ostringstream out;
    out << "entry: " << entry << "\n";
    for (const tasks::PeriodResult& p : periods) {
        const int days = p.baselines.days;
        out << "period_" << (p.index < 10 ? "0" : "") << p.index << ": " << p.span << " 准确度 "
            << p.score.accuracyText << "% 收盘价规则 " << Percent(p.baselines.closeHits, days) << " 动量规则 "
            << Percent(p.baselines.momentumHits, days) << " 价格误差 " << FormatShortest(p.score.priceError)
            << " seed " << p.seed << "\n";
    }
    return out.str();
}

// The summary stored, and the model against the rules over the stored periods.
std::string SummaryLines(const storage::Database& database, const storage::TableView& row,
                         const forecast::EvaluationSummary& summary) {
    const auto periods = tasks::EvaluationRequestFromRow(row).periods;
    const tasks::BaselineVerdict verdict = tasks::JudgeBaselines(
        tasks::ReadBaselines(database, row.GetText(col::StockCode), row.GetText(col::ForecastType), periods));
    std::ostringstream out;
    out << "accuracy_above60: " << FormatShortest(summary.above60) << "\n"
        << "accuracy_avg: " << FormatShortest(summary.average) << "\n"
        << "accuracy_min: " << FormatShortest(summary.minimum) << "\n"
        << "accuracy_max: " << FormatShortest(summary.maximum) << "\n"
        << "grade: " << summary.grade << "\n"
        << "test_status: " << row.GetText(col::TestStatus) << "\n"
        << "baselines: " << verdict.text << "\n"
        << "beats_better_rule: " << (verdict.beatsBetterRule ? "是" : "否") << "\n";
    // The paired test over the days of the run just stored, against the better rule.
    const std::optional<tasks::RuleMeasure> measure = tasks::ReadRuleMeasure(database, row);
    const std::string none(forecast::kNoFigure);
    out << "rule_verdict: " << (measure ? measure->VerdictString() : none) << "\n"
        << "rule_p_value: " << (measure ? measure->PValueString() : none) << "\n";
    return out.str();
}

// The entry's periods whose accuracies come from a run that did not finish, and what that means:
// "unfinished_periods: 1–5" and "unfinished: 期间1–5来自一次未完成的评测（…）…".
std::string UnfinishedLines(const storage::Database& database, const storage::TableView& row) {
    const tasks::UnfinishedPeriods unfinished = tasks::ReadUnfinishedPeriods(database, row);
    const bool evaluated = TrimBlanks(row.GetText(col::TestStatus)) == storage::vocab::Evaluated;
    return "unfinished_periods: " + tasks::PeriodRangesText(unfinished.periods) + "\n" +
           "unfinished: " + tasks::UnfinishedPeriodsNotice(unfinished, evaluated) + "\n";
}

// Sends the recorded uploads and says how it went: "upload: …" and "uploads_sent: n".
ExitStatus SendUploads(tasks::AccountKeeper& keeper, Context& ctx, const Run& run) {
    ExitStatus status = ExitStatus::Done;
    const UploadReport sent = SendRecordedUploads(keeper, ctx.database, run.stop);
    if (sent.stopped) status = ExitStatus::Interrupted;
    if (sent.failure) {
        run.err << "错误: 评测结果已保存，但上传到云服务失败：" << *sent.failure
                << "（未上传的结果下次一并上传）\n";
        status = ExitStatus::NotUploaded;
    }
    run.out << "upload: "
            << (sent.failure   ? "失败"
                : sent.stopped ? "已取消"
                               : "已上传")
            << "\n"
            << "uploads_sent: " << sent.acknowledged.size() << "\n";
    run.out.flush();
    return status;
}

ExitStatus EvaluateEntry(storage::TableView& row, const gp::GpParams& params, const Options& o,
                         tasks::AccountKeeper& keeper, Context& ctx, const Run& run) {
    tasks::EvaluationRequest request;
    try {
        request = tasks::EvaluationRequestFromRow(row);
    } catch (const std::invalid_argument& e) {
        run.err << "错误: " << EntryName(row) << "：" << e.what() << "\n";
        return ExitStatus::Failed;
    }
    request.params = params;
    request.seed = o.seed;

    tasks::RunProgress shown(params.generations);
    auto progress = [&](const tasks::RunEvent& event) {
        const tasks::RunProgress::Changes changed = shown.Apply(event);
        const tasks::RunView& view = shown.View();
        if (std::holds_alternative<tasks::PeriodStarted>(event)) {
            run.err << "期间 " << view.period << "/" << view.periodCount << "：" << view.periodSpan << "\n";
            run.err.flush();
        }
        if (changed.status && view.failure) PrintLoadFailed(run.err, *view.failure, run.env.retry);
    };
    // Each period is stored as soon as it is measured: an interrupted evaluation keeps what it measured,
    // and the record of this run says so.
    tasks::EvaluationRunRecord record{tasks::LogTimeText(), std::nullopt};
    auto measured = [&](const tasks::PeriodResult& period) {
        tasks::StorePeriod(ctx.database, row, period, record);
        run.err << "期间 " << period.index << " 准确度 " << period.score.accuracyText << "%\n";
        run.err.flush();
    };
    const tasks::EvaluationRun result =
        tasks::RunEvaluation(request, ctx.source, progress, measured, run.stop, run.env.retry);
    if (result.end == tasks::EvaluationRun::End::GaveUp) {
        if (result.failure) PrintGaveUp(run.err, *result.failure);
        if (!result.periods.empty()) run.out << UnfinishedLines(ctx.database, row);
        return ExitStatus::Failed;
    }

    run.out << PeriodLines(EntryName(row), result.periods);
    if (result.end == tasks::EvaluationRun::End::Stopped) {
        run.out << "status: 已终止（已保存 " << result.periods.size() << " 个期间的准确度，评测结果未变）\n"
                << UnfinishedLines(ctx.database, row);
        run.out.flush();
        return ExitStatus::Interrupted;
    }

    const forecast::EvaluationSummary summary =
        tasks::StoreEvaluation(ctx.database, row, keeper.Current().korvaneId, tasks::LogTimeText(), record);
    run.out << SummaryLines(ctx.database, row, summary);
    return SendUploads(keeper, ctx, run);
}

// An evaluation of a batch, run on a worker: what it came to and the download failures on the way
// (printed when the entry is done, so that the jobs' lines do not mix).
struct BatchEvaluation {
    std::string startTime;  // when the worker began it
    tasks::EvaluationRun run;
    std::vector<tasks::LoadFailed> failures;
};

BatchEvaluation EvaluateOnWorker(const tasks::EvaluationRequest& request, tasks::SeriesSource& source,
                                 std::stop_token stop, const tasks::RetryPolicy& retry) {
    BatchEvaluation done;
    done.startTime = tasks::LogTimeText();
    done.run = tasks::RunEvaluation(
        request, source,
        [&](const tasks::RunEvent& event) {
            if (const auto* failed = std::get_if<tasks::LoadFailed>(&event)) done.failures.push_back(*failed);
        },
        {}, std::move(stop), retry);
    return done;
}

// --all: the entries in view, up to --jobs at once, each on a single-thread engine. Locally each
// complete evaluation is stored whole; with --shard only the shard's entries are evaluated and written
// to the --out file, and nothing is stored here.
ExitStatus EvaluateAll(storage::TableView& view, const gp::GpParams& params, const Options& o, Context& ctx,
                       const Run& run) {
    const bool sharded = o.shardCount > 0;
    RowSnapshot rows(
        ctx.database, std::string(storage::tbl::StockSelection), view, [&](const storage::TableView& row) {
            return !sharded || tasks::ShardOf(row.GetText(col::StockCode), row.GetText(col::ForecastType),
                                              o.shardCount) == o.shard;
        });
    if (sharded)
        run.err << "分片 " << o.shard << "/" << o.shardCount << "：" << rows.RecordCount() << " 条评测记录\n";
    const int jobs = o.jobs.value_or(tasks::DefaultJobCount());
    std::vector<tasks::KlineSource> sources(static_cast<std::size_t>(jobs), ctx.source);
    // A shard stores and uploads nothing: it needs no account.
    tasks::SettingsSecretStore secrets(ctx.folder);
    std::optional<tasks::AccountKeeper> keeper;
    if (!sharded) keeper.emplace(tasks::LoadAccountIdentity(ctx.folder), secrets, ctx.folder);

    tasks::ShardFile shardFile;
    const ExitStatus status = RunEntriesInParallel<tasks::EvaluationRequest, BatchEvaluation>(
        rows, jobs, run, "评测", EntryName,
        [&](storage::TableView& row) -> std::optional<tasks::EvaluationRequest> {
            tasks::EvaluationRequest request = tasks::EvaluationRequestFromRow(row);
            request.params = params;
            request.seed = o.seed;
            request.options.threads = 1;
            request.options.reportEvery = 0;  // nobody watches a batch entry's generations
            return request;
        },
        [&](tasks::EvaluationRequest& request, int worker, std::stop_token stop) {
            return EvaluateOnWorker(request, sources[static_cast<std::size_t>(worker)], std::move(stop),
                                    run.env.retry);
        },
        [&](storage::TableView& row, tasks::EvaluationRequest& request, BatchEvaluation& done) {
            PrintFailures(run, done.failures);
            const tasks::EvaluationRun& result = done.run;
            if (result.end == tasks::EvaluationRun::End::GaveUp && result.failure)
                return DownloadGaveUp(run, *result.failure);
            if (result.end != tasks::EvaluationRun::End::Complete) return StoppedUnstored();
            EntryCommitted committed;
            const std::string name = EntryName(row);
            if (sharded) {
                tasks::ShardEntry entry;
                entry.code = row.GetText(col::StockCode);
                entry.stockName = row.GetText(col::StockName);
                entry.forecastType = row.GetText(col::ForecastType);
                entry.periods = request.periods;
                entry.results = result.periods;
                for (tasks::PeriodResult& p : entry.results) p.model = {};
                entry.updateTime = tasks::LogTimeText();
                entry.startTime = done.startTime;
                std::array<double, forecast::kPeriodCount> accuracies{};
                for (const tasks::PeriodResult& p : result.periods)
                    accuracies[static_cast<std::size_t>(p.index - 1)] = p.score.accuracy;
                committed.block = PeriodLines(name, result.periods) +
                                  "grade: " + forecast::Summarize(accuracies).grade + "\n";
                shardFile.entries.push_back(std::move(entry));
                return committed;
            }
            const forecast::EvaluationSummary summary =
                tasks::StoreCompleteEvaluation(ctx.database, row, result.periods, keeper->Current().korvaneId,
                                               tasks::LogTimeText(), done.startTime);
            committed.block = PeriodLines(name, result.periods) + SummaryLines(ctx.database, row, summary);
            return committed;
        });
    if (sharded) {
        // What finished is written also when the batch was interrupted, in the entries' key order
        // whatever order the jobs finished in.
        std::sort(shardFile.entries.begin(), shardFile.entries.end(),
                  [](const tasks::ShardEntry& a, const tasks::ShardEntry& b) {
                      return std::tie(a.code, a.forecastType) < std::tie(b.code, b.forecastType);
                  });
        shardFile.params = params;
        shardFile.seed = *o.seed;
        shardFile.shard = o.shard;
        shardFile.shardCount = o.shardCount;
        tasks::WriteShardFile(o.out, shardFile);
        run.out << "\nshard: " << o.shard << "/" << o.shardCount << "\n"
                << "shard_file: " << o.out << "\n"
                << "shard_entries: " << shardFile.entries.size() << "\n";
        run.out.flush();
        return status;
    }
    // The evaluations stored are uploaded together once the batch is over; what fails is sent again with
    // the next upload.
    run.out << "\n";
    return Worse(status, run.stop.stop_requested() ? ExitStatus::Done : SendUploads(*keeper, ctx, run));
}

}  // namespace

int EvaluateCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const CommandEnvironment& env) {
    if (!args.empty() && args.front() == "import")
        return EvaluateImportCommand({args.begin() + 1, args.end()}, out, err, env);
    // Ctrl+C ends a download at once and an engine run after its generation, then the command with
    // status 130. For one entry the period under way is still measured and stored; a batch takes no
    // further entry and stores none of those under way.
    return RunCommand({.usage = kEvaluateUsage}, err, [&](std::stop_token stop) {
        const Options o = ParseOptions(args);
        Context ctx = OpenContext();
        const Run run{out, err, env, std::move(stop)};
        const gp::GpParams params = tasks::ReadParamSet(ctx.database, tasks::ParamSet::Evaluation);
        storage::TableView view = ctx.database.OpenTable(storage::tbl::StockSelection);
        view.SetSort(tasks::kEvaluationOrder);
        if (o.all) {
            if (!o.filter.empty()) {
                try {
                    view.SetFilter(o.filter);
                } catch (const storage::StorageError& e) {
                    throw UsageError("--filter 不是有效的筛选条件：" + std::string(e.what()));
                }
            }
            return EvaluateAll(view, params, o, ctx, run);
        }

        tasks::SettingsSecretStore secrets(ctx.folder);
        tasks::AccountKeeper keeper(tasks::LoadAccountIdentity(ctx.folder), secrets, ctx.folder);
        view.SetFilter(storage::JoinClauses({storage::EqualsClause(col::StockCode, o.code),
                                             storage::EqualsClause(col::ForecastType, o.type)}));
        bool added = false;
        if (o.add) {
            if (!AddEntry(view, o, ctx, run, added))
                return run.stop.stop_requested() ? ExitStatus::Interrupted : ExitStatus::Failed;
            view.Refresh();
            view.First();
        }
        if (view.Eof()) {
            run.err << "错误: 没有 " << o.code << " " << o.type << " 的评测记录（加 --add 先增加该记录）\n";
            return ExitStatus::Failed;
        }
        const ExitStatus result = EvaluateEntry(view, params, o, keeper, ctx, run);
        // An entry this command added and could not measure at all is taken out again: a failed command
        // leaves the list as it was. One with periods measured keeps them.
        if (added && result != ExitStatus::Done && result != ExitStatus::NotUploaded &&
            view.GetText(col::Accuracy(1)).empty()) {
            view.Delete();
            run.err << "没有评测任何期间，已撤销增加的评测记录\n";
        }
        if (result == ExitStatus::Interrupted) run.err << "已终止\n";
        return result;
    });
}

}  // namespace korvane::cli
