#pragma once

// What the window tests of every area share: scripted prompts, an answerer of real message boxes, a
// closer for modal windows, and a data folder with its own settings and database per test. It needs the
// window kit only, not the main window.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "storage/Settings.h"
#include "support/TempFolder.h"
#include "tasks/CloudAccount.h"
#include "ui/Prompter.h"
#include "ui/Shell.h"

namespace korvane::testing {

// Answers questions from a script and records every message, so a test can check the exact texts.
class ScriptedPrompter final : public ui::Prompter {
public:
    struct Asked {
        QString kind;  // "notice", "question", "warning question", "warning" or "error"
        QString text;
    };

    void Notice(QWidget*, const QString& text) override { Show("notice", text); }
    bool Question(QWidget*, const QString& text) override { return Answer("question", text); }
    bool WarningQuestion(QWidget*, const QString& text) override { return Answer("warning question", text); }
    void Warning(QWidget*, const QString& text) override { Show("warning", text); }
    void Error(QWidget*, const QString& text) override { Show("error", text); }

    std::vector<Asked> asked;
    std::deque<bool> answers;
    // Runs while a prompt is "open", to check what the user would see behind it.
    std::function<void()> whileOpen;

private:
    void Show(const QString& kind, const QString& text) {
        asked.push_back({kind, text});
        if (whileOpen) whileOpen();
    }
    bool Answer(const QString& kind, const QString& text) {
        Show(kind, text);
        if (answers.empty()) {
            qWarning("unscripted question: %s", qPrintable(text));
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// The prompts shown so far, each as "kind: text".
inline std::vector<QString> AskedTexts(const ScriptedPrompter& prompts) {
    std::vector<QString> out;
    for (const auto& asked : prompts.asked) out.push_back(asked.kind + ": " + asked.text);
    return out;
}

// The child of `window` named `name`; the test ends at once when there is none.
template <class T>
T* Find(QWidget& window, const char* name) {
    T* child = window.findChild<T*>(name);
    if (!child) qFatal("no %s", name);
    return child;
}

// Shows a list window and waits until its rows are read.
template <class ListWindow>
bool Shown(ListWindow& list) {
    list.show();
    return QTest::qWaitFor([&] { return !list.ListLoading(); }, 10000);
}

// What a 1366×768 screen leaves a window below its caption and above a panel.
inline constexpr QSize kScreenRoom(1366, 700);

// Why `window` does not fit that room, as shown or at its least size; empty when it fits.
inline QString ScreenMisfit(const QWidget& window) {
    const QSize least = window.minimumSizeHint();
    for (const QSize size : {window.size(), least})
        if (size.width() > kScreenRoom.width() || size.height() > kScreenRoom.height())
            return window.objectName() + QStringLiteral(" %1x%2 (least %3x%4)")
                                             .arg(window.width())
                                             .arg(window.height())
                                             .arg(least.width())
                                             .arg(least.height());
    return {};
}

// Why `label` does not show its whole text as it is laid out now; empty when it does. A label on one
// line cuts what is wider than it (or elides it); a wrapping label cuts the lines it has no height for.
inline QString TextCut(const QLabel& label) {
    if (!label.isVisible()) return label.objectName() + QStringLiteral(" is hidden");
    const QRect room = label.contentsRect();
    const int flags = (label.wordWrap() ? Qt::TextWordWrap : Qt::TextSingleLine) | int(label.alignment());
    const QRect needed = label.fontMetrics().boundingRect(QRect(room.topLeft(), QSize(room.width(), 1 << 20)),
                                                          flags, label.text());
    if (needed.width() <= room.width() && needed.height() <= room.height()) return {};
    return label.objectName() +
           QStringLiteral(" needs %1x%2 and has %3x%4: ")
               .arg(needed.width())
               .arg(needed.height())
               .arg(room.width())
               .arg(room.height()) +
           label.text();
}

// Closes the next modal window as soon as it shows and remembers which one it was.
class ModalCloser : public QObject {
public:
    ModalCloser() {
        QTimer::singleShot(0, this, [this] { Poll(); });
    }
    QString name;
    QString caption;

private:
    void Poll() {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            name = modal->objectName();
            caption = modal->windowTitle();
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
            return;
        }
        QTimer::singleShot(5, this, [this] { Poll(); });
    }
};

// Runs `drive` on the next modal window of class `Window` as soon as it shows (inside its exec(), as a
// user works in it), then closes it as its close box does. `driven` says whether one was met.
template <class Window>
class ModalDriver : public QObject {
public:
    explicit ModalDriver(std::function<void(Window&)> drive) : m_drive(std::move(drive)) {
        QTimer::singleShot(0, this, [this] { Poll(); });
    }
    bool driven = false;

private:
    void Poll() {
        if (auto* window = qobject_cast<Window*>(QApplication::activeModalWidget())) {
            driven = true;
            m_drive(*window);
            window->reject();
            return;
        }
        QTimer::singleShot(5, this, [this] { Poll(); });
    }
    std::function<void(Window&)> m_drive;
};

// Answers real message boxes as a user would: when a box is up and `ready` says so, records its text and
// clicks its Yes (or OK) button. The box runs its own event loop meanwhile, as it does for a user.
class MessageBoxAnswerer : public QObject {
public:
    std::function<bool()> ready = [] { return true; };
    QStringList answered;

    MessageBoxAnswerer() { Poll(); }

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && ready()) {
            answered << box->text();
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            (yes ? yes : box->button(QMessageBox::Ok))->click();
        }
        QTimer::singleShot(5, this, [this] { Poll(); });
    }
};

// A data folder with its settings, the prompts and the shell over them; the database is opened.
struct AppHome {
    TempFolder folder;
    ScriptedPrompter prompts;
    ui::Prompter* realPrompts = nullptr;  // when set, the shell shows these instead of the scripted ones
    std::vector<QUrl> opened;
    bool browserAvailable = true;  // whether the desktop opens an address
    std::unique_ptr<ui::Shell> shell;

    // `serviceBase` and a logged-in account go into the settings before the shell reads them.
    explicit AppHome(const std::string& serviceBase = "http://127.0.0.1:9",
                     const tasks::CloudAccount* account = nullptr, ui::Prompter* shown = nullptr)
        : realPrompts(shown) {
        storage::Settings::Update(folder.Path(), [&](storage::Settings& s) {
            s.Set(storage::setting::ServiceBase, serviceBase);
            if (account) {
                s.Set(storage::setting::KorvaneID, account->korvaneId);
                s.Set(storage::setting::UserID, account->userId);
                s.Set(storage::setting::UserPWD, account->password);
            }
        });
    }

    ui::Shell& Shell() {
        if (!shell) {
            shell = std::make_unique<ui::Shell>(realPrompts ? *realPrompts : prompts, folder.Path(),
                                                std::make_unique<tasks::SettingsSecretStore>(folder.Path()),
                                                [this](const QUrl& url) {
                                                    opened.push_back(url);
                                                    return browserAvailable;
                                                });
            shell->OpenDatabase();
        }
        return *shell;
    }
};

}  // namespace korvane::testing
