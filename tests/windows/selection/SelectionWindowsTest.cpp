// The smart selection window and the evaluation report on a real database, on the offscreen platform,
// with scripted prompts.
#include <QAction>
#include <QChart>
#include <QComboBox>
#include <QLabel>
#include <QLegend>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "storage/Columns.h"
#include "storage/Settings.h"
#include "support/WindowTestSupport.h"
#include "support/WorkbookReader.h"
#include "tasks/EvaluationTask.h"
#include "tasks/Selection.h"
#include "ui/Grid.h"
#include "ui/GridExport.h"
#include "ui/LineChart.h"
#include "windows/forecast/TfStockForecastADD.h"
#include "windows/selection/TfStockSelection.h"
#include "windows/selection/TfTestReport.h"

using namespace korvane;
using korvane::testing::AppHome;

namespace {

using korvane::testing::AskedTexts;
using korvane::testing::Find;
using korvane::testing::Shown;

namespace col = storage::col;

// Tests the smart selection window and its evaluation report against a real database, covering
// filters, sort orders, pool marking, paging, rule baselines and screen fit. Each test builds a
// Desk, seeds StockSelection rows from kRows and sometimes baseline records or stored evaluation
// periods, and only then constructs the window. Scripted prompt answers go into
// home.prompts.answers before a click, and the prompts the window raised are read back through
// Desk::Asked. Pool marks are checked both in the stored row through Desk::Mark and on the
// window's own cursor. Evaluated is one seeded row: code, grade text, pool mark and the share of
// periods above 60.
struct Evaluated {
    const char* code;
    const char* grade;
    const char* pool;
    double share;  // AccuracyAbove60
};

// Rows of the default order (share, highest first, then type and code).
const Evaluated kRows[] = {
    {"sh600002", "风险股", " ", 100},
    {"sh600000", "优良股", " ", 90},
    {"sz000600", "高风险股", "√", 90},
    {"sh600001", "一般股", " ", 80},
};

// A data folder whose K-line service does not answer at once (the add window loads no trading day).
struct Desk {
    // Supplies the data folder, the shell with its database, the scripted prompts and the record
    // of opened files that the helpers and tests read.
    AppHome home;
    // The folder's settings are written here, before any window is built from this Desk.
    Desk() {
        storage::Settings::Update(home.folder.Path(), [](storage::Settings& s) {
            s.Set(storage::setting::KlineBase, "http://127.0.0.1:9");
        });
    }
    // Dereferences the shell's database with no null check.
    const storage::Database& Db() { return *home.Shell().Database(); }
    // Appends and posts one StockSelection row. The status defaults to 已评测, and the type follows
    // the code prefix: sh gives 上证A股, anything else 深证A股. The ten fixed accuracies average
    // (55+60+65+50+70+60+45+80+55+60)/10 = 60, with minimum 45 and maximum 80, which matches the
    // summary numbers set just before them.
    void Add(const Evaluated& e, const char* status = "已评测") {
        storage::TableView view = Db().OpenTable(storage::tbl::StockSelection);
        view.Append();
        view.SetText(col::StockType, std::string_view(e.code).starts_with("sh") ? "上证A股" : "深证A股");
        view.SetText(col::StockCode, e.code);
        view.SetText(col::StockName, std::string("名称") + e.code);
        view.SetText(col::ForecastType, "最高价");
        view.SetText(col::TestStatus, status);
        view.SetText(col::TestResult, e.grade);
        view.SetText(col::IsPool, e.pool);
        view.SetNumber(col::AccuracyAbove60, e.share);
        view.SetNumber(col::AccuracyAvg, 60);
        view.SetNumber(col::AccuracyMin, 45);
        view.SetNumber(col::AccuracyMax, 80);
        const double accuracies[] = {55, 60, 65, 50, 70, 60, 45, 80, 55, 60};
        // Periods are numbered 1 to 10, so Accuracy(i) takes array entry i - 1.
        for (int i = 1; i <= 10; ++i) {
            view.SetNumber(col::Accuracy(i), accuracies[i - 1]);
            view.SetText(col::Period(i), PeriodText(i));
        }
        view.Post();
    }
    // The record of one period's rules, as the evaluation stores it beside the period's accuracy.
    void AddBaseline(const char* code, int period, const std::string& text, int modelHits, int closeHits,
                     int momentumHits) {
        // One record per code, forecast type and period, with hits out of 20 test days. For
        // example, 14 close hits read as 70 % and 8 momentum hits as 40 %.
        storage::TableView view = Db().OpenTable(storage::tbl::EvaluationBaseline);
        view.Append();
        view.SetText(col::StockCode, code);
        view.SetText(col::ForecastType, "最高价");
        view.SetNumber(col::PeriodIndex, period);
        view.SetText(col::PeriodText, text);
        view.SetNumber(col::TestDays, 20);
        view.SetNumber(col::ModelHits, modelHits);
        view.SetNumber(col::CloseHits, closeHits);
        view.SetNumber(col::MomentumHits, momentumHits);
        view.Post();
    }
    // The month digit is i % 9 + 1. Periods 1 to 8 give months 2 to 9, period 9 gives 1, and
    // period 10 gives 2 again, so period 10 reads 2024-02-02--2024-02-27. Only single-digit months
    // come out, so the fixed leading 0 always fits.
    static std::string PeriodText(int i) {
        return "2024-0" + std::to_string(i % 9 + 1) + "-02--2024-0" + std::to_string(i % 9 + 1) + "-27";
    }
    // Seeds the four rows in kRows order, all with the default evaluated status.
    void AddAll() {
        for (const Evaluated& e : kRows) Add(e);
    }
    // Reads the stored pool mark by the key of code and 最高价, the forecast type every seeded row
    // uses. Seeded marks are √ or a single space.
    std::string Mark(const char* code) {
        return Db().OpenRowByKey(storage::tbl::StockSelection, {code, "最高价"}).GetText(col::IsPool);
    }
    // Formats each recorded prompt as "kind: text" in the order asked, so a test can compare the
    // whole list with expected strings.
    QStringList Asked() const {
        QStringList out;
        for (const auto& asked : home.prompts.asked) out << asked.kind + ": " + asked.text;
        return out;
    }
};

// The label reads 记录数：[n] for the rows in the filtered view.
QString Count(windows::TfStockSelection& window) {
    return Find<QLabel>(window, "lRecNum")->text();
}

// Walks the window's own view from First to Eof, then returns the cursor to where it was. Reading
// the order therefore does not change the current row that toggles and reports act on.
QStringList Codes(windows::TfStockSelection& window) {
    storage::TableView& view = window.StockSelection();
    const std::size_t at = view.Position();
    QStringList codes;
    for (view.First(); !view.Eof(); view.Next())
        codes << QString::fromStdString(view.GetText(col::StockCode));
    view.MoveTo(at);
    return codes;
}

// Leaves the window's cursor on the first row with this code; the toggle, context menu and report
// then act on that row. A missing code ends the whole run through qFatal.
void MoveTo(windows::TfStockSelection& window, const char* code) {
    storage::TableView& view = window.StockSelection();
    for (view.First(); !view.Eof(); view.Next())
        if (view.GetText(col::StockCode) == code) return;
    qFatal("no row %s", code);
}

// Calls the report slot directly and returns whatever Report() holds afterwards, which may be
// null. Callers check it with QVERIFY.
windows::TfTestReport* OpenReport(windows::TfStockSelection& window) {
    window.sTestReportClick();
    return window.Report();
}

}  // namespace

// Each private slot is one test case. A slot ending in _data feeds rows through QFETCH to the slot
// of the same name without the suffix.
class SelectionWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void theListShowsEvaluatedRowsUnderItsBoxes_data();
    void theListShowsEvaluatedRowsUnderItsBoxes();
    void aShareThatIsNoNumberShowsNoRowAndAHint();
    void theToggleAsksOnlyForRiskyGrades_data();
    void theToggleAsksOnlyForRiskyGrades();
    void theContextMenuNamesWhatTheToggleDoesAndExportWritesTheList();
    void addAllAndCancelAllUnderThePoolChoice_data();
    void addAllAndCancelAllUnderThePoolChoice();
    void theReportShowsTheRowAndPagesTheList();
    void theReportAddsAndWithdrawsUnderTheLiveFilter();
    void theReportDrawsTheRulesBesideTheModel();
    void aStoppedReevaluationsPeriodsAreMarkedInTheListAndTheReport();
    void theListComparesTheModelWithTheRuleAndCountsTheStocksAheadByChance();
    void theForecastAddWindowSeesThePoolAsItIsWhenOpened();
    void bothWindowsFitA1366x768Screen();
};

// Each row gives the filter box to type into (empty for none), the text, and the expected codes in
// order. "60" occurs in all four codes, and "0006" occurs only inside sz000600. 90 matches
// sh600000 and sz000600 but not the 80 or 100 rows. 风险股 is also contained in 高风险股.
void SelectionWindowsTest::theListShowsEvaluatedRowsUnderItsBoxes_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("codes");
    QTest::newRow("at start: evaluated rows only, by the share of good periods")
        << ""
        << "" << QStringList{"sh600002", "sh600000", "sz000600", "sh600001"};
    QTest::newRow("a code part matches anywhere in the code")
        << "cStockCode"
        << "60" << QStringList{"sh600002", "sh600000", "sz000600", "sh600001"};
    QTest::newRow("a code part matches anywhere in the code, not only at its start")
        << "cStockCode"
        << "0006" << QStringList{"sz000600"};
    QTest::newRow("90 is an exact share: not 80, not 100") << "cAccuracyAbove60"
                                                           << "90" << QStringList{"sh600000", "sz000600"};
    QTest::newRow("a grade part matches every grade holding it")
        << "cTestResult"
        << "风险股" << QStringList{"sh600002", "sz000600"};
}

// sh600009 is seeded as 未评测 with share 100, which would sort it first if it were listed. Its
// absence shows that the list keeps only evaluated rows. setEditText alone is enough for the view
// to refilter.
void SelectionWindowsTest::theListShowsEvaluatedRowsUnderItsBoxes() {
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QStringList, codes);
    Desk desk;
    desk.AddAll();
    desk.Add({"sh600009", "", " ", 100}, "未评测");
    windows::TfStockSelection window(desk.home.Shell());
    QVERIFY(Shown(window));
    QCOMPARE(window.windowTitle(), QString("智能选股"));
    QCOMPARE(Find<QComboBox>(window, "cIsPool")->currentText(), QString("全部"));
    QCOMPARE(Find<QComboBox>(window, "cSort")->currentText(), QString("按准确度超过60%的概率"));
    // The temporary UTF-8 buffer lives until the end of the full expression, which covers the Find
    // call.
    if (!box.isEmpty()) Find<QComboBox>(window, box.toUtf8().constData())->setEditText(text);
    QCOMPARE(Codes(window), codes);
    QCOMPARE(Count(window), QString("记录数：[%1]").arg(codes.size()));
    QVERIFY(desk.home.prompts.asked.empty());
}

// A share that does not parse empties the view and shows a hint, not a prompt. Actions then have
// no rows to act on.
void SelectionWindowsTest::aShareThatIsNoNumberShowsNoRowAndAHint() {
    Desk desk;
    desk.AddAll();
    windows::TfStockSelection window(desk.home.Shell());
    QVERIFY(Shown(window));
    auto* share = Find<QComboBox>(window, "cAccuracyAbove60");
    auto* hint = Find<QLabel>(window, "lFilterHint");
    // keyClicks types 9 and then o, so the box holds 9o, which is not a number.
    QTest::keyClicks(share, "9o");
    QCOMPARE(Count(window), QString("记录数：[0]"));
    QVERIFY(hint->isVisible());
    QCOMPARE(hint->text(), QString("“超过60%概率”须为 0 到 100 的数字"));
    // Nothing acts on rows that are not shown.
    desk.home.prompts.answers = {true};
    // One Yes is queued. If either action had asked anything, asked would not be empty at the end.
    window.sAddPoolALLClick();
    window.sAddPoolClick();
    QCOMPARE(desk.Mark("sh600000"), std::string(" "));
    // 90 parses again: sh600000 and sz000600 come back and the hint hides.
    share->setEditText("90");
    QCOMPARE(Count(window), QString("记录数：[2]"));
    QVERIFY(!hint->isVisible());
    QVERIFY(desk.home.prompts.asked.empty());  // no error box, no question
}

// sh600001 (一般股) is added without a question. sz000600 is seeded with √, so the toggle withdraws
// it without asking. sh600009 is seeded evaluated but with an empty grade, so it gets a notice
// instead of a mark.
void SelectionWindowsTest::theToggleAsksOnlyForRiskyGrades_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QString>("mark");
    QTest::newRow("一般股 goes in without a question") << "sh600001" << false << QStringList{} << "√";
    QTest::newRow("风险股 asks, and No leaves it out")
        << "sh600002" << false << QStringList{"question: 该股票为【风险股】,您确认要添加到我的股票池吗?"}
        << " ";
    QTest::newRow("风险股 asks, and Yes puts it in")
        << "sh600002" << true << QStringList{"question: 该股票为【风险股】,您确认要添加到我的股票池吗?"}
        << "√";
    QTest::newRow("高风险股 in the pool comes out without a question")
        << "sz000600" << false << QStringList{} << " ";
    QTest::newRow("a row without a grade is refused")
        << "sh600009" << false << QStringList{"notice: 该股票没有评测,请您先进行股票评测!"} << " ";
}

// Each case queues one answer for the only possible question. The mark is checked both in storage
// and on the window's cursor, so the view must follow the stored change.
void SelectionWindowsTest::theToggleAsksOnlyForRiskyGrades() {
    QFETCH(QString, code);
    QFETCH(bool, answer);
    QFETCH(QStringList, asked);
    QFETCH(QString, mark);
    Desk desk;
    desk.AddAll();
    desk.Add({"sh600009", "", " ", 0});  // evaluated without a grade: cannot be, but must not be added
    windows::TfStockSelection window(desk.home.Shell());
    QVERIFY(Shown(window));
    MoveTo(window, code.toUtf8().constData());
    desk.home.prompts.answers = {answer};
    Find<QPushButton>(window, "sAddPool")->click();
    QCOMPARE(desk.Asked(), asked);
    QCOMPARE(QString::fromStdString(desk.Mark(code.toUtf8().constData())), mark);
    QCOMPARE(QString::fromStdString(window.StockSelection().GetText(col::IsPool)), mark);
}

void SelectionWindowsTest::theContextMenuNamesWhatTheToggleDoesAndExportWritesTheList() {
    Desk desk;
    desk.AddAll();
    windows::TfStockSelection window(desk.home.Shell());
    QVERIFY(Shown(window));
    // pmPool is looked up once. popMenu1Popup sets its text from the current row, so the same
    // action changes its wording after it is triggered.
    auto* item = Find<QMenu>(window, "popMenu1")->findChild<QAction*>("pmPool");
    QVERIFY(item);
    MoveTo(window, "sz000600");
    // sz000600 is seeded in the pool, so the item offers withdrawal.
    window.popMenu1Popup();
    QCOMPARE(item->text(), QString("撤销我的股票池(&P)"));
    item->trigger();
    QCOMPARE(desk.Mark("sz000600"), std::string(" "));
    window.popMenu1Popup();
    QCOMPARE(item->text(), QString("添加到我的股票池(&P)"));
    // Alt+A has one owner: the toggle.
    QCOMPARE(Find<QPushButton>(window, "sAddPool")->shortcut(), QKeySequence("Alt+A"));
    QVERIFY(Find<QPushButton>(window, "sTestReport")->shortcut().isEmpty());
    QVERIFY(desk.home.prompts.asked.empty());
    // The export: the list's own sheet name and the window's title, handed to the spreadsheet program.
    QSignalSpy ended(Find<ui::GridExport>(window, "GridExport"), &ui::GridExport::Ended);
    Find<QPushButton>(window, "sExport")->click();
    QVERIFY(ended.wait(10000));
    const std::string file = ended.at(0).at(0).toString().toStdString();
    const std::string read = korvane::testing::ReadWorkbook(file);
    // rfind with position 0 tests only for the prefix. The whole read text is printed on failure.
    QVERIFY2(read.rfind("sheets: dbStockSelection\ntitle: 智能选股\n", 0) == 0, read.c_str());
    // Exactly one file is handed on to be opened, and no prompt appears.
    QCOMPARE(desk.home.opened.size(), std::size_t{1});
    QVERIFY(desk.home.prompts.asked.empty());
    // The workbook's whole folder is removed, not only the file.
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}

// Pool index 0 is 全部, 1 is 未添加 and 2 is 已添加. Add-all ticks all four rows, including sz000600 which
// is already ticked, so marks read 1111.
void SelectionWindowsTest::addAllAndCancelAllUnderThePoolChoice_data() {
    QTest::addColumn<bool>("add");
    QTest::addColumn<int>("pool");  // index of cIsPool
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("marks");  // of kRows, in order: 1 ticked
    QTest::newRow("add all under 未添加 empties the view") << true << 1 << "记录数：[0]"
                                                           << "1111";
    QTest::newRow("add all under 全部 walks the view once and keeps every row") << true << 0 << "记录数：[4]"
                                                                                << "1111";
    QTest::newRow("cancel all under 已添加 empties the view") << false << 2 << "记录数：[0]"
                                                              << "0000";
    QTest::newRow("cancel all under 全部 keeps every row") << false << 0 << "记录数：[4]"
                                                           << "0000";
}

// Answers {false, true}: the first click gets No and must change nothing, and the second gets Yes
// and applies to every row in the view.
void SelectionWindowsTest::addAllAndCancelAllUnderThePoolChoice() {
    QFETCH(bool, add);
    QFETCH(int, pool);
    QFETCH(QString, count);
    QFETCH(QString, marks);
    Desk desk;
    desk.AddAll();
    windows::TfStockSelection window(desk.home.Shell());
    QVERIFY(Shown(window));
    Find<QComboBox>(window, "cIsPool")->setCurrentIndex(pool);
    // No leaves everything as it was.
    desk.home.prompts.answers = {false, true};
    for (int time = 0; time < 2; ++time)
        Find<QPushButton>(window, add ? "sAddPoolALL" : "sCancelPoolALL")->click();
    const QString question =
        add ? "question: 您确认要全部添加到我的股票池吗?" : "question: 您确认要全部撤销我的股票池吗?";
    // The bulk question appears twice and no per-row question appears, even though sh600002 is 风险股
    // and the single toggle asks for it.
    QCOMPARE(desk.Asked(), (QStringList{question, question}));  // no question for the risky grades
    QCOMPARE(Count(window), count);
    QString stored;
    // Builds one digit per kRows row: 1 for √, 0 otherwise.
    for (const Evaluated& e : kRows) stored += desk.Mark(e.code) == "√" ? '1' : '0';
    QCOMPARE(stored, marks);
    // On an empty view nothing is asked.
    if (count == "记录数：[0]") {
        Find<QPushButton>(window, add ? "sAddPoolALL" : "sCancelPoolALL")->click();
        // A third click on the empty view asks nothing, so the count stays at the two bulk
        // questions.
        QCOMPARE(desk.Asked().size(), 2);
    }
}

void SelectionWindowsTest::theReportShowsTheRowAndPagesTheList() {
    Desk desk;
    desk.AddAll();
    windows::TfStockSelection window(desk.home.Shell());
    QVERIFY(Shown(window));
    MoveTo(window, "sh600000");
    // A double click on the grid opens the report of the current row.
    ui::Grid* grid = Find<ui::Grid>(window, "dbStockSelection");
    // Row 1 of the default order is sh600000, the same row MoveTo chose. Both the cursor and the
    // clicked index point at the report's row.
    emit grid->doubleClicked(grid->model()->index(1, 0));
    windows::TfTestReport* report = window.Report();
    QVERIFY(report);
    QCOMPARE(report->windowTitle(), QString("评测结果分析"));
    QCOMPARE(Find<QLineEdit>(*report, "t1")->text(), QString("sh600000"));
    QCOMPARE(Find<QLabel>(*report, "t5")->text(), QString("优良股"));
    QVERIFY(Find<QLabel>(*report, "t5")->styleSheet().contains("rgb(0, 64, 0)"));
    QCOMPARE(Find<QLineEdit>(*report, "t6")->text(), QString("90%"));
    QCOMPARE(Find<QLineEdit>(*report, "t7")->text(), QString("60%"));
    QCOMPARE(Find<QLineEdit>(*report, "t10")->text(), QString("未添加"));
    // PeriodText(10) gives month 2, because 10 % 9 + 1 = 2.
    QCOMPARE(Find<QLineEdit>(*report, "Period10")->text(), QString("2024-02-02--2024-02-27"));
    auto* chart = Find<ui::LineChart>(*report, "Chart1");
    QCOMPARE(chart->chart()->title(), QString("连续10个月预测准确度(%)"));
    // The first line plots each seeded accuracy at x = period number, 1 to 10.
    const QList<QPointF> accuracies = chart->Line(0)->points();
    const double expected[] = {55, 60, 65, 50, 70, 60, 45, 80, 55, 60};
    QCOMPARE(accuracies.size(), 10);
    for (int n = 0; n < 10; ++n) {
        QCOMPARE(accuracies[n], QPointF(n + 1, expected[n]));
        // The second line is flat at 50 for every period.
        QCOMPARE(chart->Line(1)->at(n), QPointF(n + 1, 50));
    }

    // Paging: the enabling follows the place in the view; the list's cursor follows the report.
    struct Step {
        // Button to click, code the report and the list's cursor must show afterwards, and the
        // expected enabled states of sPrev and sNext.
        const char* button;
        const char* code;
        bool prev, next;
    };
    // In the default order sh600002, sh600000, sz000600, sh600001, sPrev is disabled only on the
    // first row and sNext only on the last.
    for (const Step& step : {Step{"sFirst", "sh600002", false, true}, Step{"sNext", "sh600000", true, true},
                             Step{"sLast", "sh600001", true, false}, Step{"sPrev", "sz000600", true, true},
                             Step{"sNext", "sh600001", true, false}}) {
        Find<QPushButton>(*report, step.button)->click();
        QCOMPARE(Find<QLineEdit>(*report, "t1")->text(), QString(step.code));
        QCOMPARE(window.StockSelection().GetText(col::StockCode), std::string(step.code));
        QCOMPARE(Find<QPushButton>(*report, "sPrev")->isEnabled(), step.prev);
        QCOMPARE(Find<QPushButton>(*report, "sNext")->isEnabled(), step.next);
    }
    QCOMPARE(Find<QLabel>(*report, "t5")->text(), QString("一般股"));
    // After the walk the report is on sh600001 (一般股), whose grade label takes a different green
    // than 优良股.
    QVERIFY(Find<QLabel>(*report, "t5")->styleSheet().contains("rgb(0, 128, 0)"));
    // A click on a disabled end does not move past it.
    report->sNextClick();
    QCOMPARE(window.StockSelection().GetText(col::StockCode), std::string("sh600001"));
    QSignalSpy closed(&window, &windows::TfStockSelection::ReportClosed);
    Find<QPushButton>(*report, "sExit")->click();
    // The signal may already have fired inside click, so the count is checked before waiting.
    QVERIFY(closed.count() == 1 || closed.wait(5000));
    QTRY_VERIFY(window.Report() == nullptr);  // released once closed
    QVERIFY(desk.home.prompts.asked.empty());
}

void SelectionWindowsTest::theReportAddsAndWithdrawsUnderTheLiveFilter() {
    Desk desk;
    desk.AddAll();
    windows::TfStockSelection window(desk.home.Shell());
    QVERIFY(Shown(window));
    Find<QComboBox>(window, "cIsPool")->setCurrentIndex(1);  // 未添加
    // sz000600 is already in the pool, so three rows remain under 未添加.
    QCOMPARE(Count(window), QString("记录数：[3]"));
    windows::TfTestReport* report = OpenReport(window);
    QVERIFY(report);
    auto* add = Find<QPushButton>(*report, "sAddPool");
    auto* withdraw = Find<QPushButton>(*report, "sCancelPool");
    // The first row, sh600002, is a risky stock: No keeps it out, Yes adds it and it leaves the view.
    QCOMPARE(Find<QLineEdit>(*report, "t1")->text(), QString("sh600002"));
    QVERIFY(add->isEnabled() && !withdraw->isEnabled());
    // The first add gets No and leaves sh600002 out. The second gets Yes, ticks it, and drops it
    // from this filter.
    desk.home.prompts.answers = {false, true};
    add->click();
    QCOMPARE(desk.Mark("sh600002"), std::string(" "));
    add->click();
    QCOMPARE(desk.Asked(), QStringList(2, "question: 该股票为【风险股】,您确认要添加到我的股票池吗?"));
    QCOMPARE(desk.Mark("sh600002"), std::string("√"));
    QCOMPARE(Count(window), QString("记录数：[2]"));
    // The report shows the row that took its place.
    QCOMPARE(Find<QLineEdit>(*report, "t1")->text(), QString("sh600000"));
    QCOMPARE(Find<QLineEdit>(*report, "t10")->text(), QString("未添加"));
    // reject closes the report. The window releases it later, hence the QTRY wait.
    report->reject();
    QTRY_VERIFY(window.Report() == nullptr);

    // Under 已添加 a withdrawn row leaves the view; the last one leaves the report empty.
    Find<QComboBox>(window, "cIsPool")->setCurrentIndex(2);
    // Now sh600002 and sz000600 are ticked, and the report opens on sh600002, the first in share
    // order.
    QCOMPARE(Count(window), QString("记录数：[2]"));
    report = OpenReport(window);
    QVERIFY(report);
    add = Find<QPushButton>(*report, "sAddPool");
    withdraw = Find<QPushButton>(*report, "sCancelPool");
    QCOMPARE(Find<QLineEdit>(*report, "t10")->text(), QString("已添加"));
    QVERIFY(!add->isEnabled() && withdraw->isEnabled());
    // Withdrawing asks nothing and drops the row from the 已添加 view. With one row left, both paging
    // buttons are disabled.
    withdraw->click();
    QCOMPARE(Count(window), QString("记录数：[1]"));
    QVERIFY(!Find<QPushButton>(*report, "sPrev")->isEnabled() &&
            !Find<QPushButton>(*report, "sNext")->isEnabled());
    withdraw->click();
    QCOMPARE(Count(window), QString("记录数：[0]"));
    // With an empty view, the report clears its fields and disables every action and paging
    // button.
    QCOMPARE(Find<QLineEdit>(*report, "t1")->text(), QString());
    for (const char* name : {"sAddPool", "sCancelPool", "sFirst", "sPrev", "sNext", "sLast"})
        QVERIFY2(!Find<QPushButton>(*report, name)->isEnabled(), name);
    QCOMPARE(desk.Mark("sh600002"), std::string(" "));
    QCOMPARE(desk.Mark("sz000600"), std::string(" "));
    QCOMPARE(desk.Asked().size(), 2);  // withdrawing asks nothing
}

void SelectionWindowsTest::theReportDrawsTheRulesBesideTheModel() {
    Desk desk;
    desk.AddAll();
    // The model's hits match the stored accuracies (60 % on average); the close rule hits 70 % of the days
    // of sh600002, 50 % of sh600000, the momentum rule 40 %. sh600001 has a record of an older evaluation.
    const int modelHits[] = {11, 12, 13, 10, 14, 12, 9, 16, 11, 12};
    for (int n = 1; n <= 10; ++n) {
        desk.AddBaseline("sh600002", n, Desk::PeriodText(n), modelHits[n - 1], 14, 8);
        desk.AddBaseline("sh600000", n, Desk::PeriodText(n), modelHits[n - 1], 10, 8);
    }
    // This single record's span differs from every span stored for sh600001, and the report treats
    // it like having no record at all.
    desk.AddBaseline("sh600001", 1, "2020-01-02--2020-01-31", 20, 0, 0);
    windows::TfStockSelection window(desk.home.Shell());
    QVERIFY(Shown(window));
    windows::TfTestReport* report = OpenReport(window);
    QVERIFY(report);
    auto* chart = Find<ui::LineChart>(*report, "Chart1");
    auto* verdict = Find<QLineEdit>(*report, "tBaselines");
    auto* test = Find<QLineEdit>(*report, "tRuleTest");
    struct Page {
        // Code the report must show on this page.
        const char* code;
        double close, momentum;  // 0: no line
        // Expected verdict text, and the colour its style sheet must contain.
        const char* verdict;
        const char* colour;
        const char* test;  // evaluated before runs were recorded: no paired test
    };
    bool first = true;
    for (const Page& page :
         {Page{"sh600002", 70, 40,
               "10 个期间平均：模型 60%，收盘价规则 70%，动量规则 40%；模型没有胜过较好的规则", "#ffff00",
               "收盘价规则：领先 -10 点（重新评测后才有配对检验）"},
          Page{"sh600000", 50, 40,
               "10 个期间平均：模型 60%，收盘价规则 50%，动量规则 40%；模型胜过较好的规则", "#00ff00",
               "收盘价规则：领先 +10 点（重新评测后才有配对检验）"},
          Page{"sz000600", 0, 0, "没有可比较的评测期间", "#ffffff", ""},
          Page{"sh600001", 0, 0, "没有可比较的评测期间", "#ffffff", ""}}) {
        // A fresh spy is made before each page change so its emission is not missed. On the first
        // page the signal must come after OpenReport returns, or the wait times out.
        QSignalSpy shown(report, &windows::TfTestReport::BaselinesShown);
        if (!first) Find<QPushButton>(*report, "sNext")->click();
        first = false;
        QVERIFY(shown.wait(10000));
        QCOMPARE(Find<QLineEdit>(*report, "t1")->text(), QString(page.code));
        // For sh600002, 60 against 70 gives a lead of -10 (yellow). For sh600000, 60 against 50
        // gives +10 (green). These records carry no paired day counts, so the test text asks for a
        // re-evaluation.
        QCOMPARE(verdict->text(), QString(page.verdict));
        QVERIFY2(verdict->styleSheet().contains(page.colour), qPrintable(verdict->styleSheet()));
        QCOMPARE(test->text(), QString(page.test));
        QCOMPARE(chart->Line(0)->count(), 10);  // the model's own line is always there
        for (int line : {2, 3}) {
            const double expected = line == 2 ? page.close : page.momentum;
            // A rule line has ten points at its flat percentage when the page has comparable
            // records, and none otherwise.
            QCOMPARE(chart->Line(line)->count(), expected > 0 ? 10 : 0);
            for (int n = 0; n < chart->Line(line)->count(); ++n)
                QCOMPARE(chart->Line(line)->at(n), QPointF(n + 1, expected));
        }
        // The legend shows only when rule lines are drawn.
        QCOMPARE(chart->chart()->legend()->isVisible(), page.close > 0);
    }
    // Checked on the last page, where both rule lines are empty: the series keep their names.
    QCOMPARE(chart->Line(2)->name(), QString("收盘价规则"));
    QCOMPARE(chart->Line(3)->name(), QString("动量规则"));
    QVERIFY(desk.home.prompts.asked.empty());
}

void SelectionWindowsTest::aStoppedReevaluationsPeriodsAreMarkedInTheListAndTheReport() {
    Desk desk;
    desk.AddAll();
    // sh600000, graded, evaluated again and stopped after its fifth period: five accuracies of its own.
    {
        storage::TableView row = desk.Db().OpenRowByKey(storage::tbl::StockSelection, {"sh600000", "最高价"});
        // Only StorePeriod is called, never StoreEvaluation, so this run holds five periods but no
        // completed evaluation.
        tasks::EvaluationRunRecord run{"2024-09-20 10:00:00", std::nullopt};
        for (int n = 1; n <= 5; ++n) {
            tasks::FinishedPeriod period;
            period.index = n;
            period.span = Desk::PeriodText(n);
            period.score.days = 20;
            // 8 hits of 20 days, stored as 40.
            period.score.hits = 8;
            period.score.accuracyText = "40";
            tasks::StorePeriod(desk.Db(), row, period, run);
        }
    }
    windows::TfStockSelection window(desk.home.Shell());
    QVERIFY(Shown(window));
    QAbstractItemModel* model = Find<ui::Grid>(window, "dbStockSelection")->model();
    // The grid shows 35 columns. Column 31 holds the unfinished periods, written as a range with
    // an en dash.
    QCOMPARE(model->columnCount(), 35);
    QCOMPARE(model->headerData(31, Qt::Horizontal).toString(), QString("未完成评测的期间"));
    QCOMPARE(Codes(window), (QStringList{"sh600002", "sh600000", "sz000600", "sh600001"}));
    QCOMPARE(model->data(model->index(0, 31)).toString(), QString());
    QCOMPARE(model->data(model->index(1, 31)).toString(), QString("1–5"));

    windows::TfTestReport* report = OpenReport(window);
    QVERIFY(report);
    auto* notice = Find<QLabel>(*report, "lUnfinished");
    // Collects the Period fields that are both styled yellow and carry a tooltip.
    const auto marked = [&] {
        QStringList fields;
        for (int n = 1; n <= 10; ++n) {
            auto* field = Find<QLineEdit>(*report, col::Period(n).c_str());
            if (field->styleSheet().contains("#ffff00") && !field->toolTip().isEmpty())
                fields << field->objectName();
        }
        return fields;
    };
    for (const char* code : {"sh600002", "sh600000", "sz000600"}) {
        QSignalSpy shown(report, &windows::TfTestReport::BaselinesShown);
        // The report opens on sh600002, so only later codes need a click.
        if (std::string_view(code) != "sh600002") Find<QPushButton>(*report, "sNext")->click();
        QVERIFY(shown.wait(10000));
        QCOMPARE(Find<QLineEdit>(*report, "t1")->text(), QString(code));
        if (std::string_view(code) == "sh600000") {
            QVERIFY(notice->isVisible());
            // The notice names the period range and the start time stored in the run record.
            QCOMPARE(notice->text(), QString("期间1–5来自一次未完成的评测（开始于 2024-09-20 10:00:00），"
                                             "评测结果仍是上次完整评测的结果"));
            QCOMPARE(marked(), (QStringList{"Period1", "Period2", "Period3", "Period4", "Period5"}));
            // The grade and the summary are still those of the last complete evaluation.
            QCOMPARE(Find<QLabel>(*report, "t5")->text(), QString("优良股"));
            QCOMPARE(Find<QLineEdit>(*report, "t7")->text(), QString("60%"));
        } else {
            QVERIFY(!notice->isVisible());
            QCOMPARE(marked(), QStringList{});
        }
    }
    QVERIFY(desk.home.prompts.asked.empty());
}

void SelectionWindowsTest::theListComparesTheModelWithTheRuleAndCountsTheStocksAheadByChance() {
    Desk desk;
    desk.AddAll();
    // Complete evaluations of sh600000 (16 of 20 a period; the close rule 10; on 6 days only the model
    // was right: ahead) and sh600001 (10 of 20, as the close rule; 2 days each way: no difference).
    const auto evaluate = [&](const char* code, int hits, forecast::OneSidedDays vsClose) {
        storage::TableView row = desk.Db().OpenRowByKey(storage::tbl::StockSelection, {code, "最高价"});
        tasks::EvaluationRunRecord run{"2024-09-20 10:00:00", std::nullopt};
        for (int n = 1; n <= 10; ++n) {
            tasks::FinishedPeriod period;
            period.index = n;
            period.span = Desk::PeriodText(n);
            period.score.days = 20;
            period.score.hits = hits;
            period.score.accuracyText = std::to_string(hits * 5);
            period.baselines.days = 20;
            period.baselines.closeHits = 10;
            period.baselines.momentumHits = 8;
            period.baselines.modelVsClose = vsClose;
            // The momentum rule hits 8, so the model is alone right on hits - 8 days and the rule
            // on none.
            period.baselines.modelVsMomentum = forecast::OneSidedDays{hits - 8, 0};
            tasks::StorePeriod(desk.Db(), row, period, run);
        }
        tasks::StoreEvaluation(desk.Db(), row, "0123456789abcdef0123", "2024-09-20 10:10:00", run);
    };
    evaluate("sh600000", 16, {6, 0});
    evaluate("sh600001", 10, {2, 2});

    windows::TfStockSelection window(desk.home.Shell());
    QVERIFY(Shown(window));
    QAbstractItemModel* model = Find<ui::Grid>(window, "dbStockSelection")->model();
    QCOMPARE(model->headerData(32, Qt::Horizontal).toString(), QString("规则准确率(%)"));
    QCOMPARE(model->headerData(33, Qt::Horizontal).toString(), QString("领先规则(点)"));
    QCOMPARE(model->headerData(34, Qt::Horizontal).toString(), QString("对比规则"));
    auto* sort = Find<QComboBox>(window, "cSort");
    QCOMPARE(sort->itemText(5), QString("按领先规则"));
    // Item 5 sorts by the lead over the rule.
    sort->setCurrentIndex(5);
    // Highest lead first, the entries without a comparison last (by type and code).
    QCOMPARE(Codes(window), (QStringList{"sh600000", "sh600001", "sh600002", "sz000600"}));
    const auto cell = [&](int row, int column) { return model->data(model->index(row, column)).toString(); };
    // sh600000: rule 10 of 20 = 50 %, lead 80 - 50 = +30. sh600001: 50 - 50 = 0, with 2 one-sided
    // days each way.
    QCOMPARE((QStringList{cell(0, 32), cell(0, 33), cell(0, 34)}),
             (QStringList{"50", "+30", "显著胜过规则"}));
    QCOMPARE((QStringList{cell(1, 32), cell(1, 33), cell(1, 34)}),
             (QStringList{"50", "0", "与规则无显著差异"}));
    // sh600002 was never compared, so its verdict cell is empty.
    QCOMPARE(cell(2, 34), QString());

    // Beside the choice: of the two stocks compared, how many would be ahead by chance alone.
    auto* note = Find<QLabel>(window, "lListNote");
    QVERIFY(note->isVisible());
    // Two stocks are compared, and no verdict filter is set yet.
    QCOMPARE(note->text(), QString::fromStdString(tasks::ChanceNote(2, false)));
    auto* ahead = Find<QComboBox>(window, "cRuleVerdict");
    QCOMPARE(ahead->currentText(), QString("全部"));
    ahead->setCurrentIndex(1);
    QCOMPARE(Codes(window), QStringList{"sh600000"});
    QCOMPARE(Count(window), QString("记录数：[1]"));
    // The filter leaves one row shown, but the note still counts the two stocks compared.
    QCOMPARE(note->text(), QString::fromStdString(tasks::ChanceNote(2, true)));
    QVERIFY(note->text().startsWith("其中约 "));
    // The other boxes narrow the stocks compared too.
    Find<QComboBox>(window, "cStockCode")->setEditText("600000");
    // 600000 occurs only in sh600000, which leaves one compared stock.
    QCOMPARE(note->text(), QString::fromStdString(tasks::ChanceNote(1, true)));
    Find<QComboBox>(window, "cStockCode")->setEditText("");

    // The pool mark still saves through the list, and the report gives the paired test in its colour.
    MoveTo(window, "sh600000");
    // sh600000 is 优良股, so the toggle adds it without a question, and it stays under the verdict
    // filter.
    window.sAddPoolClick();
    QCOMPARE(desk.Mark("sh600000"), std::string("√"));
    QCOMPARE(Codes(window), QStringList{"sh600000"});
    windows::TfTestReport* report = OpenReport(window);
    QVERIFY(report);
    auto* test = Find<QLineEdit>(*report, "tRuleTest");
    // The paired test text fills in after the report opens, hence QTRY.
    QTRY_VERIFY(test->text().contains("显著胜过规则"));
    // Ten periods of 20 days give 200 days: model 16 × 10 = 160, rule 10 × 10 = 100, only model 6
    // × 10 = 60, only rule 0.
    QVERIFY2(test->text().startsWith(
                 "收盘价规则 200 天：模型对 160 天，规则对 100 天；只有模型对 60 天，只有规则对 0 天"),
             qPrintable(test->text()));
    QVERIFY2(test->styleSheet().contains("#00ff00"), qPrintable(test->styleSheet()));
    report->close();
    QTRY_VERIFY(window.Report() == nullptr);
    QVERIFY(desk.home.prompts.asked.empty());
}

void SelectionWindowsTest::theForecastAddWindowSeesThePoolAsItIsWhenOpened() {
    Desk desk;
    desk.AddAll();
    windows::TfStockSelection window(desk.home.Shell());
    QVERIFY(Shown(window));
    storage::TableView forecasts = desk.Db().OpenTable(storage::tbl::StockForecast);
    // Builds a fresh add window over the forecast table each time and reads its grid's row count
    // right after show, before trading days load. It then waits on DatesLoaded, ignoring the
    // result, before the window is destroyed on return.
    const auto poolRows = [&] {
        windows::TfStockForecastADD add(desk.home.Shell(), forecasts, &window);
        QSignalSpy dates(&add, &windows::TfStockForecastADD::DatesLoaded);
        add.show();
        const int rows = Find<ui::Grid>(add, "dgStockInfo")->model()->rowCount();
        dates.wait(10000);
        return rows;
    };
    // Only sz000600 is seeded in the pool.
    QCOMPARE(poolRows(), 1);
    MoveTo(window, "sh600001");
    // sh600001 (一般股) goes in without a question, and a window opened afterwards lists two rows.
    window.sAddPoolClick();
    QCOMPARE(poolRows(), 2);
}

void SelectionWindowsTest::bothWindowsFitA1366x768Screen() {
    Desk desk;
    desk.AddAll();
    windows::TfStockSelection window(desk.home.Shell());
    QVERIFY(Shown(window));
    // The selection window with the hint shown, then the report.
    auto* share = Find<QComboBox>(window, "cAccuracyAbove60");
    // x is not a number, so the hint is shown and measured with the window.
    share->setEditText("x");
    QApplication::processEvents();
    // nullptr marks the second pass: clear the box, which hides the hint, and measure the report
    // instead.
    for (QWidget* shown : std::initializer_list<QWidget*>{&window, nullptr}) {
        if (!shown) {
            share->setEditText("");
            shown = OpenReport(window);
            QVERIFY(shown);
            QApplication::processEvents();
        }
        // An empty string means the widget fits the screen; otherwise the text says how it does
        // not.
        const QString misfit = korvane::testing::ScreenMisfit(*shown);
        QVERIFY2(misfit.isEmpty(), qPrintable(misfit));
        // Every caption and button shows its whole text.
        for (QLabel* label : shown->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty() && label->window() == shown)
                QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
        // The window() check skips widgets owned by another top-level window, such as the report
        // when the selection window is measured.
        for (QPushButton* button : shown->findChildren<QPushButton*>())
            if (button->isVisible() && button->window() == shown)
                QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
    }
}

QTEST_MAIN(SelectionWindowsTest)
#include "SelectionWindowsTest.moc"
