#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace korvane::tasks {

// Times an evaluation's periods as the window learns that they have ended, and estimates the time the
// rest of the run needs from the finished periods' average. Times are passed in, so that a test can
// set them.
class PeriodClock {
public:
    using Clock = std::chrono::steady_clock;

    explicit PeriodClock(Clock::time_point start) : m_start(start), m_lastEnd(start) {}

    // By `now`, `finished` periods have ended (the number a view of the run holds). A number no larger
    // than the last changes nothing.
    void Finished(std::size_t finished, Clock::time_point now);
    // The run has ended at `now`: its time stands still and nothing is left to estimate.
    void Stop(Clock::time_point now);

    // Whole seconds since the start, up to `now` or the stop.
    std::chrono::seconds Elapsed(Clock::time_point now) const;
    // The time the periods of `count` that have not ended will take at the finished periods' average:
    // the average for each of them, less what the period under way has run already (down to nothing
    // for that period, never below the periods after it). Nothing before the first period has ended,
    // once all have, or after the stop.
    std::optional<std::chrono::seconds> Left(std::size_t count, Clock::time_point now) const;

private:
    Clock::time_point m_start;
    Clock::time_point m_lastEnd;  // when the latest finished period ended
    std::size_t m_finished = 0;
    std::optional<Clock::time_point> m_stopped;
};

// "期间 3 / 10，已用时 00:04:10，预计剩余 00:09:40"; without an estimate the last part is left out.
std::string PeriodClockText(int period, int count, std::chrono::seconds elapsed,
                            std::optional<std::chrono::seconds> left);

}  // namespace korvane::tasks
