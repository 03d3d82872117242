#include "gp/SplitWorker.h"

#include <algorithm>
#include <chrono>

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

uint64_t Cursor(uint32_t ticket, std::size_t next) {
    return (uint64_t{ticket} << 32) | next;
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
    const Task task = m_task.load(std::memory_order_acquire);
    void* context = m_context.load(std::memory_order_acquire);
    const std::size_t count = m_count.load(std::memory_order_acquire);
    const std::size_t chunk = m_chunk.load(std::memory_order_acquire);
    uint64_t cursor = m_cursor.load(std::memory_order_acquire);
    for (;;) {
        // The ticket check makes a late helper drop out instead of touching
        // the next job with this job's task.
        if (static_cast<uint32_t>(cursor >> 32) != ticket) return;
        const std::size_t begin = cursor & 0xFFFFFFFFu;
        if (begin >= count) return;
        const std::size_t end = std::min(count, begin + chunk);
        if (!m_cursor.compare_exchange_weak(cursor, Cursor(ticket, end), std::memory_order_acq_rel)) continue;
        if (task(context, begin, end, worker)) m_anyFailed.store(true, std::memory_order_relaxed);
        m_completed.fetch_add(end - begin, std::memory_order_acq_rel);
        cursor = m_cursor.load(std::memory_order_acquire);
    }
}

uint32_t SplitWorker::Post(Task task, void* context, std::size_t count, std::size_t chunk) {
    const uint32_t ticket = m_posted.load(std::memory_order_relaxed) + 1;
    m_task.store(task, std::memory_order_relaxed);
    m_context.store(context, std::memory_order_relaxed);
    m_count.store(count, std::memory_order_relaxed);
    m_chunk.store(std::max<std::size_t>(1, chunk), std::memory_order_relaxed);
    m_completed.store(0, std::memory_order_relaxed);
    m_anyFailed.store(false, std::memory_order_relaxed);
    m_cursor.store(Cursor(ticket, 0), std::memory_order_release);
    m_posted.store(ticket);  // sequentially consistent: pairs with m_sleeping
    if (m_sleeping.load()) {
        std::lock_guard lock(m_mutex);
        m_wake.notify_one();
    }
    return ticket;
}

bool SplitWorker::Finish(uint32_t ticket) {
    Help(ticket, 0);
    // Only chunks the helper has already claimed remain; it is working on them.
    const std::size_t count = m_count.load(std::memory_order_relaxed);
    for (unsigned spins = 0; m_completed.load(std::memory_order_acquire) != count; ++spins) {
        if (spins < 4096)
            KORVANE_PAUSE();
        else
            std::this_thread::yield();
    }
    return m_anyFailed.load(std::memory_order_relaxed);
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
        if (++spins % 1024 != 0 || std::chrono::steady_clock::now() - idleSince < kSpinFor) continue;
        std::unique_lock lock(m_mutex);
        m_sleeping.store(true);
        m_wake.wait(lock, [&] { return m_posted.load() != seen || m_quit.load(); });
        m_sleeping.store(false);
        idleSince = std::chrono::steady_clock::now();
    }
}

}  // namespace korvane::gp
