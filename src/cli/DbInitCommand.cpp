#include "cli/DbInitCommand.h"

#include <filesystem>
#include <ostream>

#include "storage/DataFolder.h"
#include "storage/DatabaseInit.h"
#include "storage/IniFile.h"
#include "storage/Securities.h"
#include "storage/StorageError.h"

namespace korvane::cli {

namespace {

constexpr const char* kUsage = "用法: korvane-cli db init [--force]";

// A settings file without the password line gets one holding the default, so
// that the user finds where the key of the new file is kept.
void RecordPassword(const std::filesystem::path& folder, std::ostream& out, std::ostream& err) {
    const std::filesystem::path file = storage::SettingsFileIn(folder);
    try {
        storage::IniFile ini = storage::IniFile::Load(file);
        if (ini.Get(storage::kSettingsSection, storage::kPasswordSetting)) return;
        ini.Set(storage::kSettingsSection, storage::kPasswordSetting, storage::kDefaultDatabasePassword);
        ini.Save(file);
        out << "已在设置文件“" << file.string() << "”中写入数据库密码设置 " << storage::kPasswordSetting
            << "（默认值）\n";
    } catch (const storage::StorageError& e) {
        err << "警告: " << e.what() << "；数据库使用默认密码\n";
    }
}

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
    const std::filesystem::path file = storage::DatabaseFileIn(folder);
    try {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            err << "错误: 数据文件夹“" << folder.string() << "”不存在或不是文件夹（由环境变量 "
                << storage::kHomeVariable << " 或程序所在位置决定）\n";
            return 1;
        }
        const bool existed = std::filesystem::exists(std::filesystem::symlink_status(file, ec));
        if (existed && !force) {
            err << "错误: 数据库文件“" << file.string()
                << "”已存在，未做任何改动。如确需重建（其中的全部数据将丢失），请加 --force\n";
            return 1;
        }
        const std::string password = storage::ReadDatabasePassword(folder);
        const std::vector<storage::Security> securities =
            storage::ParseSecuritiesCsv(storage::BundledSecuritiesCsv(), "内置证券列表");
        storage::CreateDatabaseFile(file, password, securities, force);
        out << "已" << (existed ? "重建" : "创建") << "数据库文件“" << file.string() << "”：StockInfo "
            << securities.size() << " 条证券，AlgorithmSet 1 行默认参数\n";
        RecordPassword(folder, out, err);
        return 0;
    } catch (const storage::StorageError& e) {
        err << "错误: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace korvane::cli
