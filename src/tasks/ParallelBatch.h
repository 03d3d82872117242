#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace korvane::tasks {

// The number of jobs a batch runs at once when the user names none: one per core the process may run on.
int DefaultJobCount() noexcept;

// Runs the entries of a batch up to `jobs` at once, with everything that touches the database on the
// calling thread: `prepare(i)` reads entry i and returns its job (nothing when the entry is passed
// over), `compute(job, worker, stop)` does the work on one of `jobs` worker threads (worker is 0 ..
// jobs - 1, so that each can keep what must not be shared, a download's connection say), and
// `commit(i, job, outcome)` stores what came of it, back on the calling thread, in the order the
// entries finish. The outcome is the computed result, or the exception `compute` threw.
//
// Entries are prepared in order, no more than `jobs` ahead of those committed, so that a batch of
// 10,000 entries holds no more than `jobs` of them in memory. A stop request takes no further entry;
// the entries under way see `stop` (the same token), end as their work sees fit and are still handed
// to `commit`, which decides whether what they came to is whole enough to store. Returns when every
// prepared entry is committed: true when every entry was taken, false when a stop left some untaken.
template <typename Job, typename Result>
class ParallelBatch {
public:
    using Outcome = std::variant<Result, std::exception_ptr>;
    using Prepare = std::function<std::optional<Job>(std::size_t index)>;
    using Compute = std::function<Result(Job& job, int worker, std::stop_token stop)>;
    using Commit = std::function<void(std::size_t index, Job& job, Outcome& outcome)>;

    static bool Run(std::size_t count, int jobs, std::stop_token stop, const Prepare& prepare,
                    const Compute& compute, const Commit& commit) {
        // No more workers than entries, and at least one.
        jobs = static_cast<int>(
            std::max<std::size_t>(1, std::min(count, static_cast<std::size_t>(std::max(jobs, 1)))));
        State state;
        std::vector<std::jthread> workers;
        workers.reserve(static_cast<std::size_t>(jobs));
        for (int w = 0; w < jobs; ++w)
            workers.emplace_back([&state, &compute, w, stop] { Work(state, compute, w, stop); });

        std::size_t next = 0;
        std::size_t outstanding = 0;
        const auto closeQueue = [&](bool abandoned) {
            const std::lock_guard lock(state.mutex);
            if (abandoned) state.waiting.clear();
            state.closed = true;
            state.wake.notify_all();
        };
        try {
            for (;;) {
                while (!stop.stop_requested() && next < count &&
                       outstanding < static_cast<std::size_t>(jobs)) {
                    std::optional<Job> job = prepare(next);
                    if (job) {
                        const std::lock_guard lock(state.mutex);
                        state.waiting.push_back({next, std::move(*job)});
                        ++outstanding;
                        state.wake.notify_one();
                    }
                    ++next;
                }
                if (outstanding == 0) break;
                std::deque<Finished> finished;
                {
                    std::unique_lock lock(state.mutex);
                    state.done.wait(lock, [&] { return !state.finished.empty(); });
                    finished.swap(state.finished);
                }
                for (Finished& f : finished) {
                    --outstanding;
                    commit(f.index, f.job, f.outcome);
                }
            }
        } catch (...) {
            // A failure to prepare or commit ends the batch: the entries under way are asked to stop
            // and their outcomes dropped.
            state.abandon.request_stop();
            closeQueue(true);
            throw;
        }
        closeQueue(false);
        return next == count;
    }

private:
    struct Waiting {
        std::size_t index;
        Job job;
    };
    struct Finished {
        std::size_t index;
        Job job;
        Outcome outcome;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable wake;  // a job is waiting, or the queue closed
        std::condition_variable done;  // a job finished
        std::deque<Waiting> waiting;
        std::deque<Finished> finished;
        bool closed = false;
        std::stop_source abandon;
    };

    static void Work(State& state, const Compute& compute, int worker, std::stop_token stop) {
        // The job's token stops on the user's request and when the batch is abandoned.
        std::stop_source own;
        const std::stop_callback user(stop, [&own] { own.request_stop(); });
        const std::stop_callback abandoned(state.abandon.get_token(), [&own] { own.request_stop(); });
        for (;;) {
            std::optional<Waiting> taken;
            {
                std::unique_lock lock(state.mutex);
                state.wake.wait(lock, [&] { return state.closed || !state.waiting.empty(); });
                if (state.waiting.empty()) return;
                taken.emplace(std::move(state.waiting.front()));
                state.waiting.pop_front();
            }
            Outcome outcome{std::exception_ptr{}};
            try {
                outcome.template emplace<0>(compute(taken->job, worker, own.get_token()));
            } catch (...) {
                outcome.template emplace<1>(std::current_exception());
            }
            const std::lock_guard lock(state.mutex);
            state.finished.push_back({taken->index, std::move(taken->job), std::move(outcome)});
            state.done.notify_one();
        }
    }
};

}  // namespace korvane::tasks
