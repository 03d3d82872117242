#pragma once

#include <QDialog>

#include "ui/Guarded.h"
#include "ui/Shell.h"
#include "ui/TaskRunner.h"

namespace korvane::ui {

// The base of every command and task window: the shell, a runner for the window's long work, guarded
// handlers, prompts that hold the window's outcomes while they are open, and a close (window frame, Esc,
// a close button) that asks the window's stop question while work runs, then stops the work and waits
// for it without freezing the window.
class TaskDialog : public QDialog {
    Q_OBJECT
public:
    TaskDialog(Shell& shell, QWidget* parent);

    Shell& GetShell() const noexcept { return m_shell; }
    // The prompts of this window: while one is open, no outcome of the window's work is handled and the
    // window does not close; what ended meanwhile is handled after the answer.
    Prompter& Prompts() noexcept { return m_runner.WindowPrompts(); }
    TaskRunner& Runner() noexcept { return m_runner; }

    // What became of the window's work, for a batch's summary: Done once its result is stored, Failed
    // when it could not be had, Stopped when the user stopped it first; None before it ends.
    enum class Outcome { None, Done, Failed, Stopped };
    Outcome WorkOutcome() const noexcept { return m_outcome; }

    // In a batch, a task window closes itself once its result is stored, and the user's stop ends the
    // batch after it (BatchStopRequested). A single run leaves the window open for reading.
    void SetBatchMode(bool batch) noexcept { m_batch = batch; }
    bool BatchMode() const noexcept { return m_batch; }
    bool BatchStopRequested() const noexcept { return m_batchStop; }

signals:
    // The window stored its result in its row (a list rewrites its counter: the row may have left it).
    void RowStored();

public:
    // Closes unless work is running. While it runs, a window with a stop question asks it first (No
    // keeps the work running and the window open); then the work is asked to stop and the window closes
    // once it has ended.
    void reject() override;

protected:
    // The question that closing asks while work runs; empty: the work is stopped without a question
    // (nothing would be lost by stopping it).
    virtual QString StopQuestion() const { return {}; }
    // The user answered Yes to the stop question: the window stops its work as its own stop command
    // does.
    virtual void StopConfirmed() {}
    // When the window is first shown: FormShow at once (a list fills before it paints), then
    // FirstPainted from the event loop once the window has painted (where a task window starts its
    // work). Both run once per window, through the generic error display.
    virtual void FormShow() {}
    virtual void FirstPainted() {}

    void SetWorkOutcome(Outcome outcome) noexcept { m_outcome = outcome; }
    // The user stopped the work: no further row of a batch. A new start of the work takes it back.
    void RequestBatchStop() noexcept { m_batchStop = true; }
    void ResumeBatch() noexcept { m_batchStop = false; }

    void showEvent(QShowEvent* event) override;

    // Connects a signal to a handler of this window through the generic error display.
    template <class Sender, class Signal, class Handler>
    QMetaObject::Connection ConnectGuarded(Sender* sender, Signal signal, Handler handler) {
        return ui::ConnectGuarded(sender, signal, this, Prompts(), handler);
    }
    template <class Handler>
    void Guarded(Handler&& handler) {
        ui::Guarded(this, Prompts(), std::forward<Handler>(handler));
    }

private:
    Shell& m_shell;
    TaskRunner m_runner;
    bool m_shown = false;
    Outcome m_outcome = Outcome::None;
    bool m_batch = false;
    bool m_batchStop = false;
};

}  // namespace korvane::ui
