#include <iostream>
#include <string>
#include <vector>

#include "cli/DbInitCommand.h"
#include "cli/ForecastCommands.h"
#include "cli/GpRunCommand.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::cout << "korvane-cli: Korvane 的命令行工具\n"
                     "  gp-run   用一个 CSV 日线文件的训练样本运行一次基因演化\n"
                     "  db init  创建数据库文件（含全部数据表、证券列表和默认算法参数）；加 --force 重建\n"
                     "  train    训练一条预测记录的模型（--add 先增加该记录），或用 --all 训练全部记录\n"
                     "  forecast 用已训练的模型预测一条记录并上传到云服务，或用 --all 预测全部已训练记录\n";
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "gp-run") return korvane::cli::GpRunCommand(args, std::cout, std::cerr);
    if (command == "train") return korvane::cli::TrainCommand(args, std::cout, std::cerr);
    if (command == "forecast") return korvane::cli::ForecastCommand(args, std::cout, std::cerr);
    if (command == "db") return korvane::cli::DbInitCommand(args, std::cout, std::cerr);
    std::cerr << "错误: 未知命令 " << command << "\n";
    return 2;
}
