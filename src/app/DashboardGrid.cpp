/*
 * Arranges four panels in a 2 x 2 grid placed by hand rather than by a layout. Each panel sits in
 * a cell widget with a one-pixel margin. The first two cells are children of m_top and the last
 * two of m_bottom. resizeEvent splits height between the rows and width between the cells with
 * HalfToEven.
 */
#include "app/DashboardGrid.h"

#include <QVBoxLayout>

#include "app/DashboardPanel.h"

namespace korvane::app {

DashboardGrid::DashboardGrid(const std::array<DashboardPanel*, 4>& panels, QWidget* parent)
    : QWidget(parent), m_top(new QWidget(this)), m_bottom(new QWidget(this)) {
    setObjectName("pDashboard");
    m_top->setObjectName("pTOP");
    m_bottom->setObjectName("pClient");
    const char* names[] = {"pLeft1", "pRight1", "pLeft2", "pRight2"};
    for (int i = 0; i < 4; ++i) {
        auto* cell = new QWidget(i < 2 ? m_top : m_bottom);
        cell->setObjectName(names[i]);
        auto* fill = new QVBoxLayout(cell);
        fill->setContentsMargins(1, 1, 1, 1);
        fill->addWidget(panels[static_cast<std::size_t>(i)]);
        m_cells[static_cast<std::size_t>(i)] = cell;
    }
}

// E.g. 8 gives 4. 7 gives half 3, which is odd, so 4. 5 gives half 2, which is even, so 2.
int DashboardGrid::HalfToEven(int total) {
    const int half = total / 2;
    if (total % 2 == 0) return half;
    return half % 2 == 0 ? half : half + 1;
}

QSize DashboardGrid::minimumSizeHint() const {
    // Two panels side by side and two above each other, each whole.
    const QSize panel = m_cells[0]->minimumSizeHint();
    return {2 * panel.width(), 2 * panel.height()};
}

void DashboardGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    // E.g. h = 301: half 150 is even, so the top row gets 150 and the bottom row 151.
    const int top = HalfToEven(h);
    m_top->setGeometry(0, 0, w, top);
    m_bottom->setGeometry(0, top, w, h - top);
    const int left = HalfToEven(w);
    for (int row = 0; row < 2; ++row) {
        const int rowHeight = row == 0 ? top : h - top;
        // Cells are children of their row widget, so their y is 0 within that row.
        m_cells[static_cast<std::size_t>(2 * row)]->setGeometry(0, 0, left, rowHeight);
        m_cells[static_cast<std::size_t>(2 * row + 1)]->setGeometry(left, 0, w - left, rowHeight);
    }
}

}  // namespace korvane::app
