#include "cli/DbInitCommand.h"

#include <filesystem>
#include <ostream>

#include "cli/Usage.h"
#include "storage/DataFolder.h"
#include "storage/Settings.h"
#include "storage/StorageError.h"
#include "tasks/DatabaseSetup.h"

namespace korvane::cli {

namespace {

constexpr std::string_view kUsage = kDbInitUsage;

}  // namespace

int DbInitCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    bool force = false;
    if (args.empty() || args[0] != "init") {
        err << kUsage << "\n";
        return 2;
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--force") {
            force = true;
        } else {
            err << "错误: 未知参数 " << args[i] << "\n" << kUsage << "\n";
            return 2;
        }
    }

    const std::filesystem::path folder = storage::DataFolder(storage::ExecutableFolder());
    try {
        const tasks::CreatedDatabase created = tasks::CreateDatabase(folder, force);
        out << "已" << (created.replaced ? "重建" : "创建") << "数据库文件“" << created.file.string()
            << "”：StockInfo " << created.securities << " 条证券，AlgorithmSet 1 行默认参数\n";
        if (created.passwordRecorded)
            out << "已在设置文件“" << storage::SettingsFileIn(folder).string() << "”中写入数据库密码设置 "
                << storage::setting::DatabasePassword << "（默认值）\n";
        if (!created.warning.empty()) err << "警告: " << created.warning << "\n";
        return 0;
    } catch (const storage::StorageError& e) {
        if (e.Kind() == storage::ErrorKind::AlreadyExists)
            err << "错误: 数据库文件“" << storage::DatabaseFileIn(folder).string()
                << "”已存在，未做任何改动。如确需重建（其中的全部数据将丢失），请加 --force\n";
        else
            err << "错误: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace korvane::cli
