/*
 * Checks ParallelBatch<int, int>::Run, which takes an entry count, a job count, a stop token and
 * three callbacks. prepare is called for each index in order and may pass an entry over by
 * returning std::nullopt. compute runs on a worker with its worker number and a stop token. commit
 * receives the index, the prepared job and an Outcome holding either the result or the thrown
 * exception. The tests check that commits stay on the calling thread, that computations overlap,
 * that exceptions reach commit, and how a stop or a throwing commit ends the batch; the last test
 * changes the process's CPU affinity to check DefaultJobCount.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tasks/ParallelBatch.h"

namespace korvane::tasks {
namespace {

using Batch = ParallelBatch<int, int>;

// The batch's own bookkeeping, as the calling thread sees it.
struct Trace {
    // prepare and commit write these fields without a lock; the test goes on to check that every
    // commit ran on the calling thread.
    std::vector<std::size_t> prepared;
    std::vector<std::size_t> committed;
    std::size_t taken = 0;      // prepared and not passed over
    std::size_t mostAhead = 0;  // taken and not yet committed, at most
    std::set<std::thread::id> commitThreads;
};

TEST(ParallelBatch, EveryEntryIsComputedOnceAndCommittedOnTheCallingThreadWithinTheJobLimit) {
    // Ten entries run under one, two and three jobs, so the limit on entries taken ahead of commit
    // is checked at each size.
    for (const int jobs : {1, 2, 3}) {
        SCOPED_TRACE(jobs);
        Trace trace;
        std::mutex mutex;
        std::multiset<int> computed;
        const bool allTaken = Batch::Run(
            10, jobs, {},
            [&](std::size_t i) -> std::optional<int> {
                trace.prepared.push_back(i);
                if (i % 4 == 3) return std::nullopt;  // passed over: never computed
                ++trace.taken;
                // taken minus commits so far counts the entries handed out but not yet committed.
                // For example, with jobs 2, after taking entries 0 and 1 and committing none, this
                // is 2, and the test allows at most jobs.
                trace.mostAhead = std::max(trace.mostAhead, trace.taken - trace.committed.size());
                // Job i holds i*10, so commit can check that it got its own entry's job back and
                // that the result is that value plus one.
                return static_cast<int>(i) * 10;
            },
            [&](int& job, int worker, std::stop_token) {
                EXPECT_GE(worker, 0);
                EXPECT_LT(worker, jobs);
                const std::lock_guard lock(mutex);
                computed.insert(job);
                return job + 1;
            },
            [&](std::size_t i, int& job, Batch::Outcome& outcome) {
                trace.committed.push_back(i);
                trace.commitThreads.insert(std::this_thread::get_id());
                EXPECT_EQ(job, static_cast<int>(i) * 10);
                // Index 0 is the int alternative of the Outcome variant; a failed ASSERT returns
                // from the lambda, so std::get is not reached on an exception.
                ASSERT_EQ(outcome.index(), 0u);
                EXPECT_EQ(std::get<int>(outcome), job + 1);
            });
        EXPECT_TRUE(allTaken);
        EXPECT_EQ(trace.prepared, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9})) << "in order";
        // i % 4 == 3 passes over indices 3 and 7, so 30 and 70 are never computed and 3 and 7
        // never committed; the multiset would also show an entry computed twice.
        EXPECT_EQ(computed, (std::multiset<int>{0, 10, 20, 40, 50, 60, 80, 90}));
        std::multiset<std::size_t> committed(trace.committed.begin(), trace.committed.end());
        EXPECT_EQ(committed, (std::multiset<std::size_t>{0, 1, 2, 4, 5, 6, 8, 9}));
        // A set holding only this thread's id shows that every commit ran on the caller.
        EXPECT_EQ(trace.commitThreads, std::set<std::thread::id>{std::this_thread::get_id()});
        EXPECT_LE(trace.mostAhead, static_cast<std::size_t>(jobs));
    }
}

TEST(ParallelBatch, JobsRunAtTheSameTime) {
    // Each computation waits until all three are under way: a batch that ran them one after another
    // would never get there, and the wait gives up.
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool allMet = true;
    Batch::Run(
        3, 3, {}, [](std::size_t i) -> std::optional<int> { return static_cast<int>(i); },
        [&](int& job, int, std::stop_token) {
            std::unique_lock lock(mutex);
            ++running;
            changed.notify_all();
            // With a predicate, wait_for returns false only if 30 s pass and running never reached
            // 3; three jobs for three entries let all three computations meet.
            if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return running == 3; }))
                allMet = false;
            return job;
        },
        [](std::size_t, int&, Batch::Outcome&) {});
    EXPECT_TRUE(allMet);
}

TEST(ParallelBatch, AComputationThatThrowsIsHandedOverAsItsException) {
    std::vector<std::string> failures;
    std::size_t results = 0;
    Batch::Run(
        4, 2, {}, [](std::size_t i) -> std::optional<int> { return static_cast<int>(i); },
        [](int& job, int, std::stop_token) {
            // Entry 1 throws while the other three return, so commit must see one exception_ptr
            // and three results: a throwing computation neither ends the batch nor drops the other
            // entries.
            if (job == 1) throw std::invalid_argument("bad entry");
            return job;
        },
        [&](std::size_t, int&, Batch::Outcome& outcome) {
            if (auto* failure = std::get_if<std::exception_ptr>(&outcome)) {
                try {
                    // Rethrowing the stored exception_ptr is the only way to read its type and
                    // message; the catch takes only invalid_argument, so any other type would
                    // escape and fail the test.
                    std::rethrow_exception(*failure);
                } catch (const std::invalid_argument& e) {
                    failures.push_back(e.what());
                }
            } else {
                ++results;
            }
        });
    EXPECT_EQ(failures, std::vector<std::string>{"bad entry"});
    EXPECT_EQ(results, 3u);
}

TEST(ParallelBatch, AStopTakesNoFurtherEntryAndStillCommitsThoseUnderWay) {
    for (const int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        std::stop_source stop;
        std::vector<std::size_t> prepared;
        std::vector<std::size_t> committed;
        std::atomic<int> sawStop = 0;
        std::atomic<bool> stopAsked = false;
        const bool allTaken = Batch::Run(
            8, jobs, stop.get_token(),
            [&](std::size_t i) -> std::optional<int> {
                prepared.push_back(i);
                return static_cast<int>(i);
            },
            [&](int& job, int, std::stop_token token) {
                // Entry 0 asks for the stop, and every other computation blocks until that has
                // happened. So at most jobs entries can have been prepared before the stop, and
                // all of them must still be committed.
                if (job == 0) {
                    // The first entry asks for the stop, as Ctrl-C would, and sees it on its own token.
                    stop.request_stop();
                    // Adds 1 only if the token handed to compute follows the stop asked on the
                    // source passed to Run.
                    sawStop += token.stop_requested();
                    stopAsked = true;
                    stopAsked.notify_all();
                } else {
                    // The others end only after it, however late its worker starts.
                    stopAsked.wait(false);
                }
                return job;
            },
            [&](std::size_t i, int&, Batch::Outcome&) { committed.push_back(i); });
        // Run returns false when a stop left entries untaken.
        EXPECT_FALSE(allTaken);
        EXPECT_EQ(sawStop, 1);
        // Only the entries prepared before the stop were taken, and every one of them was committed.
        EXPECT_LE(prepared.size(), static_cast<std::size_t>(jobs));
        std::sort(committed.begin(), committed.end());
        EXPECT_EQ(committed, prepared);
    }

    // A stop once every entry was taken leaves nothing untaken.
    std::stop_source late;
    // With one job and two entries, the stop comes from the last commit after both entries were
    // taken, so Run still reports all taken.
    EXPECT_TRUE(Batch::Run(
        2, 1, late.get_token(), [](std::size_t i) -> std::optional<int> { return static_cast<int>(i); },
        [](int& job, int, std::stop_token) { return job; },
        [&](std::size_t i, int&, Batch::Outcome&) {
            if (i == 1) late.request_stop();
        }));
}

// Entry 0 finishes at once, and its commit waits until entry 1's computation is under way, then
// throws. Run must rethrow that error, request a stop on entry 1's token so its 30 s wait ends
// early, and prepare nothing past index 1.
TEST(ParallelBatch, AFailedCommitEndsTheBatchAndStopsTheEntriesUnderWay) {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool secondUnderWay = false;
    bool secondStopped = false;
    std::vector<std::size_t> prepared;
    EXPECT_THROW(Batch::Run(
                     6, 2, {},
                     [&](std::size_t i) -> std::optional<int> {
                         prepared.push_back(i);
                         return static_cast<int>(i);
                     },
                     [&](int& job, int, std::stop_token stop) {
                         if (job == 0) return job;
                         // The second entry runs until the batch gives up on it.
                         std::unique_lock lock(mutex);
                         secondUnderWay = true;
                         changed.notify_all();
                         // This wait_for overload of condition_variable_any also returns when stop
                         // is requested; because the predicate is always false, only the stop or
                         // the 30 s timeout ends it.
                         changed.wait_for(lock, stop, std::chrono::seconds(30), [] { return false; });
                         secondStopped = stop.stop_requested();
                         return job;
                     },
                     [&](std::size_t, int&, Batch::Outcome&) {
                         std::unique_lock lock(mutex);
                         changed.wait_for(lock, std::chrono::seconds(30), [&] { return secondUnderWay; });
                         throw std::runtime_error("disk full");
                     }),
                 std::runtime_error);
    EXPECT_TRUE(secondStopped);
    EXPECT_EQ(prepared, (std::vector<std::size_t>{0, 1})) << "no entry is taken after the failure";
}

TEST(ParallelBatch, TheDefaultJobCountIsTheCoresTheProcessMayUse) {
    cpu_set_t all;
    // With pid 0, sched_getaffinity reads the calling thread's CPU mask; DefaultJobCount must
    // equal the number of CPUs in it.
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(DefaultJobCount(), CPU_COUNT(&all));
    // As a scheduler that grants one core sets it.
    cpu_set_t one;
    CPU_ZERO(&one);
    // Keeps only the lowest CPU already in the mask, so the narrowed mask holds a CPU the thread
    // may use.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(DefaultJobCount(), 1);
    // Puts the full mask back so that later tests in the same process run on their usual CPUs.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
}  // namespace korvane::tasks
