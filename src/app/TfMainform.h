#pragma once

#include <QMainWindow>
#include <array>
#include <optional>

#include "storage/TableView.h"
#include "tasks/Dashboard.h"
#include "ui/Shell.h"
#include "ui/TaskRunner.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace korvane::app {

class DashboardPanel;
class DashboardGrid;

// The main window: menus and toolbar that open every other window, and the dashboard of the twenty
// best forecasts from the local database or the cloud report service. It lives for the whole run;
// closing it asks first and ends the application.
class TfMainform : public QMainWindow {
    Q_OBJECT
public:
    explicit TfMainform(ui::Shell& shell, QWidget* parent = nullptr);
    ~TfMainform() override;

    ui::Shell& GetShell() const noexcept { return m_shell; }

    // Rereads the StockForecast table and shows page 1 (at the first show, and when the forecast list
    // closes).
    void FormShow();
    // Fills the four panels with page `page` (1 .. 5) from the selected source.
    void ShowPageInfo(int page);

    // The index of the selected data source: 0 the local database, 1 the cloud.
    int DataSourceIndex() const;
    void SetDataSourceIndex(int index);

    // Sends the forecast uploads that failed in an earlier run (at the first show), off the interface
    // thread and silently: what fails stays recorded for the next forecast or start.
    void SendPendingUploads();
    // True while they are being sent (tests).
    bool SendingPendingUploads() const noexcept { return m_uploads.Busy(); }

    // A fill that is still on its way: the table being read, or a cloud page (tests and benchmarks).
    bool CloudRequestPending() const noexcept { return m_tableReader.Busy() || m_cloudFill.Busy(); }
    DashboardPanel* Panel(int index) const { return m_panels.at(static_cast<std::size_t>(index)); }
    // The page shown last (1 .. 5).
    int CurrentPage() const noexcept { return m_page; }

signals:
    // A dashboard fill ended (filled, or refused with a message).
    void PageShown();

public slots:
    void mTestClick();
    void mSelectionClick();
    void mForecastClick();
    void mRecordClick();
    void mQuitClick();
    void mAlgorithmClick();
    void mSysLogClick();
    void mAccountClick();
    void mHelpClick();
    void mWebSiteClick();
    void mAboutClick();
    void cStockTypeChange();
    void p1Click() { ShowPageInfo(1); }
    void p2Click() { ShowPageInfo(2); }
    void p3Click() { ShowPageInfo(3); }
    void p4Click() { ShowPageInfo(4); }
    void p5Click() { ShowPageInfo(5); }
    void Chart1MouseMove(QPoint position);
    void Chart2MouseMove(QPoint position);
    void Chart3MouseMove(QPoint position);
    void Chart4MouseMove(QPoint position);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenus();
    QWidget* BuildToolbar();
    QWidget* BuildSelectorBar();
    void ShowRecords(int page, const std::vector<tasks::DashboardRecord>& records, std::size_t count);
    void ShowLocalPage(int page);
    void ShowCloudPage(int page);
    void SetWaiting(bool waiting);
    void ChartMouseMove(int panel, QPoint position);
    template <class Handler>
    void Guarded(Handler&& handler);

    ui::Shell& m_shell;
    ui::TaskRunner m_tableReader;
    ui::TaskRunner m_cloudFill;
    ui::TaskRunner m_uploads;
    std::optional<storage::TableView> m_stockForecast;
    QString m_readError;  // why the last read of StockForecast failed
    bool m_shownOnce = false;
    std::optional<int> m_pageAfterRead;  // a local page asked for while the table is read
    int m_page = 1;

    QComboBox* cStockType = nullptr;
    QComboBox* cForecastType = nullptr;
    QWidget* cDataSource = nullptr;
    QButtonGroup* m_dataSourceGroup = nullptr;
    QLabel* lStatus = nullptr;
    std::array<QPushButton*, tasks::kPages> m_pageButtons{};
    std::array<DashboardPanel*, tasks::kPanelsPerPage> m_panels{};
    QStackedWidget* m_dashboard = nullptr;  // the four panels, or lEmpty when a source has no forecast
    DashboardGrid* m_grid = nullptr;
    QLabel* lEmpty = nullptr;
};

}  // namespace korvane::app
