/*
 * Imports shard files given as positional arguments into the local database, then sends every
 * recorded upload. Each file is read and imported under one account id, which is fetched once
 * before the loop. A bad file only counts as refused and does not stop the loop. Totals and the
 * upload outcome go to `out`, and errors and progress go to `err`. The exit status is built up
 * with Worse across files and the upload.
 */
#include "cli/EvaluateImport.h"

#include <limits>
#include <ostream>

#include "cli/CommandLine.h"
#include "cli/Usage.h"
#include "common/Utf8.h"
#include "tasks/CloudAccount.h"
#include "tasks/EvaluationShard.h"

namespace korvane::cli {

int EvaluateImportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                          const CommandEnvironment&) {
    // Each file commits in one transaction: Ctrl-C takes effect before the next file, or cuts the upload
    // short (the uploads stay recorded for the next one).
    return RunCommand({.usage = kEvaluateImportUsage}, err, [&](std::stop_token stop) {
        // No options are declared, and any number of positionals is accepted; each one names a
        // file.
        const ParsedOptions given = ParseCommandLine(args, {}, std::numeric_limits<std::size_t>::max());
        const std::vector<std::string>& files = given.Positionals();
        if (files.empty()) throw UsageError("缺少分片文件");
        Context ctx = OpenContext();
        tasks::SettingsSecretStore secrets(ctx.folder);
        tasks::AccountKeeper keeper(tasks::LoadAccountIdentity(ctx.folder), secrets, ctx.folder);
        // The id is read once, so every file in this run is imported under the same account.
        const std::string korvaneId = keeper.Current().korvaneId;

        ExitStatus status = ExitStatus::Done;
        std::size_t imported = 0, skipped = 0, refused = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            // Files after a stop are neither imported nor counted as refused.
            if (stop.stop_requested()) {
                status = ExitStatus::Interrupted;
                break;
            }
            const std::string& file = files[i];
            const std::string shown = QuoteForMessage(file, 200);
            err << "[" << i + 1 << "/" << files.size() << "] 导入 " << shown << "\n";
            err.flush();
            // This `out` line is left open. The import counts or "未导入" finish it, so each file
            // gets exactly one result line.
            out << "file_" << i + 1 << ": " << shown << "：";
            try {
                const tasks::ShardFile shard = tasks::ReadShardFile(file);
                const tasks::ShardImport done = tasks::ImportShard(ctx.database, shard, korvaneId);
                imported += done.entries;
                skipped += done.alreadyImported;
                out << "分片 " << shard.shard << "/" << shard.shardCount << "，导入 " << done.entries
                    << " 条，跳过 " << done.alreadyImported << " 条（此前已导入）\n";
            } catch (const tasks::ShardError& e) {
                err << "错误: " << e.what() << "\n";
                out << "未导入\n";
                ++refused;
                status = Worse(status, ExitStatus::Failed);
            } catch (const std::exception& e) {
                // The database could not be read or written: the file's transaction rolled back.
                err << "错误: " << e.what() << "（分片文件 " << shown << " 未导入）\n";
                out << "未导入\n";
                ++refused;
                status = Worse(status, ExitStatus::Failed);
            }
            out.flush();
        }
        // The totals cover only the files reached before any stop.
        out << "imported: " << imported << "\n"
            << "skipped: " << skipped << "\n"
            << "refused_files: " << refused << "\n";

        // As after an evaluation here: every recorded upload goes out, those of this import with them.
        const UploadReport sent = SendRecordedUploads(keeper, ctx.database, stop);
        // The upload is still attempted after an interrupted loop, so imports already committed
        // are not held back.
        if (sent.stopped) status = Worse(status, ExitStatus::Interrupted);
        if (sent.failure) {
            err << "错误: 评测结果已保存，但上传到云服务失败：" << *sent.failure
                << "（未上传的结果下次一并上传）\n";
            status = Worse(status, ExitStatus::NotUploaded);
        }
        out << "upload: "
            << (sent.failure   ? "失败"
                : sent.stopped ? "已取消"
                               : "已上传")
            << "\n"
            << "uploads_sent: " << sent.acknowledged.size() << "\n";
        out.flush();
        // This is printed only when Interrupted is the final status after Worse, not when a
        // failure outweighed it.
        if (status == ExitStatus::Interrupted) err << "已终止\n";
        return status;
    });
}

}  // namespace korvane::cli
