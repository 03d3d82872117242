#include "ui/GridExport.h"

#include <QDir>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "tasks/Workbook.h"
#include "ui/Grid.h"
#include "ui/ListPanel.h"
#include "ui/Shell.h"
#include "ui/TaskDialog.h"

namespace korvane::ui {

namespace {

// Rows written so far, and the total.
using Written = std::pair<std::size_t, std::size_t>;

// How long an export folder stays after nothing in it changed: the user has had the workbook open long
// enough to save it elsewhere.
constexpr std::chrono::hours kExportFolderLife = std::chrono::days(7);

// A new folder of its own in `parent`; it stays after the export for the spreadsheet program to read the
// workbook from.
QString NewExportFolder(const QString& parent) {
    QTemporaryDir folder(
        QDir(parent).filePath(QString::fromUtf8(tasks::kExportFolderPrefix.data(),
                                                static_cast<qsizetype>(tasks::kExportFolderPrefix.size())) +
                              "XXXXXX"));
    if (!folder.isValid()) throw std::runtime_error("无法在临时文件夹中创建导出文件夹");
    folder.setAutoRemove(false);
    return folder.path();
}

// The export's folder, when the workbook did not come to be (and the folder is empty).
void RemoveFolder(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file.parent_path(), ignored);
}

}  // namespace

GridExport::GridExport(TaskDialog& window) : QObject(&window), m_window(window) {
    setObjectName("GridExport");
}

GridExport::~GridExport() = default;

void GridExport::Export(ListPanel& panel, const QString& title) {
    if (Busy() || !panel.IsOpen()) return;
    m_busy = true;
    m_progress = new QProgressDialog(QStringLiteral("正在导出“%1”...").arg(title), QStringLiteral("取消"), 0,
                                     0, &m_window);
    m_progress->setObjectName("ExportProgress");
    m_progress->setWindowTitle(QStringLiteral("导出"));
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setMinimumDuration(300);
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    // Queued: giving up a wait deletes the dialog, which must not happen inside its own signal.
    connect(
        m_progress, &QProgressDialog::canceled, this,
        [this, dialog = m_progress] {
            if (!dialog || dialog != m_progress) return;  // an export that has ended meanwhile
            if (m_rowsRead) {
                StopWaiting();
                Finish({});
            } else {
                m_window.Runner().RequestStop();
            }
        },
        Qt::QueuedConnection);
    if (!panel.Loading()) {
        Write(panel, title);
        return;
    }
    // The rows are still being read: the export takes them once they are there.
    m_rowsRead = connect(&panel, &ListPanel::Loaded, this, [this, &panel, title](bool read) {
        StopWaiting();
        if (!read) {  // the list has shown why
            Finish({});
            return;
        }
        Write(panel, title);
    });
    m_windowClosed = connect(&m_window, &QDialog::finished, this, [this] {
        StopWaiting();
        Finish({});
    });
}

void GridExport::StopWaiting() {
    disconnect(m_rowsRead);
    disconnect(m_windowClosed);
    m_rowsRead = {};
    m_windowClosed = {};
}

void GridExport::Write(ListPanel& panel, const QString& title) {
    auto sheets = std::make_shared<std::vector<tasks::Sheet>>();
    std::filesystem::path file;
    const QString parent = m_parent.isEmpty() ? QDir::tempPath() : m_parent;
    try {
        storage::TableView& view = panel.View();
        sheets->push_back(tasks::SheetOf(view, panel.Columns(), panel.GridView().objectName().toStdString()));
        if (view.RecordCount() > 0) view.First();
        file = std::filesystem::path(NewExportFolder(parent).toStdString()) / (title.toStdString() + ".xlsx");
    } catch (const std::exception& e) {
        Finish({});
        m_window.Prompts().Error(&m_window, QString::fromUtf8(e.what()));
        return;
    }
    if (m_progress) m_progress->setMaximum(static_cast<int>(sheets->front().rows.size()));

    m_window.Runner().Start(Task<bool, Written>{
        .work =
            [sheets, file, title = title.toStdString(),
             parent = std::filesystem::path(parent.toStdString())](const TaskContext<Written>& context) {
                tasks::RemoveOldExportFolders(parent, kExportFolderLife,
                                              std::filesystem::file_time_type::clock::now());
                // The work owns its folder: one that got no workbook goes with it, also when the
                // window closed meanwhile and nobody waits for the outcome.
                bool written = false;
                try {
                    written = tasks::WriteWorkbook(file, title, *sheets, context.StopToken(),
                                                   [&context](std::size_t done, std::size_t total) {
                                                       context.Report({done, total});
                                                   });
                } catch (...) {
                    RemoveFolder(file);
                    throw;
                }
                if (!written) RemoveFolder(file);
                return written;
            },
        .progress =
            [this](const Written& written) {
                if (m_progress) m_progress->setValue(static_cast<int>(written.first));
            },
        .done =
            [this, file](bool written) {
                CloseProgress();
                if (!written) {
                    Finish({});
                    return;
                }
                const QString path = QString::fromStdString(file.string());
                if (!m_window.GetShell().OpenAddress(QUrl::fromLocalFile(path)))
                    m_window.Prompts().Notice(
                        &m_window,
                        QStringLiteral("没有找到打开电子表格的程序。导出的工作簿保存在：\n%1").arg(path));
                Finish(path);
            },
        .failed =
            [this](const QString& error) {
                Finish({});
                m_window.Prompts().Error(&m_window, error);
            },
    });
}

void GridExport::CloseProgress() {
    // Deleted now, not later: the dialog's own show timer may still be armed (a write quicker than its
    // minimum duration) and would bring it up over the notice or error that follows, blocking it.
    delete m_progress.data();
}

void GridExport::Finish(const QString& file) {
    CloseProgress();
    m_busy = false;
    emit Ended(file);
}

}  // namespace korvane::ui
