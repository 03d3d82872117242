#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "marketdata/HttpClient.h"
#include "storage/Database.h"
#include "storage/TableView.h"
#include "tasks/CloudAccount.h"

namespace korvane::tasks {

// Uploads that the cloud service has not acknowledged yet: of new forecast outcomes, and of completed
// evaluations (StoreEvaluation). A log row and its upload are recorded together; the upload stays recorded
// until the service takes it, so that an upload that failed (or was cut short by closing the window) is sent
// again with the next upload or at the next start, instead of the log row blocking it as "already reported"
// for good.
//
// Recording and forgetting write the database: interface thread (the one writing connection).
// Sending only talks to the network: worker thread.

struct PendingUpload {
    std::int64_t id = 0;  // the order they were made in
    std::string path;     // "/WSSysLogForecastSave.asp" or "/WSSysLogTestSave.asp"
    std::string query;    // percent-encoded, as sent after the "?"
};

using UploadQuery = std::vector<std::pair<std::string, std::string>>;

// Appends a SysLogForecast row for the current (stored) row of a StockForecast view when its outcome is
// new (see AppendForecastLog) and, in the same transaction, records the upload of `query` for it. True
// when the outcome was new. `log` is a writable view of SysLogForecast opened from `database`.
bool LogNewOutcome(const storage::Database& database, storage::TableView& log, const storage::TableView& row,
                   std::string_view korvaneId, std::string_view updateTime, const UploadQuery& query);

// Records an upload of `query` to `path` for the log row `logRowId`.
void AddPendingUpload(const storage::Database& database, std::string_view path, const UploadQuery& query,
                      std::int64_t logRowId, std::string_view madeTime);

// Every recorded upload, oldest first.
std::vector<PendingUpload> ReadPendingUploads(const storage::Database& database);

// Forgets the uploads of these ids (the service took them).
void ForgetPendingUploads(const storage::Database& database, const std::vector<std::int64_t>& ids);

// What sending recorded uploads came to.
struct SentUploads {
    std::vector<std::int64_t> acknowledged;  // ids, in the order sent
    std::optional<CloudError> error;         // the failure that ended the sending
    bool stopped = false;                    // `stop` cut it short: no failure to report
};

// Sends the uploads in their order with the account `keeper` makes ready, until one fails (the rest
// would most likely fail the same way) or `stop` is requested, which also cuts off the request in
// flight. Cloud failures are returned, not thrown; throws storage::StorageError when a new account
// cannot be saved.
SentUploads SendPendingUploads(AccountKeeper& keeper, const std::vector<PendingUpload>& uploads,
                               const marketdata::HttpLimits& limits);

}  // namespace korvane::tasks
