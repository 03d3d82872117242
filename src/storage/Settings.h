#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/ServiceDefaults.h"
#include "storage/IniFile.h"

namespace korvane::storage {

// The names of the settings in korvane.ini, all in its [General] section.
namespace setting {
inline constexpr std::string_view DatabasePassword = "DatabasePassword";
inline constexpr std::string_view KlineBase = "KlineBase";      // the K-line data service
inline constexpr std::string_view ServiceBase = "ServiceBase";  // the cloud report service
inline constexpr std::string_view KorvaneID = "KorvaneID";      // this installation's identity
inline constexpr std::string_view UserID = "UserID";            // the cloud account
// The cloud account's password, kept here only when no system keychain answers.
inline constexpr std::string_view UserPWD = "UserPWD";
}  // namespace setting

// The password the database had when it was built into the program; it is now only the default of
// the DatabasePassword setting. KlineBase and ServiceBase default to the local services
// (common/ServiceDefaults.h); the other settings default to "".
inline constexpr std::string_view kDefaultDatabasePassword = "58#bramblewoodpxq$%^";

// korvane.ini in the data folder: the one reader and writer of the application's settings, for the
// programs without windows and the application alike. The file holds secrets: it is created readable
// by its owner only and replaced as a whole, so a failed save leaves the old settings intact.
class Settings {
public:
    // The settings of `folder`; a missing file reads as all defaults. Throws StorageError(Settings)
    // when the file exists but cannot be read.
    static Settings Load(const std::filesystem::path& folder);

    const std::filesystem::path& File() const noexcept { return m_file; }

    // The stored value of a setting, or nothing when the file has no such line.
    std::optional<std::string> Stored(std::string_view key) const;
    // The stored value, or the default of the settings that have one (else "").
    std::string Value(std::string_view key) const;
    void Set(std::string_view key, std::string_view value);
    // Writes the file now. Throws StorageError(Settings).
    void Save() const;

    // Reads the settings of `folder`, lets `change` set values and saves them, as one step against
    // other updates of this process (which may run on other threads): no update loses another's keys.
    // Throws StorageError(Settings).
    static void Update(const std::filesystem::path& folder, const std::function<void(Settings&)>& change);

    // The key of the database file. Throws StorageError(Settings) when the line is there but empty:
    // the database is always encrypted.
    std::string DatabasePassword() const;
    std::string KlineBase() const { return Value(setting::KlineBase); }
    std::string ServiceBase() const { return Value(setting::ServiceBase); }

private:
    Settings(std::filesystem::path file, IniFile ini) : m_file(std::move(file)), m_ini(std::move(ini)) {}

    std::filesystem::path m_file;
    IniFile m_ini;
};

}  // namespace korvane::storage
