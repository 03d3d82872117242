#include "ui/TaskDialog.h"

namespace korvane::ui {

TaskDialog::TaskDialog(Shell& shell, QWidget* parent)
    : QDialog(parent), m_shell(shell), m_runner(shell.Workers(), shell.Prompts(), this) {}

void TaskDialog::reject() {
    if (m_runner.ReadyToClose()) QDialog::reject();
}

}  // namespace korvane::ui
