/*
 * Requires "init" as the first word, then runs through RunCommand with Ctrl-C left to the system.
 * It reads --force, calls CreateDatabase in the data folder, and prints what was created or
 * replaced and any recorded password setting. An already existing file becomes a Failed status
 * with a hint to use --force, and other storage errors propagate to RunCommand.
 */
#include "cli/DbInitCommand.h"

#include <filesystem>
#include <ostream>

#include "cli/CommandLine.h"
#include "cli/Usage.h"
#include "storage/DataFolder.h"
#include "storage/Settings.h"
#include "storage/StorageError.h"
#include "tasks/DatabaseSetup.h"

namespace korvane::cli {

int DbInitCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // A missing or different subcommand is rejected before RunCommand, printing only the usage
    // line.
    if (args.empty() || args[0] != "init") {
        err << kDbInitUsage << "\n";
        return ToInt(ExitStatus::Usage);
    }
    // The new file is built aside and renamed into place, so Ctrl-C may simply end the process: it is
    // left to the system.
    return RunCommand({.usage = kDbInitUsage, .stopsOnCtrlC = false}, err, [&](std::stop_token) {
        // No positionals are allowed, so any extra word after "init" is an unknown option and
        // yields the usage status.
        const ParsedOptions given = ParseCommandLine({args.begin() + 1, args.end()}, {FlagOption("--force")});
        const std::filesystem::path folder = storage::DataFolder(storage::ExecutableFolder());
        try {
            const tasks::CreatedDatabase created = tasks::CreateDatabase(folder, given.Has("--force"));
            out << "已" << (created.replaced ? "重建" : "创建") << "数据库文件“" << created.file.string()
                << "”：StockInfo " << created.securities << " 条证券，AlgorithmSet 1 行默认参数\n";
            if (created.passwordRecorded)
                out << "已在设置文件“" << storage::SettingsFileIn(folder).string() << "”中写入数据库密码设置 "
                    << storage::setting::DatabasePassword << "（默认值）\n";
            // A warning still leaves the status Done.
            if (!created.warning.empty()) err << "警告: " << created.warning << "\n";
            return ExitStatus::Done;
        } catch (const storage::StorageError& e) {
            // Only AlreadyExists is answered here. Every other storage error is rethrown to
            // RunCommand's handlers.
            if (e.Kind() != storage::ErrorKind::AlreadyExists) throw;
            err << "错误: 数据库文件“" << storage::DatabaseFileIn(folder).string()
                << "”已存在，未做任何改动。如确需重建（其中的全部数据将丢失），请加 --force\n";
            return ExitStatus::Failed;
        }
    });
}

}  // namespace korvane::cli
