// The runner of long work: errors become messages, stops reach downloads, progress comes at the
// window's pace, stale outcomes are dropped, and a window closed during a run waits for its task.
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <functional>
#include <stdexcept>

#include "marketdata/HttpClient.h"
#include "support/CannedHttpServer.h"
#include "support/WindowTestSupport.h"
#include "ui/TaskDialog.h"
#include "ui/TaskRunner.h"

namespace korvane::ui {
namespace {

using korvane::testing::ScriptedPrompter;

// A window that runs tasks, as every command window will; with a stop question when `question` is set.
class Window final : public TaskDialog {
public:
    // The parent is null, so the window stands alone. With the default empty question,
    // StopQuestion returns an empty text; the last row of closingDuringARunAsksTheStopQuestion
    // relies on that to expect a close with no prompt.
    explicit Window(Shell& shell, QString question = {}) : TaskDialog(shell, nullptr), m_question(question) {}
    using TaskDialog::ConnectGuarded;
    // Counts calls to StopConfirmed. The stop-question test expects 1 after a Yes, and 0 after a
    // No or when there is no question.
    int stopsConfirmed = 0;

protected:
    QString StopQuestion() const override { return m_question; }
    // Counting first and then calling Runner().RequestStop() lets a test tell that a Yes went down
    // the same stop path as the runner's own stop, not a separate one.
    void StopConfirmed() override {
        ++stopsConfirmed;
        Runner().RequestStop();
    }

private:
    QString m_question;
};

// Answers every question after running `whileOpen` inside it, in the question's own event loop, as a
// message box runs one.
class WaitingPrompter final : public Prompter {
public:
    // Runs inside Question, before the answer is returned. The tests use it to release the work
    // and wait for it to end while the question is still open.
    std::function<void()> whileOpen;
    bool answer = false;
    QStringList asked;
    // Every kind of prompt appends its text to `asked`, so a test can compare the whole list in
    // order. Only Question returns a chosen answer.
    void Notice(QWidget*, const QString& text) override { asked << text; }
    bool Question(QWidget*, const QString& text) override {
        asked << text;
        if (whileOpen) whileOpen();
        return answer;
    }
    void Warning(QWidget*, const QString& text) override { asked << text; }
    void Error(QWidget*, const QString& text) override { asked << text; }
};

// Records which of the task's done or failed handlers ran. Both left empty means neither ran.
struct Outcome {
    std::optional<int> value;
    std::optional<QString> error;
};

}  // namespace

class TaskRunnerTest : public QObject {
    Q_OBJECT
private slots:
    void aTaskThatThrowsEndsWithAnErrorText_data();
    void aTaskThatThrowsEndsWithAnErrorText();
    void aGuardedHandlerThatThrowsShowsTheErrorAndTheWindowStaysUsable();
    void aStopEndsADownloadFromASilentService();
    void aFloodOfProgressReachesTheWindowAtItsOwnPaceLastReportFirst();
    void anOutcomeThatANewerRequestOvertookIsDropped();
    void aWindowClosedDuringARunStopsItsTaskWaitsAndCloses();
    void aWindowDestroyedDuringARunStopsAndWaitsForItsTask();
    void anOutcomeWaitsWhileTheWindowsPromptIsOpen();
    void closingDuringARunAsksTheStopQuestion_data();
    void closingDuringARunAsksTheStopQuestion();
};

// Kind 0 throws a std::runtime_error whose what() is the expected message. Kind 1 throws a plain
// int, for which the expected text is the runner's fixed unknown-error message. `ownHandler`
// decides whether Task::failed is set.
void TaskRunnerTest::aTaskThatThrowsEndsWithAnErrorText_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("ownHandler");
    QTest::addColumn<QString>("message");
    QTest::newRow("a storage-like error, handled by the window") << 0 << true << "数据库文件无法读取";
    QTest::newRow("a storage-like error, shown by the generic display") << 0 << false << "数据库文件无法读取";
    QTest::newRow("something that is no exception class") << 1 << true << "后台任务因未知错误而中止";
}

void TaskRunnerTest::aTaskThatThrowsEndsWithAnErrorText() {
    QFETCH(int, kind);
    QFETCH(bool, ownHandler);
    QFETCH(QString, message);
    korvane::testing::AppHome home;
    Window window(home.Shell());
    // Idle marks the end of the run, so the outcome is only checked after both handlers have had
    // their chance.
    QSignalSpy idle(&window.Runner(), &TaskRunner::Idle);
    Outcome outcome;
    Task<int> task{
        .work = [kind](const TaskContext<NoProgress>&) -> int {
            if (kind == 0) throw std::runtime_error("数据库文件无法读取");
            throw 42;
        },
        .done = [&](int value) { outcome.value = value; },
    };
    // Without a failed handler, the error must go to the home's prompter instead, as exactly one
    // prompt of kind "error".
    if (ownHandler) task.failed = [&](const QString& error) { outcome.error = error; };
    window.Runner().Start(std::move(task));
    QVERIFY(idle.wait(10000));
    // Whichever path the error took, done must not run for a task that threw.
    QVERIFY(!outcome.value);
    if (ownHandler) {
        QCOMPARE(outcome.error, message);
        QVERIFY(home.prompts.asked.empty());
    } else {
        QCOMPARE(home.prompts.asked.size(), std::size_t{1});
        QCOMPARE(home.prompts.asked[0].kind, QString("error"));
        QCOMPARE(home.prompts.asked[0].text, message);
    }
}

// The first click throws inside the guarded handler. The second click must still reach the handler
// (clicks == 2), and only the first throw is shown, as one error prompt with the exception's text.
void TaskRunnerTest::aGuardedHandlerThatThrowsShowsTheErrorAndTheWindowStaysUsable() {
    korvane::testing::AppHome home;
    Window window(home.Shell());
    auto* button = new QPushButton(&window);
    int clicks = 0;
    window.ConnectGuarded(button, &QPushButton::clicked, [&] {
        if (++clicks == 1) throw std::runtime_error("筛选条件无法解析");
    });
    button->click();
    button->click();
    QCOMPARE(clicks, 2);
    QCOMPARE(home.prompts.asked.size(), std::size_t{1});
    QCOMPARE(home.prompts.asked[0].kind, QString("error"));
    QCOMPARE(home.prompts.asked[0].text, QString("筛选条件无法解析"));
}

void TaskRunnerTest::aStopEndsADownloadFromASilentService() {
    korvane::testing::CannedHttpServer silent;
    // The canned server is told to stall, so the request never ends by itself. Only the task's
    // stop token can end it.
    silent.Answer(200, "<Reply/>", korvane::testing::CannedHttpServer::Mode::Stall);
    korvane::testing::AppHome home;
    Window window(home.Shell());
    QSignalSpy idle(&window.Runner(), &TaskRunner::Idle);
    // Set on the worker thread and polled by QTRY_VERIFY on the test thread, so it must be atomic.
    std::atomic<bool> asking = false;
    std::optional<marketdata::HttpFailure> failure;
    window.Runner().Start(Task<marketdata::HttpFailure>{
        .work =
            [&](const TaskContext<NoProgress>& context) {
                asking = true;
                // Far longer limits than the test waits: only the stop can end the request in time.
                return marketdata::HttpGet(
                           silent.Base() + "/kline",
                           {std::chrono::seconds(60), std::chrono::seconds(60), context.StopToken()})
                    .failure;
            },
        .done = [&](marketdata::HttpFailure why) { failure = why; },
    });
    // The stop is sent only once the work has entered HttpGet, so it ends a request already in
    // flight rather than one not yet begun.
    QTRY_VERIFY(asking);
    window.Runner().RequestStop();
    QVERIFY(idle.wait(5000));
    QVERIFY(failure);
    // The failure must be Stopped; with 60-second limits, no timeout could have fired within the 5
    // seconds waited.
    QCOMPARE(static_cast<int>(*failure), static_cast<int>(marketdata::HttpFailure::Stopped));
}

void TaskRunnerTest::aFloodOfProgressReachesTheWindowAtItsOwnPaceLastReportFirst() {
    // Far more reports than the event loop could hand over one by one. The check below allows
    // fewer than 50 deliveries.
    constexpr int kReports = 200000;
    korvane::testing::AppHome home;
    Window window(home.Shell());
    QSignalSpy idle(&window.Runner(), &TaskRunner::Idle);
    std::vector<int> shown;
    bool doneAfterLastReport = false;
    window.Runner().Start(Task<int, int>{
        .work =
            [](const TaskContext<int>& context) {
                for (int i = 0; i < kReports; ++i) context.Report(i);
                return kReports;
            },
        .progress = [&](const int& report) { shown.push_back(report); },
        .done = [&](int) { doneAfterLastReport = !shown.empty() && shown.back() == kReports - 1; },
    });
    QVERIFY(idle.wait(20000));
    QVERIFY(doneAfterLastReport);
    QVERIFY2(shown.size() < 50, qPrintable(QString::number(shown.size())));
    // Sorted order means no older report was delivered after a newer one.
    QVERIFY(std::is_sorted(shown.begin(), shown.end()));
}

void TaskRunnerTest::anOutcomeThatANewerRequestOvertookIsDropped() {
    korvane::testing::AppHome home;
    Window window(home.Shell());
    QSignalSpy idle(&window.Runner(), &TaskRunner::Idle);
    std::atomic<bool> release = false;
    std::vector<int> delivered;
    // `wait` makes the work spin until `release`. Progress is recorded as 100 + id, so progress
    // entries stay apart from done values: request 2 leaves 102, then 2.
    auto request = [&](int id, bool wait) {
        window.Runner().Start(Task<int, int>{
            .work =
                [&release, id, wait](const TaskContext<int>& context) {
                    context.Report(id);
                    while (wait && !release) std::this_thread::yield();
                    return id;
                },
            .progress = [&](const int& report) { delivered.push_back(100 + report); },
            .done = [&](int value) { delivered.push_back(value); },
        });
    };
    // Request 1 blocks in its work. Request 2 starts while it still runs and returns at once.
    request(1, true);
    request(2, false);
    // Waits until request 2's outcome is the last thing delivered.
    QTRY_VERIFY(!delivered.empty() && delivered.back() == 2);
    // The runner is still busy because request 1's work has not returned, even though a newer
    // outcome has already arrived.
    QVERIFY2(window.Runner().Busy(), "the first request still runs");
    release = true;
    QVERIFY(idle.wait(10000));
    // Only request 2's progress (102) and outcome (2) were delivered. Request 1's progress 101 and
    // its outcome 1 were dropped, even though request 1's work ran to its end after release.
    QCOMPARE(delivered, (std::vector<int>{102, 2}));
}

void TaskRunnerTest::aWindowClosedDuringARunStopsItsTaskWaitsAndCloses() {
    korvane::testing::AppHome home;
    Window window(home.Shell());
    window.show();
    // Atomic because the worker sets it while the test thread polls it.
    std::atomic<bool> running = false;
    bool delivered = false;
    window.Runner().Start(Task<bool>{
        .work =
            [&](const TaskContext<NoProgress>& context) {
                running = true;
                while (!context.StopRequested()) std::this_thread::yield();
                return true;
            },
        .done = [&](bool) { delivered = true; },
    });
    QTRY_VERIFY(running);
    // This window has no stop question, so Esc asks nothing. It stops the task, but the window
    // must stay visible until the work has returned.
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY2(window.isVisible(), "still running: the window waits");
    // Hiding happens only after the work has seen StopRequested and returned.
    QTRY_VERIFY(!window.isVisible());
    QVERIFY2(delivered, "the stopped task's outcome was handled before the window closed");
    QVERIFY(!window.Runner().Busy());
}

void TaskRunnerTest::aWindowDestroyedDuringARunStopsAndWaitsForItsTask() {
    korvane::testing::AppHome home;
    std::atomic<bool> running = false;
    std::atomic<bool> finished = false;
    {
        // The window lives only in this block. Leaving the block destroys it while the work is
        // still spinning.
        Window window(home.Shell());
        window.Runner().Start(Task<bool>{
            .work =
                [&](const TaskContext<NoProgress>& context) {
                    running = true;
                    while (!context.StopRequested()) std::this_thread::yield();
                    finished = true;
                    return true;
                },
            .done = [](bool) { QFAIL("a destroyed window gets no outcome"); },
        });
        // Waits for the work to start, so the destruction really happens during a run.
        QTRY_VERIFY(running);
    }
    // Checked right after the block ends: the destructor returned only after the work had
    // finished.
    QVERIFY(finished);
    QCoreApplication::processEvents();  // a queued outcome for the gone runner must not arrive
}

void TaskRunnerTest::anOutcomeWaitsWhileTheWindowsPromptIsOpen() {
    korvane::testing::AppHome home;
    WaitingPrompter prompts;
    // The shell uses the WaitingPrompter, so a question runs `whileOpen` before it returns. The
    // URL callback answers every URL with true.
    Shell shell(prompts, home.folder.Path(), std::make_unique<tasks::SettingsSecretStore>(home.folder.Path()),
                [](const QUrl&) { return true; });
    Window window(shell);
    window.show();
    std::atomic<bool> release = false;
    bool delivered = false;
    window.Runner().Start(Task<bool>{
        .work =
            [&](const TaskContext<NoProgress>&) {
                while (!release) std::this_thread::yield();
                return true;
            },
        .done =
            [&](bool) {
                delivered = true;
                window.accept();  // what a batch's task window does with its outcome
            },
    });
    bool endedDuringQuestion = false;
    // Runs inside the question: it releases the work, waits up to 10 s for it to end, then spends
    // 300 ms making sure done has not run and the window has not closed.
    prompts.whileOpen = [&] {
        release = true;
        QVERIFY(QTest::qWaitFor([&] { return !window.Runner().WorkRunning(); }, 10000));
        endedDuringQuestion = true;
        // The work's end reaches the event loop while the question is open: nothing may act on it.
        QVERIFY(!QTest::qWaitFor([&] { return delivered; }, 300));
        QVERIFY(window.isVisible());
    };
    // Release is still false, so the work is still running when the question is asked.
    QVERIFY(window.Runner().WorkRunning());
    // `answer` keeps its default of false, so the question returns false.
    QVERIFY(!window.Prompts().Question(&window, "继续吗?"));
    QVERIFY(endedDuringQuestion);
    // Checked right after Question returns, before control goes back to any event loop.
    QVERIFY2(!delivered, "not even in the answer's own handler");
    // The held outcome is delivered once the event loop runs again. Its done calls accept, which
    // then hides the window.
    QTRY_VERIFY(delivered);
    QTRY_VERIFY(!window.isVisible());
}

void TaskRunnerTest::closingDuringARunAsksTheStopQuestion_data() {
    QTest::addColumn<QString>("question");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("workEndsDuringQuestion");
    QTest::addColumn<int>("stopsConfirmed");
    // Columns: the stop question (empty means none), the answer, whether the work ends on its own
    // while the question is open, and the StopConfirmed count expected.
    QTest::newRow("No keeps the work running and the window open") << "要终止吗?" << false << false << 0;
    QTest::newRow("Yes stops the work as the window's stop does, then closes")
        << "要终止吗?" << true << false << 1;
    QTest::newRow("Yes after the work ended by itself: closes, its outcome handled")
        << "要终止吗?" << true << true << 1;
    // With no question nothing is asked, so the answer column is never used. StopConfirmed is not
    // called either, yet the window still stops the work and closes.
    QTest::newRow("a window without a stop question stops and closes at once") << "" << false << false << 0;
}

void TaskRunnerTest::closingDuringARunAsksTheStopQuestion() {
    QFETCH(QString, question);
    QFETCH(bool, answer);
    QFETCH(bool, workEndsDuringQuestion);
    QFETCH(int, stopsConfirmed);
    korvane::testing::AppHome home;
    WaitingPrompter prompts;
    prompts.answer = answer;
    Shell shell(prompts, home.folder.Path(), std::make_unique<tasks::SettingsSecretStore>(home.folder.Path()),
                [](const QUrl&) { return true; });
    Window window(shell, question);
    window.show();
    std::atomic<bool> release = false;
    std::atomic<bool> stopped = false;
    bool delivered = false;
    window.Runner().Start(Task<bool>{
        .work =
            [&](const TaskContext<NoProgress>& context) {
                while (!release && !context.StopRequested()) std::this_thread::yield();
                // True only when a stop ended the loop. It stays false when `release` came first
                // and no stop was asked later.
                stopped = context.StopRequested();
                return true;
            },
        .done = [&](bool) { delivered = true; },
    });
    // Only in the third row: the question itself releases the work and waits for it to end, so the
    // Yes comes after the work has finished by itself.
    if (workEndsDuringQuestion) {
        prompts.whileOpen = [&] {
            release = true;
            QVERIFY(QTest::qWaitFor([&] { return !window.Runner().WorkRunning(); }, 10000));
        };
    }
    // Esc is the close request that raises the stop question.
    QTest::keyClick(&window, Qt::Key_Escape);
    QCOMPARE(prompts.asked, question.isEmpty() ? QStringList{} : QStringList{question});
    QCOMPARE(window.stopsConfirmed, stopsConfirmed);
    // The window closes on a Yes, or at once when there is no question. For the first row (answer
    // false, question set), closes is false.
    const bool closes = answer || question.isEmpty();
    if (!closes) {
        QVERIFY(window.isVisible());
        QVERIFY(window.Runner().WorkRunning());
        // After a No the work goes on. Once released, its outcome is still handled, and the window
        // stays open.
        release = true;
        QTRY_VERIFY(delivered);
        QVERIFY2(window.isVisible(), "a No leaves the window open after its work ends");
        return;
    }
    QTRY_VERIFY(!window.isVisible());
    QVERIFY(delivered);
    // Rows 2 and 4 stop the running work, so `stopped` is true. In row 3 the work ended by release
    // before the Yes, so it stays false.
    QCOMPARE(bool(stopped), !workEndsDuringQuestion);
}

}  // namespace korvane::ui

QTEST_MAIN(korvane::ui::TaskRunnerTest)
#include "TaskRunnerTest.moc"
