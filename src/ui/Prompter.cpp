/*
 * Shows each prompt as a modal QMessageBox made by MakeBox, with the shared caption and plain-text
 * formatting. Each prompt runs through exec(), so every call blocks until the user closes the box,
 * and the box is deleted when its unique_ptr goes out of scope.
 */
#include "ui/Prompter.h"

#include <QMessageBox>

#include "ui/AppConstants.h"

namespace korvane::ui {

std::unique_ptr<QMessageBox> MessageBoxPrompter::MakeBox(QWidget* parent, QMessageBox::Icon icon,
                                                         const QString& text,
                                                         QMessageBox::StandardButtons buttons) {
    auto box = std::make_unique<QMessageBox>(icon, kPromptCaption, text, buttons, parent);
    // Texts may carry what a service or a file said: shown as written, never as markup.
    box->setTextFormat(Qt::PlainText);
    return box;
}

void MessageBoxPrompter::Notice(QWidget* parent, const QString& text) {
    MakeBox(parent, QMessageBox::Information, text, QMessageBox::Ok)->exec();
}

bool MessageBoxPrompter::Question(QWidget* parent, const QString& text) {
    const auto box = MakeBox(parent, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No);
    // No is the default button, so pressing Enter declines.
    box->setDefaultButton(QMessageBox::No);
    // Any outcome other than the Yes button counts as a refusal and returns false.
    return box->exec() == QMessageBox::Yes;
}

bool MessageBoxPrompter::WarningQuestion(QWidget* parent, const QString& text) {
    const auto box = MakeBox(parent, QMessageBox::Warning, text, QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    return box->exec() == QMessageBox::Yes;
}

void MessageBoxPrompter::Warning(QWidget* parent, const QString& text) {
    MakeBox(parent, QMessageBox::Warning, text, QMessageBox::Ok)->exec();
}

void MessageBoxPrompter::Error(QWidget* parent, const QString& text) {
    MakeBox(parent, QMessageBox::Critical, text, QMessageBox::Ok)->exec();
}

}  // namespace korvane::ui
