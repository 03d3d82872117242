#pragma once

#include <QTableView>

namespace korvane::ui {

class GridModel;

// The list grid of every window: dark rows with white bold text, blue column titles, read-only, one
// whole row selected at a time. Its current row is the view's cursor: it follows the cursor when a
// window moves it, and moves it when the user picks a row, so handlers act on the view's current row.
class Grid : public QTableView {
    Q_OBJECT
public:
    explicit Grid(QWidget* parent = nullptr);

    // Shows the rows of `model`, which the caller keeps alive while the grid shows it.
    void SetGridModel(GridModel* model);
    GridModel* Model() const noexcept { return m_model; }

private:
    void FollowCursor(int row);
    void CurrentRowPicked(const QModelIndex& current);

    GridModel* m_model = nullptr;
    bool m_following = false;  // the grid is moving its own current row after the cursor
};

}  // namespace korvane::ui
