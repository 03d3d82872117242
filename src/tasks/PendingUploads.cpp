/*
 * Keeps log rows' uploads in the PendingUpload table until the cloud service takes them.
 * LogNewOutcome writes a forecast log row and its pending upload in one transaction, and
 * AddPendingUpload alone records an upload for a log row already written. ReadPendingUploads and
 * ForgetPendingUploads work on the database, while SendPendingUploads only talks to the network. A
 * round reads the uploads, sends them, then forgets exactly the ids in SentUploads.acknowledged,
 * so whatever was not acknowledged stays recorded for the next round.
 */
#include "tasks/PendingUploads.h"

#include <algorithm>

#include "common/CloudPaths.h"
#include "storage/Columns.h"
#include "storage/Transaction.h"
#include "tasks/ForecastTask.h"

namespace korvane::tasks {

namespace col = storage::col;

bool LogNewOutcome(const storage::Database& database, storage::TableView& log, const storage::TableView& row,
                   std::string_view korvaneId, std::string_view updateTime, const UploadQuery& query) {
    try {
        // Inside the try, so that the rollback comes before the log view reads its rows again.
        storage::Transaction transaction(database.SharedConnection());
        // Returning here skips Commit, so nothing written in this transaction is committed when
        // the outcome is not new.
        if (!AppendForecastLog(log, row, korvaneId, updateTime)) return false;
        // The pending row points at the log row just appended, read back through
        // LastInsertedRowId; 0 when the view reports none.
        AddPendingUpload(database, kForecastUploadPath, query, log.LastInsertedRowId().value_or(0),
                         updateTime);
        transaction.Commit();
    } catch (...) {
        // The log view would otherwise keep showing the row the rollback took back.
        log.Refresh();
        throw;
    }
    return true;
}

void AddPendingUpload(const storage::Database& database, std::string_view path, const UploadQuery& query,
                      std::int64_t logRowId, std::string_view madeTime) {
    storage::TableView pending = database.OpenTable(storage::tbl::PendingUpload);
    pending.Append();
    try {
        pending.SetText(col::UploadPath, path);
        pending.SetText(col::UploadQuery, marketdata::FormEncode(query));
        pending.SetText(col::LogRowID, std::to_string(logRowId));
        pending.SetText(col::MadeTime, madeTime);
        pending.Post();
    } catch (...) {
        // Any failure while filling or posting drops the unposted row before the error goes on to
        // the caller.
        pending.Cancel();
        throw;
    }
}

std::vector<PendingUpload> ReadPendingUploads(const storage::Database& database) {
    storage::TableView pending =
        database.OpenTable(storage::tbl::PendingUpload, storage::ViewAccess::ReadOnly);
    std::vector<PendingUpload> uploads;
    for (pending.First(); !pending.Eof(); pending.Next())
        uploads.push_back(
            {pending.RowId(), pending.GetText(col::UploadPath), pending.GetText(col::UploadQuery)});
    // Sorting by row id gives the oldest first whatever order the table is scanned in.
    std::sort(uploads.begin(), uploads.end(),
              [](const PendingUpload& a, const PendingUpload& b) { return a.id < b.id; });
    return uploads;
}

void ForgetPendingUploads(const storage::Database& database, const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    storage::TableView pending = database.OpenTable(storage::tbl::PendingUpload);
    pending.First();
    // Each row is checked against the whole id list, so the work grows with rows times ids.
    while (!pending.Eof()) {
        if (std::find(ids.begin(), ids.end(), pending.RowId()) != ids.end())
            pending.Delete();  // the cursor moves on to the next row
        else
            pending.Next();
    }
}

SentUploads SendPendingUploads(AccountKeeper& keeper, const std::vector<PendingUpload>& uploads,
                               const marketdata::HttpLimits& limits) {
    SentUploads sent;
    if (uploads.empty()) return sent;
    try {
        // A CloudError from Ready lands in the catch with nothing acknowledged.
        const CloudAccount account = keeper.Ready(limits);
        for (const PendingUpload& upload : uploads) {
            if (limits.stop.stop_requested()) break;
            (void)RunWebService(CloudAddress(account.serviceBase, upload.path, {}) + upload.query, limits);
            sent.acknowledged.push_back(upload.id);
        }
    } catch (const CloudError& e) {
        // A failure caused by a stop request is not reported, because the stop already explains
        // the cut-short sending.
        if (!limits.stop.stop_requested()) sent.error = e;
    }
    // Example: three uploads, stop requested after two are acknowledged gives stopped true; a stop
    // that comes after all three gives false.
    sent.stopped = limits.stop.stop_requested() && sent.acknowledged.size() < uploads.size();
    return sent;
}

}  // namespace korvane::tasks
