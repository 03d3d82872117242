#pragma once

#include <QMessageBox>
#include <QString>
#include <memory>

class QWidget;

namespace korvane::ui {

// Every message a window shows goes through this interface, so that tests answer and record them.
// All boxes carry the caption "提示".
class Prompter {
public:
    virtual ~Prompter() = default;
    // A notice with one OK button and the information icon.
    virtual void Notice(QWidget* parent, const QString& text) = 0;
    // A question with Yes and No; true on Yes.
    virtual bool Question(QWidget* parent, const QString& text) = 0;
    // A question with Yes and No under the warning icon, for what cannot be undone; true on Yes.
    virtual bool WarningQuestion(QWidget* parent, const QString& text) { return Question(parent, text); }
    virtual void Warning(QWidget* parent, const QString& text) = 0;
    // The generic error display: a step failed with this message; the window stays usable.
    virtual void Error(QWidget* parent, const QString& text) = 0;
};

// The real one: message boxes, whose texts are always plain text.
class MessageBoxPrompter final : public Prompter {
public:
    // The box every prompt shows: caption "提示", the text as plain text.
    static std::unique_ptr<QMessageBox> MakeBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                                QMessageBox::StandardButtons buttons);

    void Notice(QWidget* parent, const QString& text) override;
    bool Question(QWidget* parent, const QString& text) override;
    bool WarningQuestion(QWidget* parent, const QString& text) override;
    void Warning(QWidget* parent, const QString& text) override;
    void Error(QWidget* parent, const QString& text) override;
};

}  // namespace korvane::ui
