#include "tasks/Retry.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace korvane::tasks {

std::chrono::milliseconds RetryPolicy::PauseAfter(int attempt) const {
    std::chrono::milliseconds wait = pause;
    for (int i = 1; i < attempt && wait < maxPause; ++i) wait *= 2;
    return std::min(wait, std::max(maxPause, pause));
}

bool PauseUnlessStopped(const RetryPolicy& policy, int attempt, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, policy.PauseAfter(attempt), [] { return false; });
    return stop.stop_requested();
}

}  // namespace korvane::tasks
