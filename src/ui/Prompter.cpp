#include "ui/Prompter.h"

#include <QMessageBox>

#include "ui/AppConstants.h"

namespace korvane::ui {

void MessageBoxPrompter::Notice(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, kPromptCaption, text);
}

bool MessageBoxPrompter::Question(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, kPromptCaption, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void MessageBoxPrompter::Warning(QWidget* parent, const QString& text) {
    QMessageBox::warning(parent, kPromptCaption, text);
}

void MessageBoxPrompter::Error(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, kPromptCaption, text);
}

}  // namespace korvane::ui
