/*
 * Reports the progress of a parallel batch and builds the two fixed entry outcomes. Progress lines
 * and errors go to the run's err stream, and result blocks go to its out stream. Each write is
 * flushed at once, so the lines of entries that finish out of order still appear whole.
 * BatchReport counts finished and passed-over entries against the total given at construction, and
 * it times the batch from the moment it is built.
 */
#include "cli/ParallelEntries.h"

#include <cmath>

#include "common/Number.h"

namespace korvane::cli {

OptionSpec JobsOption() {
    return WholeOption<int>("--jobs", 1, 256);
}

std::string DurationText(double seconds) {
    // Negative times clamp to zero and the rest round to whole seconds. For example, 3725.4
    // becomes 3725, which is 1 hour, 2 minutes and 5 seconds, and it is shown as hours and minutes
    // only.
    const auto whole = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    const long long hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
    if (hours > 0) return std::to_string(hours) + " 小时 " + std::to_string(minutes) + " 分";
    if (minutes > 0) return std::to_string(minutes) + " 分 " + std::to_string(rest) + " 秒";
    return std::to_string(rest) + " 秒";
}

BatchReport::BatchReport(const Run& run, std::string_view verb, std::size_t count)
    : m_run(run), m_verb(verb), m_count(count) {}

void BatchReport::Started(std::size_t index, const std::string& name) {
    // The index is zero-based, so the first entry prints as [1/n].
    m_run.err << "[" << index + 1 << "/" << m_count << "] " << m_verb << " " << name << "\n";
    m_run.err.flush();
}

void BatchReport::Finished(const std::string& name, double seconds, std::string_view note) {
    ++m_finished;
    m_run.err << "完成 " << m_finished << "/" << m_count << "：" << name << "（用时 "
              << FormatFixed(seconds, 1) << " 秒" << (note.empty() ? "" : "，") << note << "）";
    // Passed-over entries count as settled, so no estimate follows the last entry. For example,
    // with 4 of 10 finished, 1 passed over and 60 s elapsed, 15 s per entry times 5 left gives 75
    // s, shown as "1 分 15 秒".
    if (m_finished + m_passedOver < m_count) {
        // The time per entry so far, with the jobs overlapping as they did.
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_begin).count();
        m_run.err << "；预计还需 "
                  << DurationText(elapsed / static_cast<double>(m_finished) *
                                  static_cast<double>(m_count - m_finished - m_passedOver));
    }
    m_run.err << "\n";
    m_run.err.flush();
}

void BatchReport::Block(const std::string& text) {
    // The separator goes before every block except the first, so no blank line trails the output.
    if (m_anyBlock) m_run.out << "\n";
    m_anyBlock = true;
    m_run.out << text;
    m_run.out.flush();
}

void PrintFailures(const Run& run, const std::vector<tasks::LoadFailed>& failures) {
    for (const tasks::LoadFailed& failed : failures) PrintLoadFailed(run.err, failed, run.env.retry);
}

EntryCommitted DownloadGaveUp(const Run& run, const tasks::LoadFailed& last) {
    PrintGaveUp(run.err, last);
    EntryCommitted committed;
    committed.status = ExitStatus::Failed;
    committed.note = "下载失败";
    return committed;
}

EntryCommitted StoppedUnstored() {
    EntryCommitted committed;
    committed.status = ExitStatus::Interrupted;
    committed.note = "已终止，未保存";
    return committed;
}

}  // namespace korvane::cli
