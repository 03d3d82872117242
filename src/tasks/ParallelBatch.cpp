#include "tasks/ParallelBatch.h"

namespace korvane::tasks {

int DefaultJobCount() noexcept {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

}  // namespace korvane::tasks
