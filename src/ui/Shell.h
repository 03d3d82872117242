#pragma once

#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "marketdata/HttpClient.h"
#include "marketdata/KlineFeed.h"
#include "storage/Database.h"
#include "tasks/CloudAccount.h"
#include "tasks/Retry.h"
#include "ui/Prompter.h"

namespace korvane::ui {

// What the main window holds for every window of a run: the one database, the prompts, the
// application's addresses and the account identity for the cloud report service.
class Shell {
public:
    // Opens an address in the desktop's default program; false when none took it.
    using UrlOpener = std::function<bool(const QUrl&)>;

    // `folder` holds the database file and korvane.ini.
    Shell(Prompter& prompts, std::filesystem::path folder, std::unique_ptr<tasks::SecretStore> secrets,
          UrlOpener openUrl);

    Prompter& Prompts() const noexcept { return m_prompts; }
    const std::filesystem::path& Folder() const noexcept { return m_folder; }

    // Opens the database file (creating it on a first start). On failure the error is kept and
    // returned; every later use of a table reports it again.
    std::optional<QString> OpenDatabase();
    // The open database, or nothing (DatabaseError() says why).
    storage::Database* Database() noexcept { return m_database ? &*m_database : nullptr; }
    const QString& DatabaseError() const noexcept { return m_databaseError; }

    // The user guide that ships with the product, and the product's home page.
    QUrl HelpAddress() const;
    QUrl WebSiteAddress() const;
    // False when no program could open it.
    bool OpenAddress(const QUrl& address) const;

    // The cloud account, for every thread: Accounts().Ready() on a worker before a request.
    tasks::AccountKeeper& Accounts() noexcept { return *m_accounts; }
    // The account as far as it is known (the password may still be missing).
    tasks::CloudAccount Account() const { return m_accounts->Current(); }

    // Limits of a cloud request from a window: short, and cut off by `stop` (a task's token; without
    // one, when the application ends).
    marketdata::HttpLimits CloudLimits(std::stop_token stop = {}) const;
    // The K-line service of the settings (KlineBase), read anew on every call so that a window opened
    // after a change of the setting uses the new address. Its downloads end when the application ends.
    marketdata::KlineService Kline() const;
    // How a window tries a failed download again: alone, until the user stops it (the user sees it
    // try); in a batch, as often as the command line does, so that an entry whose history cannot be
    // had fails and the batch goes on with the next. Tests shorten the batch's pauses.
    tasks::RetryPolicy DownloadRetry(bool batch) const { return batch ? m_batchRetry : tasks::RetryPolicy{}; }
    void SetBatchRetry(const tasks::RetryPolicy& retry) noexcept { m_batchRetry = retry; }
    // Asks every running request to end (the application is closing).
    void Shutdown() noexcept { m_shutdown.request_stop(); }

    // The threads that run the windows' background work: downloads, cloud requests, table reads. Kept
    // apart from Qt's global pool, whose threads match the processor count, so that a slow service
    // never keeps a table read waiting. Destroying the shell waits for them.
    QThreadPool& Workers() noexcept { return m_workers; }

private:
    Prompter& m_prompts;
    std::filesystem::path m_folder;
    std::unique_ptr<tasks::SecretStore> m_secrets;
    std::unique_ptr<tasks::AccountKeeper> m_accounts;
    UrlOpener m_openUrl;
    std::optional<storage::Database> m_database;
    QString m_databaseError;
    std::stop_source m_shutdown;
    tasks::RetryPolicy m_batchRetry = tasks::kUnattendedRetry;
    QThreadPool m_workers;  // last: waited for before the rest goes
};

}  // namespace korvane::ui
