/*
 * Implements the base window's close and first show. A close while the runner is busy asks the
 * stop question, then leaves the real close to the runner. The first show runs FormShow, then
 * FirstPainted.
 */
#include "ui/TaskDialog.h"

#include <QTimer>

namespace korvane::ui {

TaskDialog::TaskDialog(Shell& shell, QWidget* parent)
    : QDialog(parent), m_shell(shell), m_runner(shell.Workers(), shell.Prompts(), this) {}

void TaskDialog::reject() {
    if (!m_runner.Busy()) {
        QDialog::reject();
        return;
    }
    if (m_runner.Closing()) return;  // already stopping; the window closes once the work has ended
    const QString question = StopQuestion();
    if (!question.isEmpty() && m_runner.WorkRunning()) {
        if (!Prompts().Question(this, question)) return;
        StopConfirmed();
    }
    if (m_runner.ReadyToClose()) QDialog::reject();
}

void TaskDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // std::exchange returns the old flag, so every later show skips both hooks.
    if (std::exchange(m_shown, true)) return;
    Guarded([this] { FormShow(); });
    QTimer::singleShot(1, this, [this] { Guarded([this] { FirstPainted(); }); });
}

}  // namespace korvane::ui
