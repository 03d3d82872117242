/*
 * Holds the application's shared state: the data folder, the secret store, a URL opener, the cloud
 * account and the optional open database. The constructor loads the account identity from the
 * folder and falls back to the default service base when the settings cannot be read. OpenDatabase
 * drops any open database before retrying, and SetAccount saves the service base and user ID to
 * settings before updating the copy in memory.
 */
#include "app/Shell.h"

#include <QCoreApplication>
#include <QDir>

#include "storage/DataFolder.h"
#include "storage/Settings.h"
#include "storage/StorageError.h"
#include "tasks/DatabaseSetup.h"

namespace korvane::app {

Shell::Shell(Prompter& prompts, std::filesystem::path folder, std::unique_ptr<tasks::SecretStore> secrets,
             UrlOpener openUrl)
    : m_prompts(prompts),
      m_folder(std::move(folder)),
      m_secrets(std::move(secrets)),
      m_openUrl(std::move(openUrl)) {
    try {
        m_account = tasks::LoadAccountIdentity(m_folder);
    } catch (const storage::StorageError&) {
        // Unreadable settings: the database open reports them; the cloud asks with what is known.
        m_account.serviceBase = std::string(kDefaultServiceBase);
    }
    m_workers.setMaxThreadCount(8);
}

// Returns nothing on success; otherwise returns the error text, which is also kept in
// m_databaseError. Because the old database is reset first, a failed open leaves none open.
std::optional<QString> Shell::OpenDatabase() {
    m_database.reset();
    m_databaseError.clear();
    try {
        m_database.emplace(tasks::OpenOrCreateDatabase(m_folder));
        return std::nullopt;
    } catch (const storage::StorageError& e) {
        m_databaseError = QString::fromUtf8(e.what());
        return m_databaseError;
    }
}

QUrl Shell::HelpAddress() const {
    return QUrl::fromLocalFile(QDir(QCoreApplication::applicationDirPath()).filePath("guide/index.html"));
}

QUrl Shell::WebSiteAddress() const {
    // Both addresses point to the same local guide beside the executable.
    return HelpAddress();
}

void Shell::OpenAddress(const QUrl& address) const {
    // With no opener given, the call does nothing.
    if (m_openUrl) m_openUrl(address);
}

tasks::CloudAccount Shell::Account() const {
    return m_account;
}

void Shell::SetAccount(const tasks::CloudAccount& account) {
    // Settings are written before m_account changes, so if Update throws, the account in memory
    // stays as it was.
    storage::Settings::Update(m_folder, [&](storage::Settings& s) {
        s.Set(storage::setting::ServiceBase, account.serviceBase);
        s.Set(storage::setting::UserID, account.userId);
    });
    m_account = account;
}

void Shell::RememberPassword(const std::string& userId, const std::string& password) {
    // A password for any other user is ignored.
    if (userId == m_account.userId) m_account.password = password;
}

marketdata::HttpLimits Shell::CloudLimits() const {
    // Both time limits carry a stop token from m_shutdown, so requests started from here can be
    // told to stop.
    return {std::chrono::milliseconds(3000), std::chrono::milliseconds(15000), m_shutdown.get_token()};
}

}  // namespace korvane::app
