#pragma once

#include <QLabel>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/TableView.h"
#include "tasks/ListDefinition.h"
#include "ui/GridModel.h"
#include "ui/TaskRunner.h"

class QComboBox;

namespace korvane::ui {

class Grid;
class Shell;

// The body of a list window, built from a list definition: a box per filter (an editable combo, empty at
// start, offering its choices; a fixed choice starting on its first; none for a fixed filter, which
// narrows what is read), the sort choice "排序方式:" when the list has orders, the counter "记录数：[n]"
// with the hint of a box's text it cannot take (lFilterHint), and the grid over the list's view. Every change
// of a filter box or of the order filters and sorts the rows read; Query() reads the table again first. The
// window adds its commands around it.
//
// A list of a whole table (under its fixed filters) is read on a worker, over a read-only connection of its
// own, with only the columns the grid, the filters and the orders use; the rows are then handed to the view
// of the interface thread's connection, which writes back by rowid. So a long list never holds up the window.
// Until the rows are there the view is empty and Loading() is true. A list of a select (the pool) is
// short and read at once.
class ListPanel : public QWidget {
    Q_OBJECT
public:
    // `gridName` is the grid's object name ("dbStockForecast"). The boxes carry their filters' names,
    // the sort box "cSort" and the counter "lRecNum".
    ListPanel(Shell& shell, tasks::ListDefinition definition, const char* gridName,
              QWidget* parent = nullptr);
    ~ListPanel() override;

    // Opens the list's view (throws the database's error when the file could not be opened) and reads
    // its rows; once they are there, filters and sorts them.
    void Open();
    // True while the rows are being read.
    bool Loading() const noexcept { return m_loading; }
    // Reads the rows again (what another program changed shows), then filters and sorts.
    void Query();
    // Filters and sorts the rows read, by the boxes' texts and the chosen order; the cursor goes to the
    // first row.
    void Apply();

    storage::TableView& View();
    bool IsOpen() const noexcept { return m_view.has_value(); }
    Grid& GridView() const noexcept { return *m_grid; }
    const tasks::ListDefinition& Definition() const noexcept { return m_definition; }
    // The grid's columns.
    const tasks::GridColumns& Columns() const noexcept { return m_definition.columns; }
    QComboBox& FilterBox(std::size_t index) const { return *m_boxes.at(index); }
    QLabel& Counter() const noexcept { return *lRecNum; }
    // The boxes' texts, in the order of the list's filters.
    std::vector<std::string> FilterTexts() const;
    // A note of the window's own in the counter's row (lListNote), after the counter and its hint;
    // an empty text hides it.
    void SetNote(const QString& text);
    // Rewrites the counter from the view's record count (after rows were added or deleted).
    void UpdateCount();
    // Keeps filters and order as they are on changes of the boxes (while a batch walks the view).
    void SetFrozen(bool frozen) noexcept { m_frozen = frozen; }

signals:
    // The view was filtered, sorted or changed in size: `count` rows are in view.
    void Counted(std::size_t count);
    // The rows have been read (`read`), or reading failed and its message was shown.
    void Loaded(bool read);

private:
    void Load();
    std::vector<std::string> ColumnsRead() const;

    Shell& m_shell;
    tasks::ListDefinition m_definition;
    std::vector<QComboBox*> m_boxes;
    QComboBox* cSort = nullptr;
    QLabel* lRecNum;
    QLabel* lFilterHint;  // why a box's text passes no row, until it is mended
    QLabel* lListNote;
    Grid* m_grid;
    std::optional<storage::TableView> m_view;
    std::optional<GridModel> m_model;
    bool m_frozen = false;
    bool m_loading = false;
    std::unique_ptr<TaskRunner> m_reader;
};

}  // namespace korvane::ui
