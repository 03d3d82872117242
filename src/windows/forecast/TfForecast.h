#pragma once

#include <QString>
#include <array>
#include <optional>
#include <string>

#include "forecast/ForecastComputation.h"
#include "storage/TableView.h"
#include "tasks/ForecastTask.h"
#include "tasks/PendingUploads.h"
#include "ui/TaskDialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QWidget;

namespace korvane::ui {
class LineChart;
}

namespace korvane::windows {

// Applies the stored model of the forecast list's current entry as soon as it shows: downloads the
// history up to today, lays out the 21 known days and the next trading day, shows the daily trends
// with verdicts and strategies, the accuracy (beside that of the rule "tomorrow = yesterday's close",
// and how model and rule fared on the days after the training end, with a paired test), the task status and
// the chart, stores the forecast in the row, logs a new outcome and uploads it. In a batch the window closes
// itself once its work is done.
class TfForecast : public ui::TaskDialog {
    Q_OBJECT
public:
    static constexpr int kLines = 21;
    static constexpr int kVisibleLines =
        10;  // of the daily trends, the rest scrolls (fits a 1366×768 screen)

    // `row` stands on the entry and must outlive the window.
    TfForecast(ui::Shell& shell, storage::TableView& row, QWidget* parent = nullptr);

signals:
    // The sequence has ended: stored and logged (and uploaded, or the upload failed), or refused.
    void SequenceEnded();

public slots:
    void Timer1Timer();
    void Chart1MouseMove(QPoint position);

protected:
    void FirstPainted() override;

private:
    // Scrolls the daily trends so that `field` is in view and only whole lines show.
    void ShowWholeLinesUpTo(QWidget* field);
    // One line of the daily trends: the date of a row and, for the day after it, the predicted trend,
    // the strategy, the real trend and the verdict, each with its caption.
    struct TrendLineFields {
        QLabel* dateCaption;
        QLineEdit* tStockDate;
        QLabel* l;
        QLineEdit* tTrendForecast;
        QLabel* strategyCaption;
        QLineEdit* tStrategy;
        QLabel* r;
        QLineEdit* tTrendReal;
        QLabel* resultCaption;
        QLineEdit* tResult;
    };

    void Finished(tasks::ForecastOutcome outcome);
    void ShowFigures(const forecast::ForecastFigures& figures);
    void ShowLine21(bool visible);
    // Stores the forecast, appends the log row of a new outcome and starts its upload.
    void StoreAndLog(const forecast::ForecastFigures& figures);
    // Sends the recorded uploads, oldest first; `isNew`: the last of them is this forecast's.
    void Upload(std::vector<tasks::PendingUpload> pending, bool isNew);
    void EndSequence(const QString& status);

    storage::TableView& m_row;
    std::string m_trainEndDate;

    QLineEdit* t1;
    QLineEdit* t2;
    QLineEdit* t3;
    QLineEdit* t4;
    QLineEdit* t5;
    ui::LineChart* Chart1;
    QWidget* pRight;
    QLineEdit* tForecastDate;
    QLabel* lForecastTrend;
    QLineEdit* tForecastTrend;
    QLineEdit* tForecastStrategy;
    QScrollArea* m_linesArea = nullptr;
    std::array<TrendLineFields, kLines> m_lines;
    QLineEdit* tForecastAccuracy;
    QLabel* lTip;
    // Both accuracies again over the days after the training end only ("5 天中 3 天正确").
    QLineEdit* tAfterEndAccuracy;
    QLabel* lBaseline;
    QLineEdit* tBaselineAccuracy;
    QLineEdit* tBaselineAfterEnd;
    // The paired test of model and rule on the days after the training end, and its verdict.
    QLabel* lRuleTest;
    QLabel* lBaselineVerdict;
    QLineEdit* tTaskStatus;
    QLabel* lStatus;
    QPushButton* sExit;
};

}  // namespace korvane::windows
