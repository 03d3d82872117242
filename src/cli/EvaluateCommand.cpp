#include "cli/EvaluateCommand.h"

#include <limits>
#include <ostream>

#include "cli/CommandLine.h"
#include "cli/EvaluateImport.h"
#include "cli/Usage.h"
#include "common/Number.h"
#include "marketdata/KlineDates.h"
#include "storage/Columns.h"
#include "storage/FilterText.h"
#include "storage/StorageError.h"
#include "storage/Vocabulary.h"
#include "tasks/AlgorithmParams.h"
#include "tasks/CloudAccount.h"
#include "tasks/EvaluationEntries.h"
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
};

Options ParseOptions(const std::vector<std::string>& args) {
    const ParsedOptions given =
        ParseCommandLine(args, {SecurityCodeOption("--code"), PriceTypeOption("--type"), FlagOption("--add"),
                                FlagOption("--all"), TextOption("--filter"),
                                WholeOption<uint64_t>("--seed", 0, std::numeric_limits<uint64_t>::max())});
    Options o;
    o.code = given.Get<std::string>("--code").value_or("");
    if (const auto type = given.Get<forecast::PriceType>("--type"))
        o.type = *type == forecast::PriceType::High ? forecast::kHighPrice : forecast::kLowPrice;
    o.filter = given.Get<std::string>("--filter").value_or("");
    o.add = given.Has("--add");
    o.all = given.Has("--all");
    o.seed = given.Get<uint64_t>("--seed");
    if (o.all) {
        if (given.Has("--code") || given.Has("--type") || o.add)
            throw UsageError("--all 不能与 --code、--type、--add 同时使用");
        return o;
    }
    if (given.Has("--filter")) throw UsageError("--filter 只能与 --all 一起使用");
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
    // Each period is stored as soon as it is measured: an interrupted evaluation keeps what it measured.
    auto measured = [&](const tasks::PeriodResult& period) {
        tasks::StorePeriod(ctx.database, row, period);
        run.err << "期间 " << period.index << " 准确度 " << period.score.accuracyText << "%\n";
        run.err.flush();
    };
    const tasks::EvaluationRun result =
        tasks::RunEvaluation(request, ctx.source, progress, measured, run.stop, run.env.retry);
    if (result.end == tasks::EvaluationRun::End::GaveUp) {
        if (result.failure) PrintGaveUp(run.err, *result.failure);
        return ExitStatus::Failed;
    }

    run.out << "entry: " << EntryName(row) << "\n";
    for (const tasks::PeriodResult& p : result.periods) {
        const int days = p.baselines.days;
        run.out << "period_" << (p.index < 10 ? "0" : "") << p.index << ": " << p.span << " 准确度 "
                << p.score.accuracyText << "% 收盘价规则 " << Percent(p.baselines.closeHits, days)
                << " 动量规则 " << Percent(p.baselines.momentumHits, days) << " 价格误差 "
                << FormatShortest(p.score.priceError) << " seed " << p.seed << "\n";
    }
    if (result.end == tasks::EvaluationRun::End::Stopped) {
        run.out << "status: 已终止（已保存 " << result.periods.size() << " 个期间的准确度，评测结果未变）\n";
        run.out.flush();
        return ExitStatus::Interrupted;
    }

    const std::string korvaneId = keeper.Current().korvaneId;
    const forecast::EvaluationSummary summary =
        tasks::StoreEvaluation(ctx.database, row, korvaneId, tasks::LogTimeText());
    const auto periods = tasks::EvaluationRequestFromRow(row).periods;
    const tasks::BaselineVerdict verdict = tasks::JudgeBaselines(tasks::ReadBaselines(
        ctx.database, row.GetText(col::StockCode), row.GetText(col::ForecastType), periods));
    run.out << "accuracy_above60: " << FormatShortest(summary.above60) << "\n"
            << "accuracy_avg: " << FormatShortest(summary.average) << "\n"
            << "accuracy_min: " << FormatShortest(summary.minimum) << "\n"
            << "accuracy_max: " << FormatShortest(summary.maximum) << "\n"
            << "grade: " << summary.grade << "\n"
            << "test_status: " << row.GetText(col::TestStatus) << "\n"
            << "baselines: " << verdict.text << "\n"
            << "beats_better_rule: " << (verdict.beatsBetterRule ? "是" : "否") << "\n";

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

}  // namespace

int EvaluateCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const CommandEnvironment& env) {
    if (!args.empty() && args.front() == "import")
        return EvaluateImportCommand({args.begin() + 1, args.end()}, out, err, env);
    // Ctrl+C ends a download at once and an engine run after its generation (that period is still
    // measured and stored), then the command with status 130; a batch takes no further entry.
    return RunCommand({.usage = kEvaluateUsage}, err, [&](std::stop_token stop) {
        const Options o = ParseOptions(args);
        Context ctx = OpenContext();
        const Run run{out, err, env, std::move(stop)};
        const gp::GpParams params = tasks::ReadParamSet(ctx.database, tasks::ParamSet::Evaluation);
        tasks::SettingsSecretStore secrets(ctx.folder);
        tasks::AccountKeeper keeper(tasks::LoadAccountIdentity(ctx.folder), secrets, ctx.folder);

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
            RowSnapshot rows(ctx.database, std::string(storage::tbl::StockSelection), view);
            return ForEachEntry(
                rows, {.out = run.out, .err = run.err, .verb = "评测", .stop = run.stop},
                [](const RowSnapshot& r) { return EntryName(r.Row()); },
                [&](RowSnapshot& r) { return EvaluateEntry(r.Row(), params, o, keeper, ctx, run); });
        }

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
