/*
 * Runs the pool command. It parses the action, code and price type, then opens or creates the
 * database in the executable's data folder. It finds the StockSelection row keyed by code and type
 * and either sets or clears its pool mark. Adding first consults tasks::DecideToggle, while
 * removing writes only when the row is in the pool. Three key-value lines (entry, pool, changed)
 * report the outcome.
 */
#include "cli/PoolCommand.h"

#include <ostream>

#include "cli/CommandLine.h"
#include "cli/Usage.h"
#include "common/Utf8.h"
#include "marketdata/SecurityCode.h"
#include "storage/Columns.h"
#include "storage/DataFolder.h"
#include "tasks/DatabaseSetup.h"
#include "tasks/Selection.h"

namespace korvane::cli {

namespace {

namespace col = storage::col;

struct Request {
    bool add = true;
    std::string code, type;
};

Request ParseRequest(const std::vector<std::string>& args) {
    const ParsedOptions given = ParseCommandLine(args, {PriceTypeOption("--type")}, 2);
    const std::vector<std::string>& words = given.Positionals();
    // The checks run in a fixed order: a missing action, an unknown action, a missing code, a
    // malformed code, and a missing --type. The first one found is the error reported.
    if (words.empty()) throw UsageError("缺少操作 add 或 remove");
    Request request;
    if (words[0] == "add")
        request.add = true;
    else if (words[0] == "remove")
        request.add = false;
    else
        throw UsageError("未知操作“" + QuoteForMessage(words[0]) + "”（应为 add 或 remove）");
    if (words.size() < 2) throw UsageError("缺少股票代码");
    if (!marketdata::IsSecurityCode(words[1]))
        throw UsageError("“" + QuoteForMessage(words[1]) +
                         "”不是证券代码（sh 或 sz 加六位数字，如 sh600000）");
    request.code = words[1];
    const auto type = given.Get<forecast::PriceType>("--type");
    if (!type) throw UsageError("缺少参数 --type");
    // The text constant rather than the enum is kept, because it is part of the row key passed to
    // OpenRowByKey and also appears in messages.
    request.type = *type == forecast::PriceType::High ? forecast::kHighPrice : forecast::kLowPrice;
    return request;
}

std::string EntryName(const storage::TableView& row) {
    std::string name = row.GetText(col::StockCode) + " " + row.GetText(col::StockName) + " " +
                       row.GetText(col::ForecastType);
    // The grade is appended only when the row has one, after the code, name and forecast type.
    const std::string grade = tasks::GradeOf(row);
    return grade.empty() ? name : name + " " + grade;
}

}  // namespace

int PoolCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // One short write: Ctrl-C may end the process as it would any other.
    return RunCommand({.usage = kPoolUsage, .stopsOnCtrlC = false}, err, [&](std::stop_token) {
        const Request request = ParseRequest(args);
        const storage::Database database =
            tasks::OpenOrCreateDatabase(storage::DataFolder(storage::ExecutableFolder()));
        storage::TableView row =
            database.OpenRowByKey(storage::tbl::StockSelection, {request.code, request.type});
        // A zero record count means the key matched no row. The mark is set only on rows that
        // already exist, and no row is created here.
        if (row.RecordCount() == 0) {
            err << "错误: 评测记录中没有 " << request.code << " " << request.type
                << "（请先在“股票评测”中增加并评测该股票）\n";
            return ExitStatus::Failed;
        }
        bool changed = false;
        if (request.add) {
            // The toggle's answer is acted on without asking. NoGrade refuses, Ask adds with a
            // warning, Remove leaves the row as it is with changed staying 否, and any other answer
            // adds.
            const tasks::PoolToggle toggle = tasks::DecideToggle(row);
            using Action = tasks::PoolToggle::Action;
            if (toggle.action == Action::NoGrade) {
                err << "错误: " << EntryName(row) << "：" << toggle.message << "\n";
                return ExitStatus::Failed;
            }
            if (toggle.action == Action::Ask)
                err << "警告: 该股票为【" << tasks::GradeOf(row) << "】，已按命令添加到我的股票池\n";
            if (toggle.action != Action::Remove) {
                tasks::SetPoolMark(row, true);
                changed = true;
            }
        } else if (tasks::InPool(row)) {
            tasks::SetPoolMark(row, false);
            changed = true;
        }
        // The pool line is read back through InPool after any write, so it shows the row's state
        // as it now stands.
        out << "entry: " << EntryName(row) << "\n"
            << "pool: " << (tasks::InPool(row) ? "已添加" : "未添加") << "\n"
            << "changed: " << (changed ? "是" : "否") << "\n";
        return ExitStatus::Done;
    });
}

}  // namespace korvane::cli
