#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "storage/TableView.h"
#include "ui/TaskDialog.h"

class QLabel;

namespace korvane::ui {

class ListPanel;

// Runs task windows on the rows of a list: one window for the current row, or one per row of the view
// in turn, the next after the last has closed. Each window works on the view's current row and is
// shown modal, released when it closes. A batch walks the view by position and key: when the row a
// window worked on still stands at its place, the batch moves past it (so a row that failed does not
// come back forever); when it left the view or moved, the row now at that place comes next. The list
// keeps its filters and order meanwhile. `position` shows "批量训练：第 i / n 条" while a batch runs and its
// summary once it has ended; a window may keep it hidden until then.
class BatchDriver : public QObject {
    Q_OBJECT
public:
    // Makes the task window for the view's current row, parented to `parent`.
    using OpenWindow = std::function<TaskDialog*(QWidget* parent)>;

    struct Plan {
        QString what;  // "批量训练": names the batch in its position and summary
        // Rows for which this is false are passed over without a window, and counted as skipped.
        std::function<bool(const storage::TableView&)> wanted;
        // What names a row, to see whether it still stands where it stood.
        std::function<std::vector<std::string>(const storage::TableView&)> key;
        OpenWindow open;
    };

    BatchDriver(ListPanel& list, QLabel& position, QWidget* parent);

    // One task window on the current row.
    void RunOne(const OpenWindow& open);
    // One task window per row of the view, from the first.
    void RunAll(Plan plan);
    // True from the start of a run until its last window has closed.
    bool Running() const noexcept { return m_running; }
    // The window open now, if any.
    TaskDialog* CurrentWindow() const { return m_window; }

signals:
    // A run (single or batch) has ended: its last window closed.
    void Ended();

private:
    void Open(TaskDialog* window);
    void WindowClosed(TaskDialog::Outcome outcome, bool stopBatch);
    void Next();
    bool MoveToNext();
    void End();
    void Tell(const QString& text);

    ListPanel& m_list;
    QLabel& m_position;
    QWidget* m_parent;
    QPointer<TaskDialog> m_window;
    bool m_running = false;
    bool m_batch = false;
    bool m_stop = false;
    Plan m_plan;
    std::size_t m_atPosition = 0;      // where the row of the open window stood
    std::vector<std::string> m_atKey;  // and what named it
    struct Count {
        std::size_t total = 0, started = 0, done = 0, failed = 0, stopped = 0, skipped = 0;
    } m_count;
};

// The summary of a batch: "批量训练结束：完成 2 条，失败 1 条，跳过 0 条。", with the stopped and the rows
// not reached when there are any.
QString BatchSummary(const QString& what, std::size_t done, std::size_t failed, std::size_t skipped,
                     std::size_t stopped, std::size_t notReached);

}  // namespace korvane::ui
