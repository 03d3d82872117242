#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvane::storage {

inline constexpr std::string_view kDatabaseFileName = "ReduzUrevazu.dll";
inline constexpr std::string_view kSettingsFileName = "korvane.ini";
// Moves the folder of the database and the settings away from the program
// (tests; installs whose program folder is read-only).
inline constexpr const char* kHomeVariable = "KORVANE_HOME";

// The folder of the running executable.
std::filesystem::path ExecutableFolder();

// KORVANE_HOME when it is set and not empty, else `executableFolder`.
std::filesystem::path DataFolder(const std::filesystem::path& executableFolder);

std::filesystem::path DatabaseFileIn(const std::filesystem::path& folder);
std::filesystem::path SettingsFileIn(const std::filesystem::path& folder);

}  // namespace korvane::storage
