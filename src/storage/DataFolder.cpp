#include "storage/DataFolder.h"

#include <cstdlib>
#include <system_error>

#include "storage/IniFile.h"
#include "storage/StorageError.h"

namespace korvane::storage {

std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.parent_path();
    return std::filesystem::current_path(ec);
}

std::filesystem::path DataFolder(const std::filesystem::path& executableFolder) {
    const char* home = std::getenv(kHomeVariable);
    if (home != nullptr && *home != '\0') return std::filesystem::path(home);
    return executableFolder;
}

std::filesystem::path DatabaseFileIn(const std::filesystem::path& folder) {
    return folder / kDatabaseFileName;
}

std::filesystem::path SettingsFileIn(const std::filesystem::path& folder) {
    return folder / kSettingsFileName;
}

std::string ReadDatabasePassword(const std::filesystem::path& folder) {
    const std::filesystem::path file = SettingsFileIn(folder);
    const std::optional<std::string> password = IniFile::Load(file).Get(kSettingsSection, kPasswordSetting);
    if (!password) return std::string(kDefaultDatabasePassword);
    if (password->empty())
        throw StorageError(ErrorKind::Settings,
                           "设置文件“" + file.string() + "”中的 " + std::string(kPasswordSetting) +
                               " 为空：数据库必须加密，请填写密码或删除这一行以使用默认密码");
    return *password;
}

}  // namespace korvane::storage
