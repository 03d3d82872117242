#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace korvane::gp {

// A second thread that helps with short loops.
//
// The engine scores a few dozen trees per generation, each taking
// microseconds. The loop is cut into chunks that both threads claim from a
// shared counter: the caller never waits for a chunk nobody has started, so a
// helper that is busy elsewhere or descheduled costs nothing but its share of
// the speed-up. The helper spins for the next loop for a short while and then
// sleeps, so an idle engine costs nothing either.
class SplitWorker {
public:
    // Processes items [begin, end) on thread `worker` (0 for the caller, 1
    // for the helper); returns whether any of them failed.
    using Task = bool (*)(void* context, std::size_t begin, std::size_t end, int worker);

    SplitWorker();
    ~SplitWorker();
    SplitWorker(const SplitWorker&) = delete;
    SplitWorker& operator=(const SplitWorker&) = delete;

    // Runs the task over [0, count) in chunks on both threads; returns true
    // when any chunk reported a failure.
    bool Run(Task task, void* context, std::size_t count, std::size_t chunk) {
        return Finish(Post(task, context, count, chunk));
    }

    // Hands the task to the helper and returns at once with a ticket for
    // Finish(). Only one task may be open at a time.
    uint32_t Post(Task task, void* context, std::size_t count, std::size_t chunk);
    // Takes the chunks the helper has not claimed yet, waits for the rest and
    // returns true when any chunk reported a failure.
    bool Finish(uint32_t ticket);

private:
    void Loop();
    // Claims and runs chunks of job `ticket` until none is left.
    void Help(uint32_t ticket, int worker);

    std::atomic<Task> m_task{nullptr};
    std::atomic<void*> m_context{nullptr};
    std::atomic<std::size_t> m_count{0};
    std::atomic<std::size_t> m_chunk{1};
    // Ticket of the current job in the high half, next unclaimed sample in the low half.
    std::atomic<uint64_t> m_cursor{0};
    std::atomic<std::size_t> m_completed{0};
    std::atomic<bool> m_anyFailed{false};
    std::atomic<uint32_t> m_posted{0};
    std::atomic<bool> m_sleeping{false};
    std::atomic<bool> m_quit{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
};

}  // namespace korvane::gp
