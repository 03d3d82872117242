/*
 * Holds the state one run shares: it builds the account keeper from the settings folder, opens the
 * database on demand and keeps its error, and supplies the help address, request limits and the
 * K-line service. One stop_source, m_shutdown, provides the fallback token that cuts off cloud
 * requests and K-line downloads when Shutdown is called.
 */
#include "ui/Shell.h"

#include <QCoreApplication>
#include <QDir>

#include "storage/DataFolder.h"
#include "storage/Settings.h"
#include "storage/StorageError.h"
#include "tasks/DatabaseSetup.h"

namespace korvane::ui {

Shell::Shell(Prompter& prompts, std::filesystem::path folder, std::unique_ptr<tasks::SecretStore> secrets,
             UrlOpener openUrl)
    : m_prompts(prompts),
      m_folder(std::move(folder)),
      m_secrets(std::move(secrets)),
      m_openUrl(std::move(openUrl)) {
    tasks::CloudAccount account;
    // If reading the identity throws a StorageError, the account carries only the default service
    // base.
    try {
        account = tasks::LoadAccountIdentity(m_folder);
    } catch (const storage::StorageError&) {
        // Unreadable settings: the database open reports them; the cloud asks with what is known.
        account.serviceBase = std::string(kDefaultServiceBase);
    }
    // The keeper holds a reference to *m_secrets. m_secrets is declared before m_accounts, so it
    // is destroyed after the keeper.
    m_accounts = std::make_unique<tasks::AccountKeeper>(std::move(account), *m_secrets, m_folder);
    // The pool is capped at 8 threads.
    m_workers.setMaxThreadCount(8);
}

std::optional<QString> Shell::OpenDatabase() {
    // The old database and error are dropped before trying again, so a failed reopen leaves
    // Database() null rather than returning a stale connection.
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
    return HelpAddress();
}

bool Shell::OpenAddress(const QUrl& address) const {
    // Returns false when the shell was given no opener.
    return m_openUrl && m_openUrl(address);
}

marketdata::HttpLimits Shell::CloudLimits(std::stop_token stop) const {
    // The two durations are 3000 ms and 15000 ms. A default stop_token cannot be stopped, so when
    // the caller passes none, the application's shutdown token takes its place.
    return {std::chrono::milliseconds(3000), std::chrono::milliseconds(15000),
            stop.stop_possible() ? std::move(stop) : m_shutdown.get_token()};
}

marketdata::KlineService Shell::Kline() const {
    marketdata::KlineService service;
    // The settings are loaded from the folder on every call.
    service.base = storage::Settings::Load(m_folder).KlineBase();
    service.stop = m_shutdown.get_token();
    return service;
}

}  // namespace korvane::ui
