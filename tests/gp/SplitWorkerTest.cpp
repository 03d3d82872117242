#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gp/SplitWorker.h"

namespace korvane::gp {
namespace {

// Loops of a few items come and go faster than the helper can follow, which
// is where a helper still busy with the last loop meets the next one.
#ifdef KORVANE_SANITIZED
constexpr int kRounds = 2000;
#else
constexpr int kRounds = 20000;
#endif

// Counts the runs of every item and which thread ran it. The counters are
// plain: the worker must make each run visible to the caller.
struct Tally {
    std::vector<int> runs;
    std::vector<int> worker;

    static void Count(void* self, std::size_t item, int worker) {
        auto* t = static_cast<Tally*>(self);
        ++t->runs[item];
        t->worker[item] = worker;
    }
};

TEST(SplitWorker, RunsEveryItemExactlyOnce) {
    SplitWorker split;
    for (std::size_t count :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{64}}) {
        for (int round = 0; round < kRounds; ++round) {
            Tally tally{std::vector<int>(count, 0), std::vector<int>(count, -1)};
            split.Run(&Tally::Count, &tally, count);
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_EQ(tally.runs[i], 1) << "item " << i << " of " << count << ", round " << round;
                ASSERT_TRUE(tally.worker[i] == 0 || tally.worker[i] == 1);
            }
        }
    }
}

TEST(SplitWorker, HelperRunsAPostedLoopWhileTheCallerGoesOn) {
    SplitWorker split;
    for (int round = 0; round < 100; ++round) {
        std::atomic<int> done{0};
        auto task = [](void* self, std::size_t, int worker) {
            EXPECT_EQ(worker, 1) << "the caller has not joined in yet";
            static_cast<std::atomic<int>*>(self)->fetch_add(1, std::memory_order_release);
        };
        const uint32_t ticket = split.Post(task, &done, 1);
        // The caller does not help until Finish(): the helper alone must run the item.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (done.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(done.load(), 1) << "the helper never took the loop";
        split.Finish(ticket);
        EXPECT_EQ(done.load(), 1);
    }
}

}  // namespace
}  // namespace korvane::gp
