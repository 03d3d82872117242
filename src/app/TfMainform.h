#pragma once

#include <QMainWindow>
#include <array>
#include <optional>

#include "app/Shell.h"
#include "storage/TableView.h"
#include "tasks/Dashboard.h"

class QAction;
class QButtonGroup;
class QComboBox;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace korvane::app {

class DashboardPanel;
class DashboardGrid;

// The main window: menus and toolbar that open every other window, and the dashboard of the twenty
// best forecasts from the local database or the cloud report service. It lives for the whole run;
// closing it asks first and ends the application.
class TfMainform : public QMainWindow {
    Q_OBJECT
public:
    explicit TfMainform(Shell& shell, QWidget* parent = nullptr);
    ~TfMainform() override;

    Shell& GetShell() const noexcept { return m_shell; }

    // Reopens the StockForecast view and shows page 1 (at the first show, and when the forecast list
    // closes).
    void FormShow();
    // Fills the four panels with page `page` (1 .. 5) from the selected source.
    void ShowPageInfo(int page);

    // The index of the selected data source: 0 the local database, 1 the cloud.
    int DataSourceIndex() const;
    void SetDataSourceIndex(int index);

    // A fill that is still on its way: the table being read, or a cloud page (tests and benchmarks).
    bool CloudRequestPending() const noexcept { return m_cloudPending > 0 || m_viewLoading; }
    DashboardPanel* Panel(int index) const { return m_panels.at(static_cast<std::size_t>(index)); }

signals:
    // A dashboard fill ended (filled, or refused with a message).
    void PageShown();

public slots:
    void mTestClick();
    void mSelectionClick();
    void mForecastClick();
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
    void ClearDashboard();
    void EnablePageButtons(std::size_t count);
    void ShowLocalPage(int page);
    void ShowCloudPage(int page);
    void ChartMouseMove(int panel, QPoint position);
    void OpenPending(const QString& className, const QString& caption);

    Shell& m_shell;
    std::optional<storage::TableView> m_stockForecast;
    bool m_shownOnce = false;
    int m_fillGeneration = 0;  // a cloud page applies only while no later fill started
    int m_cloudPending = 0;
    bool m_viewLoading = false;
    int m_pageAfterLoad = 1;

    QComboBox* m_stockType = nullptr;
    QComboBox* m_forecastType = nullptr;
    QWidget* m_dataSource = nullptr;
    QButtonGroup* m_dataSourceGroup = nullptr;
    std::array<QPushButton*, tasks::kPages> m_pageButtons{};
    std::array<DashboardPanel*, tasks::kPanelsPerPage> m_panels{};
    DashboardGrid* m_grid = nullptr;
};

// The 2 x 2 grid of the dashboard: the upper row pTOP (pLeft1, pRight1) and the lower row pClient
// (pLeft2, pRight2) share the height, and the cells of a row the width, equally, a half pixel going
// to the even neighbour.
class DashboardGrid : public QWidget {
    Q_OBJECT
public:
    DashboardGrid(const std::array<DashboardPanel*, 4>& panels, QWidget* parent);

    // The size of the first of two parts that share `total`: total / 2, halves to even.
    static int HalfToEven(int total);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_top;
    QWidget* m_bottom;
    std::array<QWidget*, 4> m_cells{};
};

}  // namespace korvane::app
