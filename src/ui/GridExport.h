#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QProgressDialog;

namespace korvane::ui {

class ListPanel;
class TaskDialog;

// Hands a list's grid to the spreadsheet. The rows in view are taken on the interface thread, in the
// view's order, with the texts the grid shows; the view is then back on its first row. While the list
// is still reading its rows, the export waits for them (Cancel or closing the window gives it up). The
// workbook (one worksheet named after the grid, captions in row 1) is written on a worker into a folder
// of its own in the temporary folder, under a progress dialog whose Cancel leaves no file, and then
// opened with the desktop's spreadsheet program; when none takes it, a notice says where it was
// written. The progress dialog is gone before any notice or error shows. Each export first removes the
// export folders of earlier exports that nothing changed for a week and no spreadsheet program holds
// open. The writing is the window's work: closing the window stops it (and waits for it), and an outcome
// waits while one of the window's prompts is open. The window must start no other work of its own
// meanwhile.
class GridExport : public QObject {
    Q_OBJECT
public:
    explicit GridExport(TaskDialog& window);
    ~GridExport() override;

    // Exports `panel`'s grid with `title` ("股票预测") as the workbook's title and file name. Nothing
    // while an export runs or waits for its rows.
    void Export(ListPanel& panel, const QString& title);
    bool Busy() const noexcept { return m_busy; }
    // The folder the export folders are made in: the temporary folder unless set.
    void SetParentFolder(const QString& folder) { m_parent = folder; }

signals:
    // An export ended: the workbook's path, or empty when it was cancelled or failed.
    void Ended(const QString& file);

private:
    void Write(ListPanel& panel, const QString& title);
    void StopWaiting();
    void CloseProgress();
    void Finish(const QString& file);

    TaskDialog& m_window;
    QString m_parent;
    bool m_busy = false;
    QPointer<QProgressDialog> m_progress;
    // While the export waits for the list's rows: the wait, and the window's close that ends it.
    QMetaObject::Connection m_rowsRead;
    QMetaObject::Connection m_windowClosed;
};

}  // namespace korvane::ui
