#pragma once

#include <array>

#include "tasks/AlgorithmSettings.h"
#include "ui/TaskDialog.h"

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace korvane::app {

// The two parameter sets of the evolution: set 1 for evaluation, set 2 for the training of forecast
// models. Every field is editable; OK checks and saves both sets, Cancel leaves the table alone, and
// the defaults fill the fields after a question without saving. A run reads the saved sets when it
// starts, so a window already running keeps the set it started with.
class TfAlgorithmSet : public ui::TaskDialog {
    Q_OBJECT
public:
    explicit TfAlgorithmSet(ui::Shell& shell, QWidget* parent = nullptr);

    // The edit of a field (index as in tasks::SettingsTexts).
    QLineEdit* Edit(std::size_t field) const { return m_edits.at(field); }

public slots:
    void bSureClick();
    void bCancelClick();
    void bDefaltClick();

private:
    void FormCreate();
    tasks::SettingsTexts Texts() const;
    void Show(const tasks::SettingsTexts& texts);

    std::array<QLineEdit*, 2 * tasks::kSettingsPerSet> m_edits{};
    QGroupBox* gb1;
    QGroupBox* gb2;
    QPushButton* bSure;
    QPushButton* bCancel;
    QPushButton* bDefalt;
};

}  // namespace korvane::app
