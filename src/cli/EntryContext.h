#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "storage/Database.h"
#include "tasks/CloudAccount.h"
#include "tasks/Retry.h"
#include "tasks/SeriesSource.h"

namespace korvane::cli {

// What the commands on entries (train, forecast, evaluate) share: the application's folder, database
// and K-line service, the streams, and the reporting of downloads and uploads.

// What the commands take from outside the command line, so that tests can shorten it.
struct CommandEnvironment {
    // A K-line service that does not answer is tried this often, waiting 1, 2, 4 s in between.
    tasks::RetryPolicy retry = tasks::kUnattendedRetry;
};

// The folder, database and K-line service the application uses.
struct Context {
    std::filesystem::path folder;
    storage::Database database;
    tasks::KlineSource source;
};
Context OpenContext();

struct Run {
    std::ostream& out;
    std::ostream& err;
    const CommandEnvironment& env;
    std::stop_token stop;
};

// "K 线数据下载失败（第 n 次）：reason；2 秒后重试".
void PrintLoadFailed(std::ostream& err, const tasks::LoadFailed& failed, const tasks::RetryPolicy& retry);
// The attempts ran out.
void PrintGaveUp(std::ostream& err, const tasks::LoadFailed& failed);

// What sending the recorded uploads came to.
struct UploadReport {
    std::vector<std::int64_t> acknowledged;
    std::optional<std::string> failure;  // for the user
    bool stopped = false;
};
// Sends every recorded upload, oldest first, and forgets those the service took.
UploadReport SendRecordedUploads(tasks::AccountKeeper& keeper, const storage::Database& database,
                                 std::stop_token stop);

// The rows of a view as they stood when taken, each opened again by its rowid when reached: a row that
// leaves the view's filter once stored (an evaluated row under "未评测") neither ends a batch early nor
// makes it skip the next row.
class RowSnapshot {
public:
    // `keep`, when given, picks the rows to take (the view's cursor on each).
    RowSnapshot(const storage::Database& database, std::string table, storage::TableView& view,
                const std::function<bool(const storage::TableView&)>& keep = {});
    std::size_t RecordCount() const noexcept { return m_ids.size(); }
    // Row `index` of the snapshot opened again, writable; nothing when it was deleted since.
    std::optional<storage::TableView> OpenAt(std::size_t index) const;

private:
    const storage::Database& m_database;
    std::string m_table;
    std::vector<std::int64_t> m_ids;
};

}  // namespace korvane::cli
