#pragma once

#include <string>
#include <vector>

#include "storage/TableView.h"
#include "tasks/ForecastEntries.h"
#include "ui/TaskDialog.h"

class QComboBox;
class QLabel;
class QGroupBox;
class QPushButton;

namespace korvane::ui {
class ListPanel;
}

namespace korvane::windows {

// Turns rows of the stock pool into forecast entries: the pool rows, narrowed by type, code and name,
// and the trading days since 2013 for the last day of training. New entries go through the forecast
// list's own view, so that list shows them at once, each in its place in the list's order and the last
// one added current; the window's status line says what was added.
class TfStockForecastADD : public ui::TaskDialog {
    Q_OBJECT
public:
    // `forecasts` is the forecast list's writable StockForecast view; it must outlive the window.
    TfStockForecastADD(ui::Shell& shell, storage::TableView& forecasts, QWidget* parent = nullptr);
    ~TfStockForecastADD() override;

    // Whether the trading days are still on their way (tests wait for the list).
    bool LoadingDates() const noexcept { return m_loadingDates; }

signals:
    // Entries were added to the forecast list's view.
    void EntriesAdded();
    // The trading-day list is filled (or stays empty after a failed download).
    void DatesLoaded();

public slots:
    void FormShow() override;
    void cStockTypeChange();
    void bAddClick();
    void bPatchClick();

private:
    enum class Added { Yes, Duplicate };
    Added Add(const tasks::NewEntry& entry, const std::string& trainEndDate);
    void LoadDates();
    // Fills the date list; with no date (`failure` says why) nothing can be added.
    void DatesArrived(const std::vector<std::string>& dates, const QString& failure);

    storage::TableView& m_forecasts;

    QGroupBox* gb1;
    ui::ListPanel* m_pool;  // the view named StockInfo, its filters cStockType, cStockCode, cStockName
    QComboBox* cTrainEndDate;
    QLabel* lDates;      // what became of the trading days
    QLabel* lEmptyPool;  // how stocks get into an empty pool
    QLabel* lStatus;     // what the last add came to
    QPushButton* bAdd;
    QPushButton* bPatch;
    QPushButton* bClose;
    bool m_loadingDates = false;
};

}  // namespace korvane::windows
