/*
 * Takes the first word as the command name and checks it against a table of known commands and
 * their usage texts. A --help or -h anywhere after the command prints that usage instead of
 * running it. Otherwise the remaining words go to the matching command function, whose return
 * value becomes the exit status.
 */
#include "cli/Dispatch.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <string_view>

#include "cli/CommandLine.h"
#include "cli/DbInitCommand.h"
#include "cli/EvaluateCommand.h"
#include "cli/ExportCommand.h"
#include "cli/ForecastCommands.h"
#include "cli/GpRunCommand.h"
#include "cli/PoolCommand.h"
#include "cli/RecordCommand.h"
#include "cli/Usage.h"

namespace korvane::cli {

int Dispatch(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
    // An empty command line prints the list and exits Usage, while an explicit --help or -h prints
    // the same list and exits Done.
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        out << "korvane-cli: Korvane 的命令行工具（每个命令加 --help 显示其用法）\n"
               "  gp-run   用一个 CSV 日线文件的训练样本运行一次基因演化\n"
               "  db init  创建数据库文件（含全部数据表、证券列表和默认算法参数）；加 --force 重建\n"
               "  train    训练一条预测记录的模型（--add 先增加该记录），或用 --all 训练全部记录\n"
               "  forecast 用已训练的模型预测一条记录并上传到云服务，或用 --all 预测全部已训练记录\n"
               "  evaluate 评测一条评测记录（--add 先从证券列表增加该记录），或用 --all 评测全部记录\n"
               "  evaluate import 导入在其他机器上评测的分片文件（evaluate --all --shard K/N --out FILE "
               "所写）\n"
               "  pool     把一条评测过的股票加入（add）或移出（remove）我的股票池\n"
               "  record   预测战绩：每个模型训练期后的预测与收盘价规则的比较，及其合计\n"
               "  export   把评测列表、预测列表或日志导出为电子表格工作簿（.xlsx）\n";
        return ToInt(args.empty() ? ExitStatus::Usage : ExitStatus::Done);
    }
    // The name is copied before erasing, because erasing destroys args[0].
    const std::string command = args[0];
    args.erase(args.begin());
    // The map serves both as the known-command check and as the help source. "db" maps to the db
    // init usage.
    static const std::map<std::string, std::string_view, std::less<>> usage{
        {"gp-run", kGpRunUsage},      {"train", kTrainUsage},  {"forecast", kForecastUsage},
        {"evaluate", kEvaluateUsage}, {"db", kDbInitUsage},    {"pool", kPoolUsage},
        {"export", kExportUsage},     {"record", kRecordUsage}};
    const auto known = usage.find(command);
    if (known == usage.end()) {
        err << "错误: 未知命令 " << command << "（korvane-cli --help 列出全部命令）\n";
        return ToInt(ExitStatus::Usage);
    }
    // Help is checked before any parsing, so "train --code --help" prints usage rather than
    // passing "--help" as a value.
    if (std::any_of(args.begin(), args.end(),
                    [](const std::string& a) { return a == "--help" || a == "-h"; })) {
        // "evaluate import --help" gets the import usage, not the general evaluate usage.
        const bool import = command == "evaluate" && !args.empty() && args.front() == "import";
        out << (import ? kEvaluateImportUsage : known->second) << "\n";
        return ToInt(ExitStatus::Done);
    }
    if (command == "gp-run") return GpRunCommand(args, out, err);
    if (command == "train") return TrainCommand(args, out, err);
    if (command == "forecast") return ForecastCommand(args, out, err);
    if (command == "evaluate") return EvaluateCommand(args, out, err);
    if (command == "pool") return PoolCommand(args, out, err);
    if (command == "export") return ExportCommand(args, out, err);
    if (command == "record") return RecordCommand(args, out, err);
    // "db" is the only known command left at this point, so it falls through to DbInitCommand.
    return DbInitCommand(args, out, err);
}

}  // namespace korvane::cli
