#include "tasks/Retry.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace korvane::tasks {

std::chrono::milliseconds RetryPolicy::PauseAfter(int attempt) const {
    using std::chrono::milliseconds;
    if (pause <= milliseconds::zero()) return milliseconds::zero();  // no pause wanted
    const milliseconds cap = std::max(maxPause, pause);
    milliseconds wait = pause;
    // Doubling only while below half the cap can neither overflow nor run for long: at most 63 steps,
    // whatever the attempt count.
    for (int i = 1; i < attempt && wait < cap; ++i) wait = wait > cap / 2 ? cap : wait * 2;
    return wait;
}

bool PauseUnlessStopped(const RetryPolicy& policy, int attempt, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, policy.PauseAfter(attempt), [] { return false; });
    return stop.stop_requested();
}

}  // namespace korvane::tasks
