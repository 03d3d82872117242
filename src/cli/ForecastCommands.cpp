#include "cli/ForecastCommands.h"

#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "cli/CommandLine.h"
#include "cli/EntryContext.h"
#include "cli/Usage.h"
#include "common/Number.h"
#include "common/Utf8.h"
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

struct Options {
    std::string code, type, endDate;
    bool add = false;
    bool all = false;
    std::optional<uint64_t> seed;
};

std::vector<OptionSpec> OptionTable(bool train) {
    std::vector<OptionSpec> table{SecurityCodeOption("--code"), PriceTypeOption("--type"),
                                  DateOption("--end-date"), FlagOption("--all")};
    if (train) {
        table.push_back(FlagOption("--add"));
        table.push_back(WholeOption<uint64_t>("--seed", 0, std::numeric_limits<uint64_t>::max()));
    }
    return table;
}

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
    const bool haveCode = given.Has("--code"), haveType = given.Has("--type"),
               haveEnd = given.Has("--end-date");
    if (o.all) {
        if (haveCode || haveType || haveEnd || o.add)
            throw UsageError("--all 不能与 --code、--type、--end-date" + std::string(train ? "、--add" : "") +
                             " 同时使用");
        return o;
    }
    if (!haveCode) throw UsageError("缺少参数 --code（或用 --all）");
    if (!haveType) throw UsageError("缺少参数 --type");
    if (train && !haveEnd) throw UsageError("缺少参数 --end-date");
    return o;
}

// The StockForecast entries the command works on, in the forecast list's order.
storage::TableView OpenEntries(const storage::Database& database, const Options& o) {
    storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
    view.SetSort(tasks::kEntryOrder);
    if (!o.all) {
        std::vector<std::string> clauses{storage::EqualsClause(col::StockCode, o.code),
                                         storage::EqualsClause(col::ForecastType, o.type)};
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

ExitStatus TrainEntry(storage::TableView& row, const gp::GpParams& params, const Options& o, Context& ctx,
                      const Run& run) {
    tasks::TrainRequest request;
    request.code = row.GetText(col::StockCode);
    const auto type = forecast::ParsePriceType(row.GetText(col::ForecastType));
    if (!type) {
        run.err << "错误: " << EntryName(row) << "：预测类别不是 最高价 或 最低价\n";
        return ExitStatus::Failed;
    }
    request.type = *type;
    request.endDate = row.GetText(col::TrainEndDate);
    request.params = params;
    if (o.seed) request.options.seed = *o.seed;

    // The lines say what the training window shows: a failed download as it happens, and each engine
    // report once (the report after the loop repeats the last one when the run ended on a tenth
    // generation).
    tasks::RunProgress shown(params.generations);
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
    if (const auto* failed = std::get_if<tasks::LoadFailed>(&outcome)) {
        PrintGaveUp(run.err, *failed);
        return ExitStatus::Failed;
    }
    if (const auto* tooShort = std::get_if<tasks::HistoryTooShort>(&outcome)) {
        run.err << "错误: " << EntryName(row) << "：" << tasks::kHistoryTooShortMessage << "（"
                << tooShort->reason << "）\n";
        return ExitStatus::Failed;
    }
    if (const auto* cannot = std::get_if<tasks::CannotTrain>(&outcome)) {
        run.err << "错误: " << EntryName(row) << "：" << cannot->reason << "\n";
        return ExitStatus::Failed;
    }
    if (std::holds_alternative<tasks::Stopped>(outcome)) return ExitStatus::Interrupted;

    const auto& trained = std::get<tasks::TrainedModel>(outcome);
    tasks::StoreTrainedModel(row, trained);
    run.out << "entry: " << EntryName(row) << "\n"
            << "train_status: " << row.GetText(col::TrainStatus) << "\n"
            << "fitness: " << row.GetText(col::TrainBestFitness) << "\n"
            << "trend_accuracy: " << row.GetText(col::TrainBestTrendAccuracy) << "\n"
            << "price_accuracy: " << row.GetText(col::TrainBestPriceAccuracy) << "\n"
            << "generations: " << row.GetText(col::TrainGene) << "\n"
            << "use_time: " << row.GetText(col::TrainUseTime) << "\n"
            << "seconds: " << FormatFixed(trained.seconds, 3) << "\n"
            << "seed: " << trained.seed << "\n"
            << "tree: " << trained.formula << "\n";
    run.out.flush();
    // A stop during the engine run stores its best model, as the training window does, and ends a batch.
    return run.stop.stop_requested() ? ExitStatus::Interrupted : ExitStatus::Done;
}

ExitStatus ForecastEntry(storage::TableView& row, storage::TableView& log, tasks::AccountKeeper& keeper,
                         Context& ctx, const Run& run) {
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
    const forecast::ForecastFigures& f = done.figures;
    tasks::StoreForecast(row, f);
    const std::string korvaneId = keeper.Current().korvaneId;
    const std::string time = tasks::LogTimeText();
    const bool appended = tasks::LogNewOutcome(ctx.database, log, row, korvaneId, time,
                                               tasks::ForecastUploadQuery(row, korvaneId, time));

    // Uploads that failed before go first, then this one (the newest, when the outcome is new).
    const std::vector<tasks::PendingUpload> pending = tasks::ReadPendingUploads(ctx.database);
    // Row ids start at 1: -1 stands for "no upload of this forecast's own".
    const std::int64_t own = appended && !pending.empty() ? pending.back().id : -1;
    ExitStatus result = ExitStatus::Done;
    std::size_t earlierSent = 0;
    bool ownSent = false;
    if (!pending.empty()) {
        const UploadReport sent = SendRecordedUploads(keeper, ctx.database, run.stop);
        for (const std::int64_t id : sent.acknowledged) {
            if (id == own)
                ownSent = true;
            else
                ++earlierSent;
        }
        if (sent.stopped) result = ExitStatus::Interrupted;
        if (sent.failure) {
            run.err << "错误: 预测结果已保存，但上传到云服务失败：" << *sent.failure
                    << "（未上传的结果下次一并上传）\n";
            result = ExitStatus::NotUploaded;
        }
    }
    const std::string upload = !appended ? "无需上传（与已记录的预测结果相同）" : ownSent ? "已上传" : "失败";

    run.out << "entry: " << EntryName(row) << "\n"
            << "forecast_date: " << row.GetText(col::ForecastDate) << "\n"
            << "status: " << row.GetText(col::ForecastStatus) << "\n"
            << "accuracy: " << row.GetText(col::ForecastAccuracy) << "% "
            << forecast::PredictabilityTip(f.accuracy) << "\n"
            << "baseline_accuracy: " << FormatUpToDecimals(f.baselineAccuracy, 2) << "% （明日"
            << row.GetText(col::ForecastType) << " = 昨日收盘价）\n"
            << "beats_baseline: " << (f.beatsBaseline ? "是" : "否") << "\n"
            << "accuracy_after_training: " << forecast::AfterEndText(f.daysAfterEnd, f.agreeingAfterEnd)
            << "\n"
            << "baseline_after_training: "
            << forecast::AfterEndText(f.daysAfterEnd, f.baselineAgreeingAfterEnd) << "\n"
            << "trend: " << row.GetText(col::ForecastTrend) << "\n"
            << "strategy: " << row.GetText(col::ForecastStrategy) << "\n";
    for (std::size_t k = 1; k <= f.lines.size(); ++k) {
        if (f.ended && k == f.lines.size()) break;  // an ended forecast has no next-day line
        const forecast::TrendLine& line = f.lines[k - 1];
        run.out << "day_" << (k < 10 ? "0" : "") << k << ": " << line.date << " 预测 " << line.predicted
                << " 真实 " << line.real << " " << line.verdict << " " << line.strategy << "\n";
    }
    run.out << "log: " << (appended ? "新增一行" : "已有相同记录") << "\n"
            << "upload: " << upload << "\n"
            << "pending_uploads_sent: " << earlierSent << "\n"
            << "tree: " << done.formula << "\n";
    run.out.flush();
    return result;
}

template <typename PerEntry>
int RunEntryCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const CommandEnvironment& env, bool train, PerEntry perEntry) {
    // Ctrl+C ends a download at once and an engine run after its generation (whose model is stored),
    // then the command with status 130; a batch takes no further entry.
    return RunCommand({.usage = train ? kTrainUsage : kForecastUsage}, err, [&](std::stop_token stop) {
        const Options o = ParseOptions(args, train);
        Context ctx = OpenContext();
        const Run run{out, err, env, std::move(stop)};
        return perEntry(o, ctx, run);
    });
}

ExitStatus ForEveryEntry(storage::TableView& view, const Run& run, std::string_view verb,
                         const std::function<ExitStatus(storage::TableView&)>& one) {
    return ForEachEntry(view, {.out = run.out, .err = run.err, .verb = verb, .stop = run.stop}, EntryName,
                        one);
}

}  // namespace

int TrainCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const CommandEnvironment& env) {
    return RunEntryCommand(args, out, err, env, true, [](const Options& o, Context& ctx, const Run& run) {
        const gp::GpParams params = tasks::ReadParamSet(ctx.database, tasks::ParamSet::Forecast);
        storage::TableView view = OpenEntries(ctx.database, o);
        if (o.all)
            return ForEveryEntry(view, run, "训练", [&](storage::TableView& row) {
                return TrainEntry(row, params, o, ctx, run);
            });

        bool added = false;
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
        tasks::SettingsSecretStore secrets(ctx.folder);
        tasks::AccountKeeper keeper(tasks::LoadAccountIdentity(ctx.folder), secrets, ctx.folder);
        storage::TableView log = ctx.database.OpenTable(storage::tbl::SysLogForecast);
        storage::TableView view = OpenEntries(ctx.database, o);
        if (o.all)
            return ForEveryEntry(view, run, "预测", [&](storage::TableView& row) {
                // As the forecast list's batch does, untrained entries are passed over.
                if (row.GetText(col::TrainStatus) != storage::vocab::Trained) {
                    run.err << "跳过：模型没有训练\n";
                    return ExitStatus::Done;
                }
                return ForecastEntry(row, log, keeper, ctx, run);
            });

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
