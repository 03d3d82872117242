/*
 * Runs the record command. It parses an optional entry selection, opens or creates the database,
 * and reads the recorded models, either all of them or those of one code and price type. It prints
 * a comparison for each shown model and then the totals. Each shown model's days go through
 * tasks::CompareDays. The totals always use CompareTotals over every model read, not just the
 * shown one, so with --code they cover every recorded model of that code and price type.
 */
#include "cli/RecordCommand.h"

#include <ostream>

#include "cli/CommandLine.h"
#include "cli/Usage.h"
#include "storage/DataFolder.h"
#include "tasks/DatabaseSetup.h"
#include "tasks/ForecastRecord.h"

namespace korvane::cli {

namespace {

struct Request {
    std::string code, type, endDate;
};

Request ParseRequest(const std::vector<std::string>& args) {
    const ParsedOptions given = ParseCommandLine(
        args, {SecurityCodeOption("--code"), PriceTypeOption("--type"), DateOption("--end-date")});
    Request request;
    // Options that are not given become empty strings, and the rest of the command treats empty as
    // absent.
    request.code = given.Get<std::string>("--code").value_or("");
    if (const auto type = given.Get<forecast::PriceType>("--type"))
        request.type = *type == forecast::PriceType::High ? forecast::kHighPrice : forecast::kLowPrice;
    request.endDate = given.Get<std::string>("--end-date").value_or("");
    // Only two shapes pass: nothing at all, or --code with --type. --end-date is optional and only
    // valid alongside --code.
    if (request.code.empty() && (given.Has("--type") || given.Has("--end-date")))
        throw UsageError("--type 和 --end-date 只能与 --code 一起使用");
    if (!request.code.empty() && request.type.empty()) throw UsageError("缺少参数 --type");
    return request;
}

void PrintComparison(std::ostream& out, std::string_view prefix, const forecast::RuleComparison& c) {
    out << prefix << "model_hits: " << c.modelHits << "\n"
        << prefix << "close_rule_hits: " << c.ruleHits << "\n"
        << prefix << "verdict: " << c.VerdictString() << "\n"
        << prefix << "p_value: " << c.PValueString() << "\n";
}

// The current model of the entry the request names: of the recorded models of the stock and price type,
// those of the latest training end (or of --end-date), the one recorded last.
const tasks::RecordedModel* ChosenModel(const std::vector<tasks::RecordedModel>& models, const Request& r) {
    const tasks::RecordedModel* chosen = nullptr;
    for (const tasks::RecordedModel& m : models) {
        // With --end-date, only models of exactly that training end are candidates. Otherwise the
        // latest trainEndDate wins, and the higher id breaks ties. For example, of ids 3 and 7
        // with the same latest end, 7 is chosen. Dates compare as text, which orders yyyy-mm-dd
        // values correctly.
        if (!r.endDate.empty() && m.trainEndDate != r.endDate) continue;
        if (chosen == nullptr || m.trainEndDate > chosen->trainEndDate ||
            (m.trainEndDate == chosen->trainEndDate && m.id > chosen->id))
            chosen = &m;
    }
    // This is null when no model qualifies, and the caller reports that case as Failed.
    return chosen;
}

}  // namespace

int RecordCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return RunCommand({.usage = kRecordUsage, .stopsOnCtrlC = false}, err, [&](std::stop_token) {
        const Request request = ParseRequest(args);
        const storage::Database database =
            tasks::OpenOrCreateDatabase(storage::DataFolder(storage::ExecutableFolder()));
        const std::vector<tasks::RecordedModel> models =
            tasks::ReadForecastRecord(database, {request.code, request.type});
        std::vector<const tasks::RecordedModel*> shown;
        if (request.code.empty()) {
            // Without --code, every model read is shown, in the order ReadForecastRecord returned
            // them.
            for (const tasks::RecordedModel& m : models) shown.push_back(&m);
        } else if (const tasks::RecordedModel* chosen = ChosenModel(models, request)) {
            shown.push_back(chosen);
        } else {
            // The message names the training end date only when --end-date was given.
            err << "错误: 没有 " << request.code << " " << request.type
                << (request.endDate.empty() ? "" : " 训练日期止 " + request.endDate)
                << " 的预测战绩（训练并预测该股票后才有记录）\n";
            return ExitStatus::Failed;
        }
        for (const tasks::RecordedModel* m : shown) {
            const forecast::RuleComparison c = tasks::CompareDays(m->days);
            out << "entry: " << m->code << " " << m->name << " " << m->forecastType << " 训练日期止 "
                << m->trainEndDate << " 模型 " << m->modelTime << "\n"
                << "days_after_training: " << c.days << "\n";
            PrintComparison(out, "", c);
        }
        // When there is no --code and no models at all, nothing is printed per model, but the
        // totals lines still are.
        const forecast::RuleComparison totals = tasks::CompareTotals(models);
        out << "total_days: " << totals.days << "\n";
        // The total_ prefix keeps these keys apart from the per-model ones printed above.
        PrintComparison(out, "total_", totals);
        return ExitStatus::Done;
    });
}

}  // namespace korvane::cli
