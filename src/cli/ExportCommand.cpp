/*
 * Exports one list as a workbook. The first positional names the table, which is looked up in
 * kLists; the database is then opened read-only on that table, with the list's derived columns.
 * The --filter and --sort texts are applied to the view, and one sheet is built and written.
 * RunCommand passes the body a stop token. The progress callback forwards that token and the row
 * counts to the optional watch, and a false return from WriteWorkbook ends the command as
 * Interrupted. Bad options and bad filter or sort text end it as UsageError thrown from inside the
 * body.
 */
#include "cli/ExportCommand.h"

#include <ostream>

#include "cli/CommandLine.h"
#include "cli/Usage.h"
#include "common/Utf8.h"
#include "storage/Columns.h"
#include "storage/DataFolder.h"
#include "storage/StorageError.h"
#include "tasks/DatabaseSetup.h"
#include "tasks/EvaluationList.h"
#include "tasks/ForecastList.h"
#include "tasks/SysLogLists.h"
#include "tasks/Workbook.h"

namespace korvane::cli {

namespace {

// A list as its window exports it.
struct ExportedList {
    // Compared with the first positional to pick the list. The four table names differ, so at most
    // one entry matches.
    std::string_view table;
    const char* grid;   // the worksheet's name
    const char* title;  // the workbook's title
    // Built each time it is called. The two log entries pass captureless lambdas, which convert to
    // this function pointer.
    tasks::ListDefinition (*definition)();
};

const ExportedList kLists[] = {
    {storage::tbl::StockSelection, "dbStockSelection", "股票评测", tasks::EvaluationListDefinition},
    {storage::tbl::StockForecast, "dbStockForecast", "股票预测", tasks::ForecastListDefinition},
    {storage::tbl::SysLogTest, "dbSysLogTest", "股票评测日志",
     [] { return tasks::SysLogListDefinition(tasks::SysLog::Evaluation); }},
    {storage::tbl::SysLogForecast, "dbSysLogForecast", "股票预测日志",
     [] { return tasks::SysLogListDefinition(tasks::SysLog::Forecast); }},
};

// The order a list starts in: its sort box's first choice, or its fixed order.
std::string InitialSort(const tasks::ListDefinition& list) {
    // A list with sort choices starts with the choice at initialOrder. The at() call throws
    // std::out_of_range if that index is past the choices.
    if (list.orders.empty()) return list.sort;
    return std::string(list.orders.at(list.initialOrder).sort);
}

}  // namespace

int ExportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // An empty watch makes the progress callback below do nothing.
    return ExportCommand(args, out, err, {});
}

int ExportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  const ExportWatch& watch) {
    return RunCommand({.usage = kExportUsage, .stopsOnCtrlC = true}, err, [&](std::stop_token stop) {
        const ParsedOptions given =
            ParseCommandLine(args, {TextOption("--out"), TextOption("--filter"), TextOption("--sort")}, 1);
        if (given.Positionals().empty()) throw UsageError("缺少要导出的数据表");
        const std::string& table = given.Positionals()[0];
        const ExportedList* list = nullptr;
        for (const ExportedList& l : kLists)
            if (l.table == table) list = &l;
        if (!list)
            throw UsageError("不能导出“" + QuoteForMessage(table) +
                             "”（可导出 StockSelection、StockForecast、SysLogTest、SysLogForecast）");
        const std::optional<std::string> file = given.Get<std::string>("--out");
        // An empty --out value is refused just as a missing one is.
        if (!file || file->empty()) throw UsageError("缺少参数 --out");

        const tasks::ListDefinition definition = list->definition();
        const storage::Database database =
            tasks::OpenOrCreateDatabase(storage::DataFolder(storage::ExecutableFolder()));
        storage::ReadOptions options;
        // The derived columns go in through the open options, so they must be set before
        // OpenTable.
        options.derived = definition.derived;
        storage::TableView view = database.OpenTable(list->table, options, storage::ViewAccess::ReadOnly);
        const std::string filter = given.Get<std::string>("--filter").value_or("");
        const std::string sort = given.Get<std::string>("--sort").value_or(InitialSort(definition));
        try {
            // An empty --filter sets no filter. A StorageError from the filter or sort text
            // becomes a UsageError, so the mistake is reported as a usage error.
            if (!filter.empty()) view.SetFilter(filter);
        } catch (const storage::StorageError& e) {
            throw UsageError("--filter 不是有效的筛选条件：" + std::string(e.what()));
        }
        try {
            view.SetSort(sort);
        } catch (const storage::StorageError& e) {
            throw UsageError("--sort 不是有效的排序方式：" + std::string(e.what()));
        }
        // The whole sheet is built before writing starts. The printed row count is the size of
        // this sheet.
        const tasks::Sheet sheet = tasks::SheetOf(view, definition.columns, list->grid);
        const auto progress = [&watch, &stop](std::size_t done, std::size_t total) {
            if (watch) watch(stop, done, total);
        };
        // A false return means the stop token cut the writing short.
        if (!tasks::WriteWorkbook(*file, list->title, {sheet}, stop, progress)) {
            err << "已终止：工作簿没有写完，“" << *file << "”保持原样\n";
            return ExitStatus::Interrupted;
        }
        out << "file: " << *file << "\n"
            << "sheet: " << sheet.name << "\n"
            << "rows: " << sheet.rows.size() << "\n";
        return ExitStatus::Done;
    });
}

}  // namespace korvane::cli
