/*
 * Builds the shared context for the entry commands and reports on downloads and uploads.
 * OpenContext finds the data folder beside the executable, loads the K-line address from that
 * folder's settings, and opens or creates the database there. SendRecordedUploads reads the
 * pending uploads from the database, sends them, and forgets only those the service acknowledged.
 * RowSnapshot saves row ids once, so that later changes to the view do not move the batch.
 */
#include "cli/EntryContext.h"

#include <ostream>

#include "common/Number.h"
#include "storage/DataFolder.h"
#include "storage/Settings.h"
#include "tasks/DatabaseSetup.h"
#include "tasks/PendingUploads.h"

namespace korvane::cli {

Context OpenContext() {
    const std::filesystem::path folder = storage::DataFolder(storage::ExecutableFolder());
    marketdata::KlineService service;
    service.base = storage::Settings::Load(folder).KlineBase();
    return {folder, tasks::OpenOrCreateDatabase(folder), tasks::KlineSource(service)};
}

// The flush makes the line appear before the command waits out the retry pause.
void PrintLoadFailed(std::ostream& err, const tasks::LoadFailed& failed, const tasks::RetryPolicy& retry) {
    err << "K 线数据下载失败（第 " << failed.attempt << " 次）：" << failed.reason;
    // PauseAfter is turned into seconds as a double before formatting, so a 1500 ms pause becomes
    // 1.5.
    if (!retry.Exhausted(failed.attempt))
        err << "；"
            << FormatUpToDecimals(std::chrono::duration<double>(retry.PauseAfter(failed.attempt)).count(), 1)
            << " 秒后重试";
    err << "\n";
    err.flush();
}

void PrintGaveUp(std::ostream& err, const tasks::LoadFailed& failed) {
    err << "错误: 无法从 K 线服务下载数据（已尝试 " << failed.attempt << " 次）：" << failed.reason << "\n";
}

UploadReport SendRecordedUploads(tasks::AccountKeeper& keeper, const storage::Database& database,
                                 std::stop_token stop) {
    UploadReport report;
    const std::vector<tasks::PendingUpload> pending = tasks::ReadPendingUploads(database);
    // With nothing recorded, the report is left empty: no failure, not stopped, nothing
    // acknowledged.
    if (pending.empty()) return report;
    try {
        marketdata::HttpLimits limits;
        limits.stop = std::move(stop);
        const tasks::SentUploads sent = tasks::SendPendingUploads(keeper, pending, limits);
        tasks::ForgetPendingUploads(database, sent.acknowledged);
        report.acknowledged = sent.acknowledged;
        report.stopped = sent.stopped;
        // An unreachable service keeps its own message; other cloud errors get the upload wording.
        if (const auto& e = sent.error)
            report.failure = e->GetKind() == tasks::CloudError::Kind::Unreachable
                                 ? std::string(e->what())
                                 : tasks::CloudErrorMessage(*e, tasks::CloudContext::Upload);
    } catch (const std::exception& e) {
        // If forgetting throws, the acknowledged list in the report stays empty.
        report.failure = e.what();
    }
    return report;
}

RowSnapshot::RowSnapshot(const storage::Database& database, std::string table, storage::TableView& view,
                         const std::function<bool(const storage::TableView&)>& keep)
    : m_database(database), m_table(std::move(table)) {
    // This moves the caller's cursor to Eof. An empty `keep` takes every row.
    for (view.First(); !view.Eof(); view.Next())
        if (!keep || keep(view)) m_ids.push_back(view.RowId());
}

std::optional<storage::TableView> RowSnapshot::OpenAt(std::size_t index) const {
    if (index >= m_ids.size()) return std::nullopt;
    storage::TableView row = m_database.OpenRow(m_table, m_ids[index]);
    // A row deleted after the snapshot reopens at Eof, so it is reported as absent rather than
    // returned.
    if (row.Eof()) return std::nullopt;
    return row;
}

}  // namespace korvane::cli
