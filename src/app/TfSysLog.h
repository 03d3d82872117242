#pragma once

#include <cstddef>

#include "tasks/SysLogLists.h"
#include "ui/TaskDialog.h"

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace korvane::ui {
class GridExport;
class ListPanel;
}  // namespace korvane::ui

namespace korvane::app {

// The two logs, read-only and oldest entry first: the evaluation log above, the forecast log below,
// each captioned with its row count, and the sum of both below them. Either log can be emptied after
// a warning. The rows are read off the interface thread, so a long log never holds up the window.
class TfSysLog : public ui::TaskDialog {
    Q_OBJECT
public:
    explicit TfSysLog(ui::Shell& shell, QWidget* parent = nullptr);

    ui::ListPanel& Log(tasks::SysLog log) const noexcept {
        return log == tasks::SysLog::Evaluation ? *m_test : *m_forecast;
    }
    // True while either log is being read.
    bool Loading() const noexcept;

signals:
    // Both logs have been read (again).
    void Refreshed();

public slots:
    void bClearTestClick();
    void bClearForecastClick();
    void bExportTestClick();
    void bExportForecastClick();

private:
    void FormCreate();
    void Clear(tasks::SysLog log);
    void UpdateCounters();

    std::size_t m_counts[2] = {0, 0};  // rows of the evaluation and the forecast log
    QGroupBox* gb1;
    QGroupBox* gb2;
    ui::ListPanel* m_test;      // dbSysLogTest
    ui::ListPanel* m_forecast;  // dbSysLogForecast
    ui::GridExport* m_export;
    QLineEdit* tForecastTotalTime;
    QPushButton* sExit;
    QPushButton* bClearTest;
    QPushButton* bClearForecast;
    QPushButton* bExportTest;
    QPushButton* bExportForecast;
};

}  // namespace korvane::app
