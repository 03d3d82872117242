#include "ui/GridExport.h"

#include <QDir>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QUrl>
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

// A new folder of its own in the temporary folder; it stays after the export for the spreadsheet
// program to read the workbook from.
QString NewExportFolder() {
    QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("korvane-export-XXXXXX")));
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
    if (Busy() || !panel.IsOpen() || panel.Loading()) return;
    storage::TableView& view = panel.View();
    auto sheets = std::make_shared<std::vector<tasks::Sheet>>();
    sheets->push_back(tasks::SheetOf(view, panel.Columns(), panel.GridView().objectName().toStdString()));
    if (view.RecordCount() > 0) view.First();
    const std::filesystem::path file =
        std::filesystem::path(NewExportFolder().toStdString()) / (title.toStdString() + ".xlsx");

    m_progress = new QProgressDialog(QStringLiteral("正在导出“%1”...").arg(title), QStringLiteral("取消"), 0,
                                     static_cast<int>(sheets->front().rows.size()), &m_window);
    m_progress->setObjectName("ExportProgress");
    m_progress->setWindowTitle(QStringLiteral("导出"));
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setMinimumDuration(300);
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    connect(m_progress, &QProgressDialog::canceled, this, [this] { m_window.Runner().RequestStop(); });

    m_busy = true;
    m_window.Runner().Start(Task<bool, Written>{
        .work =
            [sheets, file, title = title.toStdString()](const TaskContext<Written>& context) {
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
                if (!written) {
                    Finish({});
                    return;
                }
                const QString path = QString::fromStdString(file.string());
                if (m_progress) m_progress->hide();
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

void GridExport::Finish(const QString& file) {
    m_busy = false;
    if (m_progress) m_progress->deleteLater();
    m_progress = nullptr;
    emit Ended(file);
}

}  // namespace korvane::ui
