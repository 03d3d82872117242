/*
 * Locates the folder that holds the database and settings files: KORVANE_HOME when it is set,
 * otherwise the executable's folder.
 */
#include "storage/DataFolder.h"

#include <cstdlib>
#include <system_error>

namespace korvane::storage {

std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    // Reads the Linux /proc link to the running executable; if that fails it falls back to the
    // working folder, and to an empty path if that fails too.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.parent_path();
    return std::filesystem::current_path(ec);
}

std::filesystem::path DataFolder(const std::filesystem::path& executableFolder) {
    const char* home = std::getenv(kHomeVariable);
    // An empty value counts as unset.
    if (home != nullptr && *home != '\0') return std::filesystem::path(home);
    return executableFolder;
}

std::filesystem::path DatabaseFileIn(const std::filesystem::path& folder) {
    return folder / kDatabaseFileName;
}

std::filesystem::path SettingsFileIn(const std::filesystem::path& folder) {
    return folder / kSettingsFileName;
}

}  // namespace korvane::storage
