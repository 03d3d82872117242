#include "ui/TaskRunner.h"

#include <QCoreApplication>
#include <QEvent>
#include <QRunnable>
#include <algorithm>

namespace korvane::ui {

namespace {

// What a worker posts when its work has ended.
const QEvent::Type kJobEnded = static_cast<QEvent::Type>(QEvent::registerEventType());

// One task's run on the pool. What it carries is handed to the pool's thread through a mutex made
// before any thread: the pool's queue orders the two threads too, but with means that ThreadSanitizer
// cannot see.
std::mutex g_runHandOver;

class JobRun final : public QRunnable {
public:
    explicit JobRun(std::function<void()> run) : m_run(std::move(run)) {
        const std::lock_guard lock(g_runHandOver);
    }
    void run() override {
        { const std::lock_guard lock(g_runHandOver); }
        m_run();
    }

private:
    std::function<void()> m_run;
};

}  // namespace

TaskRunner::TaskRunner(QThreadPool& pool, Prompter& prompts, QWidget* window)
    : QObject(window), m_pool(pool), m_windowPrompts(prompts, *this), m_window(window) {
    m_progressTimer.setInterval(kProgressInterval);
    connect(&m_progressTimer, &QTimer::timeout, this, &TaskRunner::DeliverProgress);
}

TaskRunner::~TaskRunner() {
    RequestStop();
    for (const auto& job : m_jobs) {
        std::unique_lock lock(job->mutex);
        job->postedChanged.wait(lock, [&] { return job->posted; });
    }
}

void TaskRunner::Launch(const std::shared_ptr<Job>& job, std::function<void()> work) {
    m_jobs.push_back(job);
    if (!m_progressTimer.isActive()) m_progressTimer.start();
    m_pool.start(new JobRun([this, job, work = std::move(work)] {
        work();
        // The hand-over goes through our own mutexes, which order the work's writes before the
        // interface thread's reads (and let ThreadSanitizer see that order; Qt's queues it does not
        // see). The event is made before they are released, so that the interface thread's reading
        // and deleting it are ordered after its making too.
        auto* ended = new QEvent(kJobEnded);
        {
            const std::scoped_lock lock(job->mutex, m_handOver);
            job->ended = true;
        }
        // Queued on this object: dropped with it. The destructor waits for `posted`, so the runner is
        // still alive while this posts.
        QCoreApplication::postEvent(this, ended);
        const std::lock_guard lock(job->mutex);
        job->posted = true;
        job->postedChanged.notify_all();
    }));  // the pool deletes it after the run
}

bool TaskRunner::event(QEvent* event) {
    {
        const std::lock_guard lock(m_handOver);  // orders the reading of a worker's event after its making
    }
    if (event->type() != kJobEnded) return QObject::event(event);
    if (m_holds > 0)
        m_endedWhileHeld = true;
    else
        CollectEnded();
    return true;
}

TaskRunner::Hold::Hold(TaskRunner& runner) : m_runner(&runner) {
    ++runner.m_holds;
}

TaskRunner::Hold::~Hold() {
    if (m_runner) m_runner->Release();
}

void TaskRunner::Release() {
    if (--m_holds > 0 || !std::exchange(m_endedWhileHeld, false)) return;
    // From the event loop: the code that held (a handler reading its prompt's answer) finishes first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_holds > 0)
                m_endedWhileHeld = true;
            else
                CollectEnded();
        },
        Qt::QueuedConnection);
}

bool TaskRunner::WorkRunning() const {
    return std::any_of(m_jobs.begin(), m_jobs.end(), [this](const std::shared_ptr<Job>& job) {
        const std::lock_guard lock(job->mutex);
        return job->generation == m_generation && !job->ended;
    });
}

void TaskRunner::CollectEnded() {
    for (const auto& job : std::vector(m_jobs)) {
        bool ended = false;
        {
            const std::lock_guard lock(job->mutex);
            ended = job->ended;
        }
        // Finish may start further tasks (they are not in this copy) or drop the runner's jobs.
        if (ended && std::find(m_jobs.begin(), m_jobs.end(), job) != m_jobs.end()) Finish(job);
    }
}

void TaskRunner::RequestStop() {
    for (const auto& job : m_jobs) job->stop.request_stop();
}

bool TaskRunner::ReadyToClose() {
    if (!Busy()) return true;
    m_closeWhenIdle = true;
    RequestStop();
    return false;
}

void TaskRunner::DeliverProgress() {
    for (const auto& job : std::vector(m_jobs)) {
        std::function<void()> progress;
        {
            const std::lock_guard lock(job->mutex);
            progress = std::exchange(job->pendingProgress, nullptr);
        }
        if (progress && job->generation == m_generation) Guarded(m_window, m_windowPrompts, progress);
    }
}

void TaskRunner::Finish(const std::shared_ptr<Job>& job) {
    std::function<void()> progress;
    std::function<void()> outcome;
    {
        const std::lock_guard lock(job->mutex);
        progress = std::exchange(job->pendingProgress, nullptr);
        outcome = std::exchange(job->outcome, nullptr);
    }
    m_jobs.erase(std::remove(m_jobs.begin(), m_jobs.end(), job), m_jobs.end());
    // An outcome handler may start the next task of a chain; it then counts as running already.
    if (job->generation == m_generation) {
        if (progress) Guarded(m_window, m_windowPrompts, progress);
        if (outcome) Guarded(m_window, m_windowPrompts, outcome);
    }
    if (!m_jobs.empty()) return;
    m_progressTimer.stop();
    emit Idle();
    if (m_closeWhenIdle) {
        m_closeWhenIdle = false;
        if (m_window) m_window->close();
    }
}

void TaskRunner::ShowError(const QString& error) {
    m_windowPrompts.Error(m_window, error);
}

void TaskRunner::HoldingPrompter::Notice(QWidget* parent, const QString& text) {
    const Hold hold(m_runner);
    m_inner.Notice(parent, text);
}

bool TaskRunner::HoldingPrompter::Question(QWidget* parent, const QString& text) {
    const Hold hold(m_runner);
    return m_inner.Question(parent, text);
}

bool TaskRunner::HoldingPrompter::WarningQuestion(QWidget* parent, const QString& text) {
    const Hold hold(m_runner);
    return m_inner.WarningQuestion(parent, text);
}

void TaskRunner::HoldingPrompter::Warning(QWidget* parent, const QString& text) {
    const Hold hold(m_runner);
    m_inner.Warning(parent, text);
}

void TaskRunner::HoldingPrompter::Error(QWidget* parent, const QString& text) {
    const Hold hold(m_runner);
    m_inner.Error(parent, text);
}

}  // namespace korvane::ui
