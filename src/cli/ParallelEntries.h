#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>

#include "cli/CommandLine.h"
#include "cli/EntryContext.h"
#include "tasks/ParallelBatch.h"

namespace korvane::cli {

// The --all batches of train, forecast and evaluate run their entries up to --jobs at once (one per
// core by default), each on a single-thread engine, and store them on the command's own thread, one
// entry at a time and each whole: an entry interrupted by Ctrl-C is not stored at all, so an
// interrupted batch leaves every finished entry stored and no half-written one.

// --jobs N: 1 .. 256.
OptionSpec JobsOption();

// "2 小时 5 分", "3 分 20 秒", "12 秒": a remaining time for the progress lines.
std::string DurationText(double seconds);

// How a parallel batch reports on err: "[i/n] verb NAME" as each entry starts (i its place in the
// list), and as each is done "完成 c/n：NAME（用时 12.3 秒）；预计还需 3 分 20 秒" — the estimate from the
// mean time per finished entry so far and the jobs running at once.
class BatchReport {
public:
    BatchReport(const Run& run, std::string_view verb, std::size_t count);
    void Started(std::size_t index, const std::string& name);
    // `note` follows the time when not empty ("未保存", "失败").
    void Finished(const std::string& name, double seconds, std::string_view note = {});
    // An entry's result lines, whole, with a blank line between two entries.
    void Block(const std::string& text);
    // An entry that started and was passed over: nothing of it is left to wait for.
    void PassedOver() noexcept { ++m_passedOver; }
    std::size_t FinishedCount() const noexcept { return m_finished; }

private:
    const Run& m_run;
    std::string m_verb;
    std::size_t m_count;
    std::size_t m_finished = 0;
    std::size_t m_passedOver = 0;
    bool m_anyBlock = false;
    std::chrono::steady_clock::time_point m_begin = std::chrono::steady_clock::now();
};

// What committing one entry came to.
struct EntryCommitted {
    ExitStatus status = ExitStatus::Done;
    std::string block;      // result lines for out; empty for none
    std::string note;       // after the time on the progress line
    std::string errorText;  // printed to err as "错误: NAME：text" when not empty
};

// The failed downloads of an entry, printed when it is done so that the jobs' lines do not mix.
void PrintFailures(const Run& run, const std::vector<tasks::LoadFailed>& failures);
// A download that failed until the attempts ran out: said so, and the entry fails.
EntryCommitted DownloadGaveUp(const Run& run, const tasks::LoadFailed& last);
// An entry the user stopped: nothing of it is stored.
EntryCommitted StoppedUnstored();

// Runs the rows of `rows` through tasks::ParallelBatch. `prepare(row)` reads the row (the cursor on it)
// and returns its job or nothing (an entry passed over; prepare reports why; one it throws for fails);
// `compute` runs on a worker; `commit(row, job, outcome)` stores it with the row's view open again (by its
// rowid) and says what came of it. A compute that threw counts as a failed entry, its message printed.
// Returns the worst status, and Interrupted when a stop left entries untaken.
template <typename Job, typename Result>
ExitStatus RunEntriesInParallel(
    RowSnapshot& rows, int jobs, const Run& run, std::string_view verb,
    const std::function<std::string(const storage::TableView&)>& name,
    const std::function<std::optional<Job>(storage::TableView&)>& prepare,
    const typename tasks::ParallelBatch<Job, Result>::Compute& compute,
    const std::function<EntryCommitted(storage::TableView&, Job&, Result&)>& commit) {
    struct Prepared {
        Job job;
        std::string name;
        std::chrono::steady_clock::time_point begin;
    };
    BatchReport report(run, verb, rows.RecordCount());
    ExitStatus worst = ExitStatus::Done;
    const bool allTaken = tasks::ParallelBatch<Prepared, Result>::Run(
        rows.RecordCount(), jobs, run.stop,
        [&](std::size_t index) -> std::optional<Prepared> {
            std::optional<storage::TableView> row = rows.OpenAt(index);
            if (!row) return std::nullopt;  // deleted since the batch began
            const std::string entry = name(*row);
            report.Started(index, entry);
            std::optional<Job> job;
            try {
                job = prepare(*row);
            } catch (const std::exception& e) {
                run.err << "错误: " << entry << "：" << e.what() << "\n";
                worst = Worse(worst, ExitStatus::Failed);
            }
            if (!job) {
                report.PassedOver();
                return std::nullopt;
            }
            return Prepared{std::move(*job), entry, std::chrono::steady_clock::now()};
        },
        [&](Prepared& p, int worker, std::stop_token stop) {
            return compute(p.job, worker, std::move(stop));
        },
        [&](std::size_t index, Prepared& p,
            typename tasks::ParallelBatch<Prepared, Result>::Outcome& outcome) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - p.begin).count();
            EntryCommitted done;
            if (auto* failure = std::get_if<std::exception_ptr>(&outcome)) {
                try {
                    std::rethrow_exception(*failure);
                } catch (const std::exception& e) {
                    done.status = ExitStatus::Failed;
                    done.errorText = e.what();
                    done.note = "失败";
                }
            } else if (std::optional<storage::TableView> row = rows.OpenAt(index); !row) {
                done.status = ExitStatus::Failed;
                done.errorText = "该记录已被删除，结果未保存";
                done.note = "未保存";
            } else {
                try {
                    done = commit(*row, p.job, std::get<Result>(outcome));
                } catch (const std::exception& e) {
                    done.status = ExitStatus::Failed;
                    done.errorText = std::string("结果未保存：") + e.what();
                    done.note = "未保存";
                }
            }
            if (!done.errorText.empty()) run.err << "错误: " << p.name << "：" << done.errorText << "\n";
            report.Finished(p.name, seconds, done.note);
            if (!done.block.empty()) report.Block(done.block);
            worst = Worse(worst, done.status);
        });
    // Stopped with entries left untaken; a stop during the last entries, which finished, left nothing.
    if (!allTaken) worst = ExitStatus::Interrupted;
    if (worst == ExitStatus::Interrupted) run.err << "已终止\n";
    return worst;
}

}  // namespace korvane::cli
