#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "ui/Guarded.h"
#include "ui/Prompter.h"

namespace korvane::ui {

// For tasks that report no progress.
struct NoProgress {};

// What a running task sees: its stop token and where its progress goes. Report() may be called as
// often as the work likes, from the task's thread: only the latest report is kept, and the window
// sees it at its own pace.
template <class Progress>
class TaskContext {
public:
    TaskContext(std::stop_token stop, std::function<void(Progress)> report)
        : m_stop(std::move(stop)), m_report(std::move(report)) {}

    std::stop_token StopToken() const noexcept { return m_stop; }
    bool StopRequested() const noexcept { return m_stop.stop_requested(); }
    void Report(Progress progress) const { m_report(std::move(progress)); }

private:
    std::stop_token m_stop;
    std::function<void(Progress)> m_report;
};

// One piece of long work and what the window does with its progress and outcome. `work` runs on a
// worker thread and may throw: its exception becomes the error text handed to `failed` (by default
// the generic error display). `progress`, `done` and `failed` run on the interface thread.
template <class Result, class Progress = NoProgress>
struct Task {
    std::function<Result(const TaskContext<Progress>&)> work;
    std::function<void(const Progress&)> progress{};
    std::function<void(Result)> done{};
    std::function<void(const QString& error)> failed{};
};

// Runs a window's long work off the interface thread, on the shell's worker pool.
//
// - Each task gets a stop source that the runner owns; RequestStop() and the window's close reach it.
// - No exception crosses the event loop: a throwing task ends with an error text.
// - Only the latest progress report of a task is kept and handed to the window every
//   kProgressInterval, and the last one always before the outcome, so a fast engine cannot flood the
//   interface thread with redraws.
// - The outcome comes on the interface thread. Starting a task makes the outcomes of tasks started
//   before it stale: they still run to their end (or are asked to stop with RequestStop), but their
//   progress and outcome are dropped.
// - A window that closes while work runs calls ReadyToClose(): the work is asked to stop, the window
//   stays until it has ended (the interface keeps running meanwhile) and then closes by itself.
//   Destroying the runner asks every task to stop and waits for it.
class TaskRunner : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kProgressInterval{150};

    // `window` parents the runner and the error displays.
    TaskRunner(QThreadPool& pool, Prompter& prompts, QWidget* window);
    ~TaskRunner() override;
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    template <class Result, class Progress>
    void Start(Task<Result, Progress> task);

    // True while any task runs, stale ones included.
    bool Busy() const noexcept { return !m_jobs.empty(); }
    // Asks every running task to stop; their outcomes still arrive (a stopped training keeps its best
    // model).
    void RequestStop();
    // Makes the outcome of every running task stale without stopping it.
    void Discard() noexcept { ++m_generation; }

    // True while a task of the latest Start still works: false once its work has ended, even while its
    // outcome waits behind a hold.
    bool WorkRunning() const;

    // For a window's close and Esc: true when nothing runs and the window may close now. Otherwise the
    // running work is asked to stop, and the window is closed again once it has ended.
    bool ReadyToClose();
    // True once ReadyToClose has asked for a close that is still to come.
    bool Closing() const noexcept { return m_closeWhenIdle; }

    // While a hold lives, no outcome is handled and the window is not closed: work that ends meanwhile
    // waits, and its outcome comes from the event loop after the last hold has gone. A window holds its
    // runner while one of its prompts is open, so that an outcome never acts behind the prompt's back
    // (closing the window that owns the open message box, or storing beside a stop the user is being
    // asked about). Progress still flows.
    class Hold {
    public:
        explicit Hold(TaskRunner& runner);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        QPointer<TaskRunner> m_runner;
    };

    // The window's prompts: those of the shell, each one holding this runner while it is open.
    Prompter& WindowPrompts() noexcept { return m_windowPrompts; }

signals:
    // The last running task has ended and its outcome was handled.
    void Idle();

protected:
    bool event(QEvent* event) override;

private:
    class HoldingPrompter final : public Prompter {
    public:
        HoldingPrompter(Prompter& inner, TaskRunner& runner) : m_inner(inner), m_runner(runner) {}
        void Notice(QWidget* parent, const QString& text) override;
        bool Question(QWidget* parent, const QString& text) override;
        bool WarningQuestion(QWidget* parent, const QString& text) override;
        void Warning(QWidget* parent, const QString& text) override;
        void Error(QWidget* parent, const QString& text) override;

    private:
        Prompter& m_inner;
        TaskRunner& m_runner;
    };

    struct Job {
        std::stop_source stop;
        unsigned generation = 0;
        std::mutex mutex;
        std::condition_variable postedChanged;
        bool ended = false;                     // the work is done and `outcome` set
        bool posted = false;                    // the worker has told the runner and touches it no more
        std::function<void()> pendingProgress;  // delivers the latest report; guarded by mutex
        std::function<void()> outcome;          // delivers the result or the error; set once the work ended
    };

    void Launch(const std::shared_ptr<Job>& job, std::function<void()> work);
    void CollectEnded();
    void DeliverProgress();
    void Finish(const std::shared_ptr<Job>& job);
    void ShowError(const QString& error);
    void Release();

    QThreadPool& m_pool;
    HoldingPrompter m_windowPrompts;
    QPointer<QWidget> m_window;
    QTimer m_progressTimer;
    std::vector<std::shared_ptr<Job>> m_jobs;
    std::mutex m_handOver;  // see Launch
    unsigned m_generation = 0;
    int m_holds = 0;
    bool m_endedWhileHeld = false;  // an ended job waits for the last hold to go
    bool m_closeWhenIdle = false;
};

template <class Result, class Progress>
void TaskRunner::Start(Task<Result, Progress> task) {
    auto job = std::make_shared<Job>();
    job->generation = ++m_generation;
    auto shared = std::make_shared<Task<Result, Progress>>(std::move(task));
    std::weak_ptr<Job> weak = job;
    auto report = [weak, shared](Progress progress) {
        auto owner = weak.lock();
        if (!owner || !shared->progress) return;
        auto value = std::make_shared<Progress>(std::move(progress));
        const std::lock_guard lock(owner->mutex);
        owner->pendingProgress = [shared, value] { shared->progress(*value); };
    };
    auto work = [job = job.get(), shared, report = std::move(report), this] {
        std::function<void()> outcome;
        try {
            const TaskContext<Progress> context(job->stop.get_token(), report);
            auto result = std::make_shared<std::optional<Result>>(shared->work(context));
            outcome = [shared, result] {
                if (shared->done) shared->done(std::move(**result));
            };
        } catch (const std::exception& e) {
            const QString error = QString::fromUtf8(e.what());
            outcome = [this, shared, error] { shared->failed ? shared->failed(error) : ShowError(error); };
        } catch (...) {
            const QString error = QStringLiteral("后台任务因未知错误而中止");
            outcome = [this, shared, error] { shared->failed ? shared->failed(error) : ShowError(error); };
        }
        const std::lock_guard lock(job->mutex);
        job->outcome = std::move(outcome);
    };
    Launch(job, std::move(work));
}

}  // namespace korvane::ui
