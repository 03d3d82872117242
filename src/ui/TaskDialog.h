#pragma once

#include <QDialog>

#include "ui/Guarded.h"
#include "ui/Shell.h"
#include "ui/TaskRunner.h"

namespace korvane::ui {

// The base of every command and task window: the shell, a runner for the window's long work, guarded
// handlers, and a close (window frame, Esc, a close button) that first stops the running work and
// waits for it without freezing the window.
class TaskDialog : public QDialog {
    Q_OBJECT
public:
    TaskDialog(Shell& shell, QWidget* parent);

    Shell& GetShell() const noexcept { return m_shell; }
    Prompter& Prompts() const noexcept { return m_shell.Prompts(); }
    TaskRunner& Runner() noexcept { return m_runner; }

    // Closes unless work is running; then the work is asked to stop and the window closes when it
    // has ended.
    void reject() override;

protected:
    // Connects a signal to a handler of this window through the generic error display.
    template <class Sender, class Signal, class Handler>
    QMetaObject::Connection ConnectGuarded(Sender* sender, Signal signal, Handler handler) {
        return ui::ConnectGuarded(sender, signal, this, m_shell.Prompts(), handler);
    }
    template <class Handler>
    void Guarded(Handler&& handler) {
        ui::Guarded(this, m_shell.Prompts(), std::forward<Handler>(handler));
    }

private:
    Shell& m_shell;
    TaskRunner m_runner;
};

}  // namespace korvane::ui
