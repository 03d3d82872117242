// The kit's list panel and batch driver over a real database on the offscreen platform: rows read on a
// worker, filtered and sorted by the panel's boxes and read again by Query; task windows walked over
// the rows by position and key, with the position shown and the summary at the end.
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "storage/Columns.h"
#include "support/WindowTestSupport.h"
#include "support/WorkbookReader.h"
#include "tasks/ListDefinition.h"
#include "tasks/Workbook.h"
#include "ui/BatchDriver.h"
#include "ui/Grid.h"
#include "ui/GridExport.h"
#include "ui/ListPanel.h"
#include "ui/TaskDialog.h"

using namespace korvane;
namespace col = storage::col;

namespace {

// Forecast entries with a code, a training status and an accuracy that orders them differently.
void AddEntry(const storage::Database& database, const char* code, const char* status, const char* accuracy) {
    storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
    view.Append();
    view.SetText(col::StockCode, code);
    view.SetText(col::ForecastType, "最高价");
    view.SetText(col::TrainEndDate, "2024-09-19");
    view.SetText(col::TrainStatus, status);
    view.SetText(col::ForecastAccuracy, accuracy);
    view.Post();
}

tasks::ListDefinition Entries() {
    tasks::ListDefinition list;
    list.table = std::string(storage::tbl::StockForecast);
    list.columns = {{"股票代码", std::string(col::StockCode)}, {"训练状态", std::string(col::TrainStatus)}};
    list.filters = {{"cStockCode", "股票代码:", std::string(col::StockCode)},
                    {"cTrainStatus", "训练状态:", std::string(col::TrainStatus), {"未训练", "已训练"}}};
    list.orders = {{"按股票代码", "StockCode ASC"},
                   {"按预测趋势准确度", "ForecastAccuracy DESC, StockCode ASC"}};
    return list;
}

// Evaluation entries: a code, a status, a pool mark and a share of good periods.
void AddSelection(const storage::Database& database, const char* code, const char* status, const char* pool,
                  double share) {
    storage::TableView view = database.OpenTable(storage::tbl::StockSelection);
    view.Append();
    view.SetText(col::StockCode, code);
    view.SetText(col::ForecastType, "最高价");
    view.SetText(col::TestStatus, status);
    view.SetText(col::IsPool, pool);
    view.SetNumber(col::AccuracyAbove60, share);
    view.Post();
}

// A list of evaluated entries with a pool choice and an exact share, starting on its second order.
tasks::ListDefinition Evaluated() {
    using Kind = tasks::ListFilter::Kind;
    using Offered = tasks::ListFilter::Offered;
    tasks::ListDefinition list;
    list.table = std::string(storage::tbl::StockSelection);
    list.columns = {{"股票代码", std::string(col::StockCode)}};
    list.filters = {
        {"cTestStatus",
         "",
         std::string(col::TestStatus),
         {"未评测", "已评测"},
         Offered::Fixed,
         Kind::Fixed,
         {"未评测", "已评测"},
         1},
        {"cIsPool",
         "我的股票池:",
         std::string(col::IsPool),
         {"全部", "未添加", "已添加"},
         Offered::Fixed,
         Kind::Choice,
         {"", " ", "√"}},
        {"cAccuracyAbove60",
         "超过60%概率:",
         std::string(col::AccuracyAbove60),
         {"100", "90", "0"},
         Offered::Fixed,
         Kind::Number},
    };
    list.orders = {{"按股票代码", "StockCode ASC"}, {"按概率", "AccuracyAbove60 DESC, StockCode ASC"}};
    list.initialOrder = 1;
    return list;
}

bool WaitLoaded(ui::ListPanel& panel) {
    return QTest::qWaitFor([&] { return !panel.Loading(); }, 10000);
}

// What a task window does with its row, by code.
enum class Act { Train, Fail, Stop };

// A task window that works on its row at once: "Train" stores 已训练 and closes itself in a batch, "Fail"
// stores nothing and is closed as a user closes a window whose work failed, "Stop" stores and asks the
// batch to end.
class FakeTask final : public ui::TaskDialog {
public:
    FakeTask(ui::Shell& shell, storage::TableView& row, const std::map<std::string, Act>& acts,
             std::vector<std::string>& seen, QLabel& position, QStringList& positions, QWidget* parent)
        : ui::TaskDialog(shell, parent),
          m_row(row),
          m_acts(acts),
          m_seen(seen),
          m_position(position),
          m_positions(positions) {}

protected:
    void FirstPainted() override {
        const std::string code = m_row.GetText(col::StockCode);
        m_seen.push_back(code);
        m_positions << m_position.text();
        const auto act = m_acts.count(code) ? m_acts.at(code) : Act::Train;
        if (act == Act::Fail) {
            SetWorkOutcome(Outcome::Failed);
            reject();
            return;
        }
        m_row.Edit();
        m_row.SetText(col::TrainStatus, "已训练");
        m_row.Post();
        SetWorkOutcome(Outcome::Done);
        emit RowStored();
        if (act == Act::Stop) RequestBatchStop();
        if (BatchMode()) accept();
    }

private:
    storage::TableView& m_row;
    const std::map<std::string, Act>& m_acts;
    std::vector<std::string>& m_seen;
    QLabel& m_position;
    QStringList& m_positions;
};

// A list window whose work asks before it is stopped, as the add windows' batches do.
class ListWindow final : public ui::TaskDialog {
public:
    ListWindow(ui::Shell& shell, tasks::ListDefinition list)
        : ui::TaskDialog(shell, nullptr), panel(new ui::ListPanel(shell, std::move(list), "dbList", this)) {
        (new QVBoxLayout(this))->addWidget(panel);
    }
    ui::ListPanel* panel;

protected:
    QString StopQuestion() const override { return QStringLiteral("您确认要终止吗?"); }
    void StopConfirmed() override { Runner().RequestStop(); }
};

}  // namespace

class ListKitTest : public QObject {
    Q_OBJECT
private slots:
    void theListIsReadOnAWorkerThenFilteredSortedAndReadAgainByQuery();
    void aFixedFilterIsReadWithTheRowsAChoiceMapsToAClauseANumberMatchesExactly();
    void escapeClearsAFilterBoxThatHoldsTextAndOtherwiseClosesTheWindow();
    void anExportWritesTheRowsInViewAndHandsTheWorkbookOn_data();
    void anExportWritesTheRowsInViewAndHandsTheWorkbookOn();
    void aCancelledExportLeavesNoFile();
    void anExportWhileTheListReadsWaitsForTheRows();
    void theProgressDialogIsGoneBeforeTheNoticeOrTheErrorShows_data();
    void theProgressDialogIsGoneBeforeTheNoticeOrTheErrorShows();
    void anExportRemovesTheExportFoldersOfAWeekAgo();
    void aBatchTakesEveryRowOnceByPositionAndKey_data();
    void aBatchTakesEveryRowOnceByPositionAndKey();
};

void ListKitTest::theListIsReadOnAWorkerThenFilteredSortedAndReadAgainByQuery() {
    korvane::testing::AppHome home;
    const storage::Database& database = *home.Shell().Database();
    AddEntry(database, "sh600000", "未训练", "40");
    AddEntry(database, "sh600001", "已训练", "90");
    AddEntry(database, "sz000001", "未训练", "65");
    ui::ListPanel panel(home.Shell(), Entries(), "dbList");
    QSignalSpy loaded(&panel, &ui::ListPanel::Loaded);
    panel.Open();
    QVERIFY(panel.Loading());
    QCOMPARE(panel.Counter().text(), QString("正在读取..."));
    QVERIFY(loaded.wait(10000));
    QCOMPARE(panel.Counter().text(), QString("记录数：[3]"));
    QCOMPARE(panel.View().GetText(col::StockCode), std::string("sh600000"));

    // Every change of a box filters, every change of the order sorts; the cursor goes to the first row.
    panel.FilterBox(1).setEditText("未训练");
    QCOMPARE(panel.Counter().text(), QString("记录数：[2]"));
    panel.findChild<QComboBox*>("cSort")->setCurrentIndex(1);
    QCOMPARE(panel.View().GetText(col::StockCode), std::string("sz000001"));
    // A frozen list (a batch walks it) keeps its rows as they are.
    panel.SetFrozen(true);
    panel.FilterBox(0).setEditText("sh");
    QCOMPARE(panel.Counter().text(), QString("记录数：[2]"));
    panel.SetFrozen(false);
    panel.FilterBox(0).setEditText("");

    // A row saved elsewhere shows only after Query, which reads on a worker again.
    AddEntry(database, "sz000002", "未训练", "70");
    panel.Apply();
    QCOMPARE(panel.Counter().text(), QString("记录数：[2]"));
    panel.Query();
    QVERIFY(loaded.wait(10000));
    QCOMPARE(panel.Counter().text(), QString("记录数：[3]"));
    QCOMPARE(panel.View().GetText(col::StockCode), std::string("sz000002"));
    // The rows read on the worker are written back through the list's own view.
    panel.View().Edit();
    panel.View().SetText(col::TrainStatus, "已训练");
    panel.View().Post();
    QCOMPARE(panel.Counter().text(), QString("记录数：[3]"));
    panel.UpdateCount();
    QCOMPARE(panel.Counter().text(), QString("记录数：[2]"));
    QCOMPARE(database.OpenRowByKey(storage::tbl::StockForecast, {"sz000002", "最高价", "2024-09-19"})
                 .GetText(col::TrainStatus),
             std::string("已训练"));
}

void ListKitTest::aFixedFilterIsReadWithTheRowsAChoiceMapsToAClauseANumberMatchesExactly() {
    korvane::testing::AppHome home;
    const storage::Database& database = *home.Shell().Database();
    AddSelection(database, "sh600000", "已评测", " ", 80);
    AddSelection(database, "sh600001", "已评测", "√", 90);
    AddSelection(database, "sh600002", "已评测", " ", 100);
    AddSelection(database, "sh600003", "未评测", " ", 90);
    ui::ListPanel panel(home.Shell(), Evaluated(), "dbList");
    QSignalSpy loaded(&panel, &ui::ListPanel::Loaded);
    panel.Open();
    QVERIFY(panel.Loading());  // read on a worker, as a list of a whole table is
    QVERIFY(loaded.wait(10000));
    // The fixed filter is never shown and keeps the unevaluated row out; the list starts on its second
    // order and on the first choice of the pool box.
    auto* status = panel.findChild<QComboBox*>("cTestStatus");
    QVERIFY(status && !status->isVisibleTo(&panel));
    QCOMPARE(status->currentText(), QString("已评测"));
    QCOMPARE(panel.findChild<QComboBox*>("cSort")->currentIndex(), 1);
    QCOMPARE(panel.Counter().text(), QString("记录数：[3]"));
    QCOMPARE(panel.View().GetText(col::StockCode), std::string("sh600002"));
    auto* pool = panel.findChild<QComboBox*>("cIsPool");
    QVERIFY(!pool->isEditable());
    QCOMPARE(pool->currentText(), QString("全部"));

    auto* share = panel.findChild<QComboBox*>("cAccuracyAbove60");
    auto* hint = panel.findChild<QLabel*>("lFilterHint");
    QVERIFY(share->isEditable());
    struct Step {
        int pool;
        QString share;
        int rows;
        QString hint;
    };
    const QString mistake = "“超过60%概率”须为 0 到 100 的数字";
    for (const Step& step :
         {Step{1, "", 2, ""}, Step{2, "", 1, ""}, Step{0, "90", 1, ""}, Step{0, "9x", 0, mistake},
          Step{1, "9x", 0, mistake}, Step{1, "80", 1, ""}, Step{0, "", 3, ""}}) {
        pool->setCurrentIndex(step.pool);
        share->setEditText(step.share);
        QCOMPARE(panel.Counter().text(), QString("记录数：[%1]").arg(step.rows));
        QCOMPARE(hint->isVisibleTo(&panel), !step.hint.isEmpty());
        if (!step.hint.isEmpty()) QCOMPARE(hint->text(), step.hint);
        // Every filter keeps the fixed clause, so the rows read serve without reading the table again.
        QVERIFY(panel.View().FilterText().starts_with("TestStatus like '%已评测%'"));
    }
    QVERIFY(home.prompts.asked.empty());
}

void ListKitTest::escapeClearsAFilterBoxThatHoldsTextAndOtherwiseClosesTheWindow() {
    korvane::testing::AppHome home;
    const storage::Database& database = *home.Shell().Database();
    AddEntry(database, "sh600000", "未训练", "40");
    AddEntry(database, "sh600001", "已训练", "90");
    AddEntry(database, "sz000001", "未训练", "65");
    ListWindow window(home.Shell(), Entries());
    window.show();
    window.panel->Open();
    QVERIFY(WaitLoaded(*window.panel));
    QLineEdit* code = window.panel->FilterBox(0).lineEdit();
    QLineEdit* status = window.panel->FilterBox(1).lineEdit();
    const auto count = [&] { return window.panel->Counter().text(); };

    // Each box that holds text is cleared by Esc, and the list filters again as on any edit.
    code->setText("sh");
    status->setText("未训练");
    QCOMPARE(count(), QString("记录数：[1]"));
    QTest::keyClick(code, Qt::Key_Escape);
    QCOMPARE(code->text(), QString());
    QCOMPARE(count(), QString("记录数：[2]"));
    QTest::keyClick(status, Qt::Key_Escape);
    QCOMPARE(status->text(), QString());
    QCOMPARE(count(), QString("记录数：[3]"));
    QVERIFY(window.isVisible());
    QVERIFY(home.prompts.asked.empty());

    // While work runs, Esc in an empty box closes as the window's close does: the stop question first.
    std::atomic<bool> stopped = false;
    window.Runner().Start(ui::Task<bool>{
        .work =
            [&](const ui::TaskContext<ui::NoProgress>& context) {
                while (!context.StopRequested()) std::this_thread::yield();
                stopped = true;
                return true;
            },
    });
    home.prompts.answers = {false};
    QTest::keyClick(code, Qt::Key_Escape);
    QCOMPARE(korvane::testing::AskedTexts(home.prompts), std::vector<QString>{"question: 您确认要终止吗?"});
    QVERIFY(window.isVisible());
    // A box with text is still cleared without a question, work or no work.
    code->setText("sz");
    QCOMPARE(count(), QString("记录数：[1]"));
    QTest::keyClick(code, Qt::Key_Escape);
    QCOMPARE(count(), QString("记录数：[3]"));
    QCOMPARE(home.prompts.asked.size(), std::size_t{1});
    // Esc elsewhere closes even while a box holds text; Yes stops the work and the window closes.
    status->setText("已训练");
    home.prompts.answers = {true};
    QTest::keyClick(&window.panel->GridView(), Qt::Key_Escape);
    QCOMPARE(home.prompts.asked.size(), std::size_t{2});
    QTRY_VERIFY(!window.isVisible());
    QVERIFY(stopped);
    QCOMPARE(status->text(), QString("已训练"));
}

void ListKitTest::anExportWritesTheRowsInViewAndHandsTheWorkbookOn_data() {
    QTest::addColumn<bool>("browser");
    QTest::newRow("the spreadsheet program opens it") << true;
    QTest::newRow("no program to open it: a notice says where it is") << false;
}

void ListKitTest::anExportWritesTheRowsInViewAndHandsTheWorkbookOn() {
    QFETCH(bool, browser);
    korvane::testing::AppHome home;
    home.browserAvailable = browser;
    const storage::Database& database = *home.Shell().Database();
    AddEntry(database, "sh600000", "未训练", "40");
    AddEntry(database, "000001", "已训练", "90");
    AddEntry(database, "sz000001", "未训练", "65.5");
    tasks::ListDefinition list = Entries();
    list.columns.push_back({"预测趋势准确度(%)", std::string(col::ForecastAccuracy)});
    ui::TaskDialog window(home.Shell(), nullptr);  // the export is its work
    ui::ListPanel panel(home.Shell(), list, "dbStockForecast", &window);
    panel.Open();
    QVERIFY(WaitLoaded(panel));
    // The rows in view, in the view's order: the untrained ones by accuracy, the cursor on the second.
    panel.FilterBox(1).setEditText("未训练");
    panel.findChild<QComboBox*>("cSort")->setCurrentIndex(1);
    panel.View().Next();
    ui::GridExport exporter(window);
    QSignalSpy ended(&exporter, &ui::GridExport::Ended);
    exporter.Export(panel, "股票预测");
    QVERIFY(ended.wait(10000));
    QCOMPARE(panel.View().Position(), std::size_t{0});
    const QString file = ended.at(0).at(0).toString();
    QVERIFY(file.endsWith("/股票预测.xlsx"));
    QCOMPARE(korvane::testing::ReadWorkbook(file.toStdString()),
             std::string("sheets: dbStockForecast\n"
                         "title: 股票预测\n"
                         "range: A1:C3 3 3\n"
                         "s:股票代码|s:训练状态|s:预测趋势准确度(%)\n"
                         "s:sz000001|s:未训练|n:65.5\n"
                         "s:sh600000|s:未训练|n:40\n"));
    QCOMPARE(home.opened.size(), std::size_t{1});
    QCOMPARE(home.opened[0], QUrl::fromLocalFile(file));
    if (browser)
        QVERIFY(home.prompts.asked.empty());
    else
        QCOMPARE(korvane::testing::AskedTexts(home.prompts),
                 std::vector<QString>{"notice: 没有找到打开电子表格的程序。导出的工作簿保存在：\n" + file});
    std::filesystem::remove_all(std::filesystem::path(file.toStdString()).parent_path());
}

void ListKitTest::aCancelledExportLeavesNoFile() {
    korvane::testing::AppHome home;
    const storage::Database& database = *home.Shell().Database();
    {
        storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
        for (int i = 0; i < 5000; ++i) {
            view.Append();
            view.SetText(col::StockCode, "sh" + std::to_string(600000 + i));
            view.SetText(col::ForecastType, "最高价");
            view.SetText(col::TrainEndDate, "2024-09-19");
            view.Post();
        }
    }
    ui::TaskDialog window(home.Shell(), nullptr);  // the export is its work
    ui::ListPanel panel(home.Shell(), Entries(), "dbStockForecast", &window);
    panel.Open();
    QVERIFY(WaitLoaded(panel));
    const auto exportFolders = [] {
        return QDir::temp().entryList({"korvane-export-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    };
    const QStringList before = exportFolders();
    ui::GridExport exporter(window);
    QSignalSpy ended(&exporter, &ui::GridExport::Ended);
    exporter.Export(panel, "股票预测");
    QCOMPARE(exportFolders().size(), before.size() + 1);
    auto* progress = window.findChild<QProgressDialog*>("ExportProgress");
    QVERIFY(progress);
    emit progress->canceled();  // what its Cancel button sends
    QVERIFY(ended.wait(10000));
    QCOMPARE(ended.at(0).at(0).toString(), QString());
    QVERIFY(home.opened.empty());
    QVERIFY(home.prompts.asked.empty());
    QVERIFY(!exporter.Busy());
    QCOMPARE(exportFolders(), before);  // neither the workbook nor its folder is left
}

void ListKitTest::anExportWhileTheListReadsWaitsForTheRows() {
    korvane::testing::AppHome home;
    const storage::Database& database = *home.Shell().Database();
    AddEntry(database, "sh600000", "未训练", "40");
    AddEntry(database, "sh600001", "已训练", "90");
    korvane::testing::TempFolder exports;
    ui::TaskDialog window(home.Shell(), nullptr);  // the export is its work
    ui::ListPanel panel(home.Shell(), Entries(), "dbStockForecast", &window);
    ui::GridExport exporter(window);
    exporter.SetParentFolder(QString::fromStdString(exports.Path().string()));
    QSignalSpy ended(&exporter, &ui::GridExport::Ended);
    panel.Open();
    QVERIFY(panel.Loading());
    exporter.Export(panel, "股票预测");
    QVERIFY(exporter.Busy());
    QVERIFY(ended.wait(10000));
    QCOMPARE(ended.count(), 1);
    const QString file = ended.at(0).at(0).toString();
    QCOMPARE(korvane::testing::ReadWorkbook(file.toStdString()), std::string("sheets: dbStockForecast\n"
                                                                             "title: 股票预测\n"
                                                                             "range: A1:B3 3 2\n"
                                                                             "s:股票代码|s:训练状态\n"
                                                                             "s:sh600000|s:未训练\n"
                                                                             "s:sh600001|s:已训练\n"));
    QVERIFY(home.prompts.asked.empty());
}

void ListKitTest::theProgressDialogIsGoneBeforeTheNoticeOrTheErrorShows_data() {
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no program opens the workbook: the notice") << "dbStockForecast"
                                                               << "notice: 没有找到打开电子表格的程序。";
    // No list's rows can fail the writing (their texts are short), a name no sheet may bear can.
    QTest::newRow("the writing fails: the error") << "db:List"
                                                  << "error: 无法导出：工作表名称“db:List”";
}

// A quick export ends before the progress dialog's minimum duration, with the dialog's show timer still
// armed: the dialog must be gone before the prompt, or it comes up over it and blocks it.
void ListKitTest::theProgressDialogIsGoneBeforeTheNoticeOrTheErrorShows() {
    QFETCH(QString, grid);
    QFETCH(QString, shown);
    korvane::testing::AppHome home;
    home.browserAvailable = false;
    AddEntry(*home.Shell().Database(), "sh600000", "未训练", "40");
    korvane::testing::TempFolder exports;
    ui::TaskDialog window(home.Shell(), nullptr);
    const QByteArray gridName = grid.toUtf8();
    ui::ListPanel panel(home.Shell(), Entries(), gridName.constData(), &window);
    panel.Open();
    QVERIFY(WaitLoaded(panel));
    ui::GridExport exporter(window);
    exporter.SetParentFolder(QString::fromStdString(exports.Path().string()));
    // What stands behind the prompt while it is open: a progress dialog, shown, hidden or with an armed
    // timer.
    QStringList behind;
    bool open = false;
    home.prompts.whileOpen = [&] {
        open = true;
        for (const QProgressDialog* progress : window.findChildren<QProgressDialog*>()) {
            behind << QStringLiteral("progress dialog, visible: %1").arg(progress->isVisible());
            for (const QTimer* timer : progress->findChildren<QTimer*>())
                if (timer->isActive()) behind << QStringLiteral("its timer armed");
        }
    };
    QSignalSpy ended(&exporter, &ui::GridExport::Ended);
    exporter.Export(panel, "股票预测");
    QVERIFY(ended.wait(10000));
    QVERIFY(open);
    QCOMPARE(behind, QStringList{});
    const std::vector<QString> asked = korvane::testing::AskedTexts(home.prompts);
    QCOMPARE(asked.size(), std::size_t{1});
    QVERIFY2(asked[0].startsWith(shown), qPrintable(asked[0]));
    if (shown.startsWith("error")) {
        QCOMPARE(ended.at(0).at(0).toString(), QString());
        QVERIFY(std::filesystem::is_empty(exports.Path()));  // no folder is left
    }
}

void ListKitTest::anExportRemovesTheExportFoldersOfAWeekAgo() {
    using namespace std::chrono_literals;
    korvane::testing::AppHome home;
    korvane::testing::TempFolder exports;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& [name, age] :
         {std::pair{"korvane-export-lastweek", 24h * 7 + 1h}, std::pair{"korvane-export-yesterday", 24h}}) {
        std::filesystem::create_directory(exports / name);
        std::filesystem::last_write_time(exports / name, now - age);
    }
    ui::TaskDialog window(home.Shell(), nullptr);
    ui::ListPanel panel(home.Shell(), Entries(), "dbStockForecast", &window);
    panel.Open();
    QVERIFY(WaitLoaded(panel));
    ui::GridExport exporter(window);
    exporter.SetParentFolder(QString::fromStdString(exports.Path().string()));
    QSignalSpy ended(&exporter, &ui::GridExport::Ended);
    exporter.Export(panel, "股票预测");
    QVERIFY(ended.wait(10000));
    const std::filesystem::path made =
        std::filesystem::path(ended.at(0).at(0).toString().toStdString()).parent_path();
    QCOMPARE(made.parent_path(), exports.Path());
    QVERIFY(!std::filesystem::exists(exports / "korvane-export-lastweek"));
    QVERIFY(std::filesystem::exists(exports / "korvane-export-yesterday"));
}

void ListKitTest::aBatchTakesEveryRowOnceByPositionAndKey_data() {
    QTest::addColumn<QString>("statusFilter");
    QTest::addColumn<QString>("unwanted");  // a code the plan passes over
    QTest::addColumn<QStringList>("acts");  // code=act for rows that do not simply train
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<QString>("summary");
    QTest::newRow("under 未训练 each trained row leaves the view and the next takes its place")
        << "未训练"
        << "" << QStringList{} << QStringList{"sh600000", "sh600001", "sh600002"}
        << "批量训练结束：完成 3 条，失败 0 条，跳过 0 条。";
    QTest::newRow("a row that fails stays in view and is passed, not taken again")
        << "未训练"
        << "" << QStringList{"sh600000=fail"} << QStringList{"sh600000", "sh600001", "sh600002"}
        << "批量训练结束：完成 2 条，失败 1 条，跳过 0 条。";
    QTest::newRow("without a filter every row is walked once from the top")
        << ""
        << "" << QStringList{"sh600001=fail"} << QStringList{"sh600000", "sh600001", "sh600002"}
        << "批量训练结束：完成 2 条，失败 1 条，跳过 0 条。";
    QTest::newRow("a stop ends the batch after its window")
        << "未训练"
        << "" << QStringList{"sh600001=stop"} << QStringList{"sh600000", "sh600001"}
        << "批量训练结束：完成 2 条，失败 0 条，跳过 0 条，未处理 1 条。";
    QTest::newRow("rows the plan does not want are passed over and counted")
        << ""
        << "sh600001" << QStringList{} << QStringList{"sh600000", "sh600002"}
        << "批量训练结束：完成 2 条，失败 0 条，跳过 1 条。";
}

void ListKitTest::aBatchTakesEveryRowOnceByPositionAndKey() {
    QFETCH(QString, statusFilter);
    QFETCH(QString, unwanted);
    QFETCH(QStringList, acts);
    QFETCH(QStringList, seen);
    QFETCH(QString, summary);
    korvane::testing::AppHome home;
    const storage::Database& database = *home.Shell().Database();
    for (const char* code : {"sh600000", "sh600001", "sh600002"}) AddEntry(database, code, "未训练", "50");
    QWidget window;
    ui::ListPanel panel(home.Shell(), Entries(), "dbList", &window);
    QLabel position;
    ui::BatchDriver driver(panel, position, &window);
    panel.Open();
    QVERIFY(WaitLoaded(panel));
    panel.FilterBox(1).setEditText(statusFilter);

    std::map<std::string, Act> script;
    for (const QString& act : acts) {
        const QStringList parts = act.split('=');
        script[parts[0].toStdString()] = parts[1] == "fail" ? Act::Fail : Act::Stop;
    }
    std::vector<std::string> taken;
    QStringList positions;
    QSignalSpy ended(&driver, &ui::BatchDriver::Ended);
    driver.RunAll(
        {QStringLiteral("批量训练"),
         [&](const storage::TableView& row) { return row.GetText(col::StockCode) != unwanted.toStdString(); },
         [](const storage::TableView& row) { return std::vector<std::string>{row.GetText(col::StockCode)}; },
         [&](QWidget* parent) -> ui::TaskDialog* {
             return new FakeTask(home.Shell(), panel.View(), script, taken, position, positions, parent);
         }});
    QVERIFY(driver.Running());
    QVERIFY(ended.wait(10000));
    QVERIFY(!driver.Running());
    QStringList takenCodes;
    for (const std::string& code : taken) takenCodes << QString::fromStdString(code);
    QCOMPARE(takenCodes, seen);
    QCOMPARE(positions.first(), QString("批量训练：第 1 / 3 条"));
    QCOMPARE(position.text(), summary);
}

QTEST_MAIN(ListKitTest)
#include "ListKitTest.moc"
