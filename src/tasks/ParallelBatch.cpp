#include "tasks/ParallelBatch.h"

#include <sched.h>

namespace korvane::tasks {

int DefaultJobCount() noexcept {
    // The cores this process may run on: a scheduler (Slurm, taskset) may allow fewer than the machine has.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return count;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

}  // namespace korvane::tasks
