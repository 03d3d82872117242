/*
 * Keeps a period count, the time the latest count arrived and an optional stop time, all measured
 * from the start passed at construction. Elapsed and Left read them, and PeriodClockText formats
 * both for the status line.
 */
#include "tasks/PeriodClock.h"

#include <algorithm>

#include "tasks/TrainTask.h"

namespace korvane::tasks {

namespace {

std::string TimeText(std::chrono::seconds seconds) {
    return FormatUseTime(static_cast<double>(seconds.count()));
}

}  // namespace

void PeriodClock::Finished(std::size_t finished, Clock::time_point now) {
    // Ignoring counts that do not grow keeps m_lastEnd at the moment the latest period really
    // ended.
    if (m_stopped || finished <= m_finished) return;
    m_finished = finished;
    m_lastEnd = now;
}

void PeriodClock::Stop(Clock::time_point now) {
    // Only the first stop counts, so Elapsed freezes there.
    if (!m_stopped) m_stopped = now;
}

std::chrono::seconds PeriodClock::Elapsed(Clock::time_point now) const {
    const Clock::time_point end = m_stopped.value_or(now);
    // A start later than the end, possible with times a test passes in, gives zero rather than a
    // negative span.
    if (end <= m_start) return std::chrono::seconds::zero();
    return std::chrono::floor<std::chrono::seconds>(end - m_start);
}

std::optional<std::chrono::seconds> PeriodClock::Left(std::size_t count, Clock::time_point now) const {
    if (m_stopped || m_finished == 0 || m_finished >= count) return std::nullopt;
    // Example: start at 0 s, 3 periods finished by 300 s, so the average is 100 s; with count 10
    // and now 340 s, running is 40 s, after is 6, and left is 600 + 60 = 660 s.
    const Clock::duration average = (m_lastEnd - m_start) / static_cast<Clock::rep>(m_finished);
    const Clock::duration running = std::max(now - m_lastEnd, Clock::duration::zero());
    const auto after = static_cast<Clock::rep>(count - m_finished - 1);
    const Clock::duration left = average * after + std::max(average - running, Clock::duration::zero());
    return std::chrono::round<std::chrono::seconds>(left);
}

std::string PeriodClockText(int period, int count, std::chrono::seconds elapsed,
                            std::optional<std::chrono::seconds> left) {
    std::string text =
        "期间 " + std::to_string(period) + " / " + std::to_string(count) + "，已用时 " + TimeText(elapsed);
    if (left) text += "，预计剩余 " + TimeText(*left);
    return text;
}

}  // namespace korvane::tasks
