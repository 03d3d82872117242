#pragma once

#include <QWidget>
#include <array>

namespace korvane::app {

class DashboardPanel;

// The 2 x 2 grid of the dashboard: the upper row pTOP (pLeft1, pRight1) and the lower row pClient
// (pLeft2, pRight2) share the height, and the cells of a row the width, equally, a half pixel going
// to the even neighbour.
class DashboardGrid : public QWidget {
    Q_OBJECT
public:
    DashboardGrid(const std::array<DashboardPanel*, 4>& panels, QWidget* parent);

    // The size of the first of two parts that share `total`: total / 2, halves to even.
    static int HalfToEven(int total);

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_top;
    QWidget* m_bottom;
    std::array<QWidget*, 4> m_cells{};
};

}  // namespace korvane::app
