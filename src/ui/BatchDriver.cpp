/*
 * Runs task windows over a list's rows. RunOne opens a single window on the current row, and
 * RunAll walks the view from its first row, one window per wanted row. Each window's finished
 * signal queues WindowClosed, which counts the outcome and then either ends the run or moves on
 * through MoveToNext and Next. Next skips unwanted rows and opens the next window after recording
 * where its row stands and its key. End reports a batch's summary, unfreezes the list and emits
 * Ended, and m_running keeps a second run from starting meanwhile.
 */
#include "ui/BatchDriver.h"

#include <QLabel>
#include <algorithm>

#include "tasks/ListDefinition.h"
#include "ui/ListPanel.h"

namespace korvane::ui {

// The stopped and not-reached parts appear only when nonzero: done 2, failed 1, skipped 0, stopped
// 0, notReached 3 gives the base text followed by "，未处理 3 条" and the closing full stop.
QString BatchSummary(const QString& what, std::size_t done, std::size_t failed, std::size_t skipped,
                     std::size_t stopped, std::size_t notReached) {
    QString summary = QStringLiteral("%1结束：完成 %2 条，失败 %3 条，跳过 %4 条")
                          .arg(what)
                          .arg(done)
                          .arg(failed)
                          .arg(skipped);
    if (stopped > 0) summary += QStringLiteral("，终止 %1 条").arg(stopped);
    if (notReached > 0) summary += QStringLiteral("，未处理 %1 条").arg(notReached);
    return summary + QStringLiteral("。");
}

BatchDriver::BatchDriver(ListPanel& list, QLabel& position, QWidget* parent)
    : QObject(parent), m_list(list), m_position(position), m_parent(parent) {}

void BatchDriver::RunOne(const OpenWindow& open) {
    // A run is refused while another is going, while the list loads, or when the view is empty;
    // the freeze set here lasts until End lifts it.
    if (m_running || m_list.Loading() || m_list.View().RecordCount() == 0) return;
    m_running = true;
    m_batch = false;
    m_list.SetFrozen(true);
    Open(open(m_parent));
}

void BatchDriver::RunAll(Plan plan) {
    if (m_running || m_list.Loading() || m_list.View().RecordCount() == 0) return;
    m_running = true;
    m_batch = true;
    m_stop = false;
    m_plan = std::move(plan);
    // The counters start afresh for each batch, and total is fixed here, so rows that join the
    // view later are not part of it.
    m_count = {};
    m_count.total = m_list.View().RecordCount();
    m_list.SetFrozen(true);
    m_list.View().First();
    Next();
}

void BatchDriver::Open(TaskDialog* window) {
    m_window = window;
    window->SetBatchMode(m_batch);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowModality(Qt::ApplicationModal);
    connect(window, &TaskDialog::RowStored, &m_list, &ListPanel::UpdateCount);
    connect(window, &QDialog::finished, this, [this, window] {
        // The outcome and stop request are read now, while the window still exists; it is released
        // on close, so they travel into the queued call by value.
        const TaskDialog::Outcome outcome = window->WorkOutcome();
        const bool stop = window->BatchStopRequested();
        // The next step starts from the event loop, after the window has gone.
        QMetaObject::invokeMethod(
            this, [this, outcome, stop] { WindowClosed(outcome, stop); }, Qt::QueuedConnection);
    });
    window->show();
}

void BatchDriver::WindowClosed(TaskDialog::Outcome outcome, bool stopBatch) {
    m_window = nullptr;
    m_list.UpdateCount();
    // A single run ends on any outcome; only a batch counts outcomes, and a window closed with no
    // outcome counts as stopped.
    if (!m_batch) {
        End();
        return;
    }
    switch (outcome) {
        case TaskDialog::Outcome::Done:
            ++m_count.done;
            break;
        case TaskDialog::Outcome::Failed:
            ++m_count.failed;
            break;
        case TaskDialog::Outcome::Stopped:
        case TaskDialog::Outcome::None:
            ++m_count.stopped;
            break;
    }
    // Once any window has asked to stop, the flag stays set and the batch ends after this window.
    m_stop = m_stop || stopBatch;
    if (m_stop || !MoveToNext()) {
        End();
        return;
    }
    Next();
}

bool BatchDriver::MoveToNext() {
    storage::TableView& view = m_list.View();
    const std::size_t count = view.RecordCount();
    bool same = false;
    // The remembered row is checked only if its position still lies inside the view; otherwise
    // `same` stays false and NextBatchPosition decides from the position and count alone. No
    // position means the batch is over.
    if (m_atPosition < count) {
        view.MoveTo(m_atPosition);
        same = m_plan.key(view) == m_atKey;
    }
    const auto next = tasks::NextBatchPosition(m_atPosition, same, count);
    if (!next) return false;
    view.MoveTo(*next);
    return true;
}

void BatchDriver::Next() {
    storage::TableView& view = m_list.View();
    // An empty `wanted` skips nothing; every passed-over row adds to the skipped count.
    while (!view.Eof() && view.RecordCount() > 0 && m_plan.wanted && !m_plan.wanted(view)) {
        ++m_count.skipped;
        view.Next();
    }
    if (view.Eof() || view.RecordCount() == 0) {
        End();
        return;
    }
    m_atPosition = view.Position();
    m_atKey = m_plan.key(view);
    ++m_count.started;
    Tell(QStringLiteral("%1：第 %2 / %3 条").arg(m_plan.what).arg(m_count.started).arg(m_count.total));
    Open(m_plan.open(m_parent));
}

void BatchDriver::End() {
    if (m_batch) {
        // The subtraction cannot underflow: total 10, started 4, skipped 2 gives 4 not reached,
        // and if rows joined so that reached exceeds total, 0.
        const std::size_t reached = m_count.started + m_count.skipped;
        Tell(BatchSummary(m_plan.what, m_count.done, m_count.failed, m_count.skipped, m_count.stopped,
                          m_count.total - std::min(m_count.total, reached)));
    }
    m_running = false;
    m_batch = false;
    m_list.SetFrozen(false);
    m_list.UpdateCount();
    // Emitted last, so a listener already sees Running() false and the list unfrozen.
    emit Ended();
}

void BatchDriver::Tell(const QString& text) {
    m_position.setText(text);
    // Shown explicitly, as a window may have kept the label hidden.
    m_position.show();
}

}  // namespace korvane::ui
