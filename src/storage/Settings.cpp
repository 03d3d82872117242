/*
 * Wraps the IniFile read from the folder's settings file, keeping every key in the General
 * section. Value falls back to built-in defaults for three keys and to "" for the rest. Update
 * runs load, change and save under one process-wide mutex, so concurrent updates in this process
 * each see the keys saved before them.
 */
#include "storage/Settings.h"

#include <mutex>

#include "storage/DataFolder.h"
#include "storage/StorageError.h"

namespace korvane::storage {

namespace {

constexpr std::string_view kSection = "General";

}  // namespace

Settings Settings::Load(const std::filesystem::path& folder) {
    std::filesystem::path file = SettingsFileIn(folder);
    IniFile ini = IniFile::Load(file);
    return Settings(std::move(file), std::move(ini));
}

std::optional<std::string> Settings::Stored(std::string_view key) const {
    return m_ini.Get(kSection, key);
}

std::string Settings::Value(std::string_view key) const {
    if (std::optional<std::string> stored = Stored(key)) return *stored;
    // Only the password and the two service bases have defaults; KorvaneID, UserID and UserPWD
    // read as "" when absent.
    if (key == setting::DatabasePassword) return std::string(kDefaultDatabasePassword);
    if (key == setting::KlineBase) return std::string(kDefaultKlineBase);
    if (key == setting::ServiceBase) return std::string(kDefaultServiceBase);
    return {};
}

void Settings::Set(std::string_view key, std::string_view value) {
    m_ini.Set(kSection, key, value);
}

void Settings::Save() const {
    m_ini.Save(m_file);
}

void Settings::Update(const std::filesystem::path& folder, const std::function<void(Settings&)>& change) {
    // The mutex is shared by every Update call in this process; it does not cover other processes
    // or direct Load and Save calls.
    static std::mutex updating;
    std::lock_guard lock(updating);
    // The file is read again inside the lock, so a change starts from the keys saved by the
    // previous update instead of an older copy.
    Settings settings = Load(folder);
    change(settings);
    settings.Save();
}

std::string Settings::DatabasePassword() const {
    std::string password = Value(setting::DatabasePassword);
    // A missing line has already become the default password through Value, so only a line present
    // but empty reaches this throw.
    if (password.empty())
        throw StorageError(ErrorKind::Settings,
                           "设置文件“" + m_file.string() + "”中的 " + std::string(setting::DatabasePassword) +
                               " 为空：数据库必须加密，请填写密码或删除这一行以使用默认密码");
    return password;
}

}  // namespace korvane::storage
