#include "ui/TaskRunner.h"

#include <algorithm>

namespace korvane::ui {

TaskRunner::TaskRunner(QThreadPool& pool, Prompter& prompts, QWidget* window)
    : QObject(window), m_pool(pool), m_prompts(prompts), m_window(window) {
    m_progressTimer.setInterval(kProgressInterval);
    connect(&m_progressTimer, &QTimer::timeout, this, &TaskRunner::DeliverProgress);
}

TaskRunner::~TaskRunner() {
    RequestStop();
    for (const auto& job : m_jobs) {
        std::unique_lock lock(job->mutex);
        job->endedChanged.wait(lock, [&] { return job->ended; });
    }
}

void TaskRunner::Launch(const std::shared_ptr<Job>& job, std::function<void()> work) {
    m_jobs.push_back(job);
    if (!m_progressTimer.isActive()) m_progressTimer.start();
    m_pool.start([this, job, work = std::move(work)] {
        work();
        // Queued on this object: dropped with it. The destructor waits for `ended`, so the runner is
        // still alive while this posts.
        QMetaObject::invokeMethod(
            this, [this, job] { Finish(job); }, Qt::QueuedConnection);
        const std::lock_guard lock(job->mutex);
        job->ended = true;
        job->endedChanged.notify_all();
    });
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
        if (progress && job->generation == m_generation) Guarded(m_window, m_prompts, progress);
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
        if (progress) Guarded(m_window, m_prompts, progress);
        if (outcome) Guarded(m_window, m_prompts, outcome);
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
    m_prompts.Error(m_window, error);
}

}  // namespace korvane::ui
