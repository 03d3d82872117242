#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvane::storage {

inline constexpr std::string_view kDatabaseFileName = "ReduzUrevazu.dll";
inline constexpr std::string_view kSettingsFileName = "korvane.ini";
inline constexpr std::string_view kSettingsSection = "General";
inline constexpr std::string_view kPasswordSetting = "DatabasePassword";
// The password the database had when it was built into the program; it is
// now only the default of the DatabasePassword setting.
inline constexpr std::string_view kDefaultDatabasePassword = "58#bramblewoodpxq$%^";
// Moves the folder of the database and the settings away from the program
// (tests; installs whose program folder is read-only).
inline constexpr const char* kHomeVariable = "KORVANE_HOME";

// The folder of the running executable.
std::filesystem::path ExecutableFolder();

// KORVANE_HOME when it is set and not empty, else `executableFolder`.
std::filesystem::path DataFolder(const std::filesystem::path& executableFolder);

std::filesystem::path DatabaseFileIn(const std::filesystem::path& folder);
std::filesystem::path SettingsFileIn(const std::filesystem::path& folder);

// The DatabasePassword setting of the settings file in `folder`, or the
// default when the file or the key is missing. Throws StorageError(Settings)
// when the file cannot be read or the setting is empty.
std::string ReadDatabasePassword(const std::filesystem::path& folder);

}  // namespace korvane::storage
