#pragma once

#include <chrono>
#include <stop_token>
#include <string>

namespace korvane::tasks {

// A download that failed (or brought too little), reported as progress before the next attempt and as
// the outcome when the attempts have run out.
struct LoadFailed {
    int attempt = 0;     // 1 for the first download
    std::string reason;  // for the user
};

// The user stopped the task before it had anything to deliver: nothing is stored.
struct Stopped {};

// How often a failed download is tried again, and how long the task waits in between: `pause` after the
// first failure, doubling after each further one up to `maxPause`, so that a service that is down is not
// hammered. A window tries until the user stops it or closes; the command line tries a few times.
struct RetryPolicy {
    int maxAttempts = 0;  // 0: no limit
    std::chrono::milliseconds pause{1000};
    std::chrono::milliseconds maxPause{4000};

    // The wait after failed attempt `attempt` (1 for the first).
    std::chrono::milliseconds PauseAfter(int attempt) const;
    // Whether attempt `attempt` was the last one allowed.
    bool Exhausted(int attempt) const { return maxAttempts > 0 && attempt >= maxAttempts; }
};

// The attempts of a run that nobody watches: the command line, and a window in a batch, where an entry
// whose history cannot be had would otherwise hold every entry after it. Four downloads, 1, 2 and 4 s
// apart.
inline constexpr RetryPolicy kUnattendedRetry{.maxAttempts = 4, .pause = std::chrono::milliseconds(1000)};

// Waits PauseAfter(attempt) or until a stop is requested; true when stopped.
bool PauseUnlessStopped(const RetryPolicy& policy, int attempt, std::stop_token stop);

}  // namespace korvane::tasks
