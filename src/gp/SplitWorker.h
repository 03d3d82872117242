#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace korvane::gp {

// A second thread that shares short loops with the caller, or runs a loop
// while the caller gets on with something else.
//
// The engine scores a few dozen trees per generation, each taking
// microseconds. Both threads claim the items of a loop one at a time from a
// shared counter: the caller never waits for an item nobody has started, so a
// helper that is busy elsewhere or descheduled costs nothing but its share of
// the speed-up. The helper spins for the next loop for a short while and then
// sleeps, so an idle engine costs nothing either.
class SplitWorker {
public:
    // Processes item `item` on thread `worker` (0 for the caller, 1 for the helper).
    using Task = void (*)(void* context, std::size_t item, int worker);

    SplitWorker();
    ~SplitWorker();
    SplitWorker(const SplitWorker&) = delete;
    SplitWorker& operator=(const SplitWorker&) = delete;

    // Runs the task over the items [0, count) on both threads.
    void Run(Task task, void* context, std::size_t count) { Finish(Post(task, context, count)); }

    // Hands the loop to the helper and returns at once with a ticket for
    // Finish(). One loop at a time: the last one posted must be finished first.
    uint32_t Post(Task task, void* context, std::size_t count);
    // Takes the items the helper has not claimed yet and waits for the rest.
    void Finish(uint32_t ticket);

private:
    void Loop();
    // Claims and runs items of loop `ticket` until none is left.
    void Help(uint32_t ticket, int worker);

    std::atomic<Task> m_task{nullptr};
    std::atomic<void*> m_context{nullptr};
    std::atomic<std::size_t> m_count{0};
    // Ticket of the current loop in the high half, next unclaimed item in the low half.
    std::atomic<uint64_t> m_cursor{0};
    std::atomic<std::size_t> m_completed{0};
    std::atomic<uint32_t> m_posted{0};
    std::atomic<bool> m_sleeping{false};
    std::atomic<bool> m_quit{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
};

}  // namespace korvane::gp
