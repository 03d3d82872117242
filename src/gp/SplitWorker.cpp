#include "gp/SplitWorker.h"

#include <chrono>

#include "common/Invariant.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVANE_PAUSE() _mm_pause()
#else
#define KORVANE_PAUSE() std::this_thread::yield()
#endif

namespace korvane::gp {

namespace {
// How long the helper spins for the next loop before it goes to sleep.
constexpr auto kSpinFor = std::chrono::microseconds(300);
// The idle helper looks at the clock once per this many spins.
constexpr unsigned kSpinsPerClockCheck = 1024;
// A caller waiting for the helper's last item spins this often, then yields.
constexpr unsigned kSpinsBeforeYield = 4096;

uint64_t Cursor(uint32_t ticket, std::size_t next) {
    return (uint64_t{ticket} << 32) | next;
}
uint32_t TicketOf(uint64_t cursor) {
    return static_cast<uint32_t>(cursor >> 32);
}
std::size_t NextOf(uint64_t cursor) {
    return cursor & 0xFFFFFFFFu;
}
}  // namespace

SplitWorker::SplitWorker() : m_thread([this] { Loop(); }) {}

SplitWorker::~SplitWorker() {
    m_quit.store(true);
    { std::lock_guard lock(m_mutex); }
    m_wake.notify_one();
    m_thread.join();
}

void SplitWorker::Help(uint32_t ticket, int worker) {
    // The fields first, the cursor after them: see Post().
    const Task task = m_task.load(std::memory_order_acquire);
    void* context = m_context.load(std::memory_order_acquire);
    const std::size_t count = m_count.load(std::memory_order_acquire);
    uint64_t cursor = m_cursor.load(std::memory_order_acquire);
    for (;;) {
        // The ticket check makes a late helper drop out instead of touching
        // the next loop with this loop's task.
        if (TicketOf(cursor) != ticket) return;
        const std::size_t item = NextOf(cursor);
        if (item >= count) return;
        if (!m_cursor.compare_exchange_weak(cursor, Cursor(ticket, item + 1), std::memory_order_acq_rel))
            continue;
        task(context, item, worker);
        m_completed.fetch_add(1, std::memory_order_acq_rel);
        cursor = m_cursor.load(std::memory_order_acquire);
    }
}

uint32_t SplitWorker::Post(Task task, void* context, std::size_t count) {
    KORVANE_INVARIANT(m_completed.load() == m_count.load(), "the loop posted before is finished");
    KORVANE_INVARIANT(count <= 0xFFFFFFFFu, "the item counter has 32 bits");
    const uint32_t ticket = m_posted.load(std::memory_order_relaxed) + 1;
    // The cursor moves to the new ticket first, so that a helper still busy
    // with the last loop can claim nothing more. A helper that reads any of
    // the fields below (released after it) sees the new ticket as well, and
    // so never mixes the last loop's cursor with this loop's item count.
    // Helpers take the new ticket only from m_posted, stored last.
    m_cursor.store(Cursor(ticket, 0), std::memory_order_relaxed);
    m_completed.store(0, std::memory_order_relaxed);
    m_task.store(task, std::memory_order_release);
    m_context.store(context, std::memory_order_release);
    m_count.store(count, std::memory_order_release);
    m_posted.store(ticket);  // sequentially consistent: pairs with m_sleeping
    if (m_sleeping.load()) {
        std::lock_guard lock(m_mutex);
        m_wake.notify_one();
    }
    return ticket;
}

void SplitWorker::Finish(uint32_t ticket) {
    KORVANE_INVARIANT(ticket == m_posted.load(std::memory_order_relaxed),
                      "only the loop posted last is open");
    Help(ticket, 0);
    // Only items the helper has already claimed remain; it is working on them.
    const std::size_t count = m_count.load(std::memory_order_relaxed);
    for (unsigned spins = 0; m_completed.load(std::memory_order_acquire) < count; ++spins) {
        if (spins < kSpinsBeforeYield)
            KORVANE_PAUSE();
        else
            std::this_thread::yield();
    }
    KORVANE_INVARIANT(m_completed.load() == count, "every item of the loop ran once");
}

void SplitWorker::Loop() {
    uint32_t seen = 0;
    auto idleSince = std::chrono::steady_clock::now();
    unsigned spins = 0;
    for (;;) {
        const uint32_t posted = m_posted.load(std::memory_order_acquire);
        if (posted != seen) {
            seen = posted;
            Help(seen, 1);
            idleSince = std::chrono::steady_clock::now();
            spins = 0;
            continue;
        }
        if (m_quit.load(std::memory_order_relaxed)) return;
        KORVANE_PAUSE();
        if (++spins % kSpinsPerClockCheck != 0 || std::chrono::steady_clock::now() - idleSince < kSpinFor)
            continue;
        std::unique_lock lock(m_mutex);
        m_sleeping.store(true);
        m_wake.wait(lock, [&] { return m_posted.load() != seen || m_quit.load(); });
        m_sleeping.store(false);
        idleSince = std::chrono::steady_clock::now();
    }
}

}  // namespace korvane::gp
