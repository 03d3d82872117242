#include "windows/forecast/TfForecast.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

#include "common/Number.h"
#include "common/Text.h"
#include "storage/Columns.h"
#include "storage/FilterText.h"
#include "storage/Vocabulary.h"
#include "tasks/CloudAccount.h"
#include "tasks/Dashboard.h"
#include "tasks/PendingUploads.h"
#include "ui/ElidedLabel.h"
#include "ui/FormParts.h"
#include "ui/LineChart.h"

namespace korvane::windows {

using ui::AddLabelled;
using ui::Button;
using ui::OpenDatabase;
using ui::QText;
using ui::ReadOnlyField;
using ui::Std;

namespace col = storage::col;

namespace {

const QColor kWhite(255, 255, 255);
const QColor kLime(0, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kYellow(255, 255, 0);
// The verdicts of lines that judge a day the model was trained on: muted, still legible on black.
const QColor kInSample(150, 150, 150);

// The colour of the model's record after the training end, by its verdict against the close rule: green
// only when it is significantly ahead, so that a tie never looks like a win; neutral without a day.
QColor VerdictColour(forecast::RuleVerdict verdict) {
    switch (verdict) {
        case forecast::RuleVerdict::Ahead:
            return kLime;
        case forecast::RuleVerdict::NoDifference:
            return kYellow;
        case forecast::RuleVerdict::Behind:
            return kRed;
        case forecast::RuleVerdict::NoDays:
            break;
    }
    return kWhite;
}

// n, b, c and p of the paired test on the days after the training end.
QString RuleTestText(const forecast::RuleComparison& rule) {
    if (rule.days == 0) return QStringLiteral("配对检验 n = 0，p = %1").arg(QText(forecast::kNoFigure));
    return QStringLiteral("配对检验 n = %1：仅模型正确 b = %2，仅规则正确 c = %3，p = %4")
        .arg(rule.days)
        .arg(rule.modelOnly)
        .arg(rule.ruleOnly)
        .arg(QText(rule.PValueString()));
}

constexpr char kLoading[] = "正在装载数据...";

// The fields of this window are black with coloured text.
void Paint(QWidget* field, const QColor& colour, bool bold = false) {
    field->setStyleSheet(QStringLiteral("background-color: black; color: %1;%2")
                             .arg(colour.name(), bold ? QStringLiteral(" font-weight: bold;") : QString()));
}

QLineEdit* DarkField(QWidget* parent, const QString& name, const QColor& colour, bool bold = false) {
    QLineEdit* field = ReadOnlyField(parent, name.toUtf8().constData());
    Paint(field, colour, bold);
    return field;
}

QLabel* Caption(QWidget* parent, const QString& text, const QString& name = {}) {
    auto* label = new QLabel(text, parent);
    if (!name.isEmpty()) label->setObjectName(name);
    return label;
}

// The colour of the headline trend: by the trend word it starts with.
QColor TrendColour(std::string_view trend) {
    if (trend.starts_with(forecast::kTrendUp)) return kLime;
    if (trend.starts_with(forecast::kTrendDown)) return kRed;
    return kYellow;
}

std::vector<tasks::ChartPoint> RealPoints(const forecast::ForecastFigures& f) {
    std::vector<tasks::ChartPoint> points;
    for (std::size_t r = 0; r < forecast::kKnownRows; ++r)
        points.push_back({static_cast<double>(r), f.reals[r], f.labels[r]});
    return points;
}

// The model's outputs; the next trading day only while the forecast is open.
std::vector<tasks::ChartPoint> ForecastPoints(const forecast::ForecastFigures& f) {
    std::vector<tasks::ChartPoint> points;
    for (std::size_t r = 0; r < forecast::kKnownRows; ++r)
        points.push_back({static_cast<double>(r), f.outputs[r], f.labels[r]});
    if (!f.ended)
        points.push_back({static_cast<double>(forecast::kKnownRows), f.outputs[forecast::kKnownRows],
                          std::string(forecast::kNextTradingDay)});
    return points;
}

}  // namespace

TfForecast::TfForecast(ui::Shell& shell, storage::TableView& row, QWidget* parent)
    : ui::TaskDialog(shell, parent),
      m_row(row),
      t1(ReadOnlyField(this, "t1")),
      t2(ReadOnlyField(this, "t2")),
      t3(ReadOnlyField(this, "t3")),
      t4(ReadOnlyField(this, "t4")),
      t5(ReadOnlyField(this, "t5")),
      Chart1(new ui::LineChart({}, this)),
      pRight(new QFrame(this)),
      tForecastDate(DarkField(pRight, "tForecastDate", kLime, true)),
      lForecastTrend(Caption(pRight, QStringLiteral("下一交易日最高价趋势预测:"), "lForecastTrend")),
      tForecastTrend(DarkField(pRight, "tForecastTrend", kLime, true)),
      tForecastStrategy(DarkField(pRight, "tForecastStrategy", kLime, true)),
      tForecastAccuracy(DarkField(this, "tForecastAccuracy", kLime, true)),
      lTip(Caption(this, {}, "lTip")),
      tAfterEndAccuracy(DarkField(this, "tAfterEndAccuracy", kWhite, true)),
      lBaseline(Caption(this, {}, "lBaseline")),
      tBaselineAccuracy(DarkField(this, "tBaselineAccuracy", kLime, true)),
      tBaselineAfterEnd(DarkField(this, "tBaselineAfterEnd", kLime, true)),
      lRuleTest(Caption(this, {}, "lRuleTest")),
      lBaselineVerdict(Caption(this, {}, "lBaselineVerdict")),
      tTaskStatus(DarkField(this, "tTaskStatus", kLime, true)),
      lStatus(new ui::ElidedLabel(QString::fromUtf8(kLoading), this)),
      sExit(Button(this, "sExit", "关闭(&C)")) {
    setObjectName("TfForecast");
    setWindowTitle(QStringLiteral("股票预测"));
    Chart1->setObjectName("Chart1");
    Chart1->AddLine("Series1", kRed);
    Chart1->AddLine("Series2", kLime);
    Chart1->SetReadoutWording([this](int line, const tasks::ChartPoint& point) {
        return QText(tasks::ReadoutText(point, line == 0, Std(t4->text())));
    });

    auto* top = new QHBoxLayout;
    AddLabelled(top, "股票代码：", t1);
    AddLabelled(top, "股票简称：", t2);
    AddLabelled(top, "股票类别：", t3);
    AddLabelled(top, "预测类别：", t4);
    AddLabelled(top, "训练日期止：", t5);

    pRight->setObjectName("pRight");
    auto* right = new QVBoxLayout(pRight);
    right->addWidget(Caption(pRight, QStringLiteral("下一交易日预测结果：")));
    right->addWidget(Caption(pRight, QStringLiteral("当前股票日期:")));
    right->addWidget(tForecastDate);
    right->addWidget(lForecastTrend);
    right->addWidget(tForecastTrend);
    right->addWidget(Caption(pRight, QStringLiteral("下一交易日策略建议:")));
    right->addWidget(tForecastStrategy);
    right->addStretch(1);
    QFont bold = font();
    bold.setBold(true);
    pRight->setMinimumWidth(
        QFontMetrics(bold).horizontalAdvance(QStringLiteral("卖出, 卖出价：12345.67(及以上)")) + 48);
    pRight->hide();

    auto* middle = new QHBoxLayout;
    middle->addWidget(Chart1, 1);
    middle->addWidget(pRight);

    // The 21 lines of daily trends, in a scrolling panel so that every caption keeps its full width.
    auto* linesPanel = new QWidget;
    auto* grid = new QGridLayout(linesPanel);
    grid->setVerticalSpacing(2);
    // No margin above the first line or below the last: scrolled by whole lines, no sliver of a line
    // shows at the edges.
    grid->setContentsMargins(grid->contentsMargins().left(), 0, grid->contentsMargins().right(), 0);
    for (int k = 1; k <= kLines; ++k) {
        const QString n = QString::number(k);
        const bool last = k == kLines;
        TrendLineFields& f = m_lines[static_cast<std::size_t>(k - 1)];
        f.dateCaption = Caption(linesPanel, QStringLiteral("股票日期:"),
                                last ? QStringLiteral("lStockDate21") : QString());
        f.tStockDate = DarkField(linesPanel, "tStockDate" + n, last ? kLime : kWhite);
        f.l = Caption(linesPanel, {}, "l" + n);
        f.tTrendForecast = DarkField(linesPanel, "tTrendForecast" + n, kLime);
        f.strategyCaption = Caption(linesPanel, QStringLiteral("下一交易日策略建议:"),
                                    last ? QStringLiteral("lStrategy21") : QString());
        f.tStrategy = DarkField(linesPanel, "tStrategy" + n, kLime);
        f.r = Caption(linesPanel, {}, "r" + n);
        f.tTrendReal = DarkField(linesPanel, "tTrendReal" + n, kWhite);
        f.resultCaption = Caption(linesPanel, QStringLiteral("预测结果评价:"),
                                  last ? QStringLiteral("lResult21") : QString());
        f.tResult = DarkField(linesPanel, "tResult" + n, kWhite);
        QWidget* cells[] = {f.dateCaption, f.tStockDate, f.l,          f.tTrendForecast, f.strategyCaption,
                            f.tStrategy,   f.r,          f.tTrendReal, f.resultCaption,  f.tResult};
        for (int c = 0; c < 10; ++c) grid->addWidget(cells[c], k - 1, c);
        const QFontMetrics metrics(f.tStrategy->font());
        const auto fit = [&metrics](QLineEdit* field, const char* widest) {
            field->setFixedWidth(metrics.horizontalAdvance(QString::fromUtf8(widest)) + 20);
        };
        fit(f.tStockDate, "2024-12-31");
        fit(f.tStrategy, "卖出, 卖出价：12345.67(及以上)");
        for (QLineEdit* field : {f.tTrendForecast, f.tTrendReal, f.tResult}) fit(field, "上涨上涨");
    }
    grid->setColumnStretch(10, 1);
    auto* scroll = m_linesArea = new QScrollArea(this);
    scroll->setObjectName("pBottom");
    scroll->setWidget(linesPanel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The panel shows the window's dark colour, on which the captions are drawn.
    linesPanel->setObjectName("pLines");
    scroll->setStyleSheet(
        QStringLiteral("#pBottom, #pBottom > QWidget, #pLines { background-color: transparent; }"));

    // Two lines, so that the window fits a 1366 pixels wide screen: the model's figures and the task's
    // status, then the baseline's and the close command.
    auto* bottomBar = new QHBoxLayout;
    bottomBar->addWidget(Caption(this, QStringLiteral("预测结果总评价:")));
    bottomBar->addWidget(Caption(this, QStringLiteral("预测趋势准确度:")));
    bottomBar->addWidget(tForecastAccuracy);
    bottomBar->addWidget(lTip);
    bottomBar->addWidget(Caption(this, QStringLiteral("训练期后:")));
    bottomBar->addWidget(tAfterEndAccuracy);
    bottomBar->addWidget(Caption(this, QStringLiteral("预测任务状态:")));
    bottomBar->addWidget(tTaskStatus);
    bottomBar->addStretch(1);
    auto* baselineBar = new QHBoxLayout;
    baselineBar->addWidget(lBaseline);
    baselineBar->addWidget(tBaselineAccuracy);
    baselineBar->addWidget(Caption(this, QStringLiteral("训练期后:")));
    baselineBar->addWidget(tBaselineAfterEnd);
    baselineBar->addWidget(lRuleTest);
    baselineBar->addWidget(lBaselineVerdict);
    baselineBar->addStretch(1);
    baselineBar->addWidget(sExit);
    const QFontMetrics metrics(font());
    tForecastAccuracy->setFixedWidth(metrics.horizontalAdvance(QStringLiteral("100.00%")) + 16);
    tBaselineAccuracy->setFixedWidth(tForecastAccuracy->width());
    for (QLineEdit* field : {tAfterEndAccuracy, tBaselineAfterEnd}) {
        field->setFixedWidth(QFontMetrics(bold).horizontalAdvance(QStringLiteral("尚无训练后的交易日")) + 16);
        field->setToolTip(QStringLiteral("只计训练日期止之后的交易日（灰色评价的行是训练期内的交易日）"));
    }
    tTaskStatus->setFixedWidth(metrics.horizontalAdvance(QStringLiteral("未结束")) + 24);
    lTip->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("(不可预测)")) + 8);
    // Wide enough for the longest text each can show, so that no figure is cut off.
    lRuleTest->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral(
                                   "配对检验 n = 20：仅模型正确 b = 20，仅规则正确 c = 20，p = 1.91e-6")) +
                               8);
    lBaselineVerdict->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("尚无训练后的交易日")) + 8);
    const QString test = QStringLiteral(
        "只计训练日期止之后的 n 个交易日：b 是只有模型正确的天数，c 是只有收盘价规则正确的天数；"
        "精确双侧符号检验的 p 小于 0.05 才算显著。天数很少时（b + c 不到 6）任何结果都不显著。");
    lRuleTest->setToolTip(test);
    lBaselineVerdict->setToolTip(test);

    auto* column = new QVBoxLayout(this);
    column->addLayout(top);
    column->addLayout(middle, 2);
    column->addWidget(scroll);
    column->addLayout(bottomBar);
    column->addLayout(baselineBar);
    column->addWidget(lStatus);
    lStatus->setObjectName("lStatus");
    resize(1240, 700);

    ConnectGuarded(sExit, &QPushButton::clicked, &TfForecast::reject);
    connect(Chart1, &ui::LineChart::MouseMoved, this,
            [this](QPoint position) { Guarded([&] { Chart1MouseMove(position); }); });
}

void TfForecast::FirstPainted() {
    Timer1Timer();
}

void TfForecast::Timer1Timer() {
    const storage::TableView& row = m_row;
    QLineEdit* fields[] = {t1, t2, t3, t4, t5};
    const std::string_view columns[] = {col::StockCode, col::StockName, col::StockType, col::ForecastType,
                                        col::TrainEndDate};
    for (int i = 0; i < 5; ++i) fields[i]->setText(QText(row.GetText(columns[i])));
    m_trainEndDate = std::string(TrimBlanks(row.GetText(col::TrainEndDate)));
    const bool high = TrimBlanks(row.GetText(col::ForecastType)) == storage::vocab::HighPrice;
    const QString price = high ? QStringLiteral("最高价") : QStringLiteral("最低价");
    for (TrendLineFields& f : m_lines) {
        f.l->setText(QStringLiteral("下一交易日%1趋势预测:").arg(price));
        f.r->setText(QStringLiteral("下一交易日真实%1趋势:").arg(price));
    }
    lBaseline->setText(QStringLiteral("基准(明日%1=昨日收盘价):").arg(price));

    tasks::ForecastRequest request = tasks::ForecastRequestFromRow(row);
    request.code = std::string(TrimBlanks(request.code));
    request.trainEndDate = m_trainEndDate;
    lStatus->setText(QString::fromUtf8(kLoading));
    auto source = std::make_shared<tasks::KlineSource>(GetShell().Kline());
    // A batch gives up on an entry whose history cannot be had and goes on with the next.
    const tasks::RetryPolicy retry = GetShell().DownloadRetry(BatchMode());
    Runner().Start(ui::Task<tasks::ForecastOutcome, tasks::LoadFailed>{
        .work =
            [request, source, retry](const ui::TaskContext<tasks::LoadFailed>& context) {
                return tasks::RunForecast(
                    request, *source, [&](const tasks::LoadFailed& failed) { context.Report(failed); },
                    context.StopToken(), retry);
            },
        .progress =
            [this](const tasks::LoadFailed& failed) {
                // The reason names what went wrong (no connection, no answer in time, a refusal...).
                lStatus->setText(QStringLiteral("K线数据下载失败（第%1次）：%2，稍后自动重试...")
                                     .arg(failed.attempt)
                                     .arg(QText(failed.reason)));
            },
        .done = [this](tasks::ForecastOutcome outcome) { Finished(std::move(outcome)); },
        .failed =
            [this](const QString& error) {
                SetWorkOutcome(Outcome::Failed);
                EndSequence(QStringLiteral("预测失败。"));
                Prompts().Error(this, error);
                if (BatchMode()) accept();  // the batch goes on with the next entry
            },
    });
}

void TfForecast::Finished(tasks::ForecastOutcome outcome) {
    if (std::holds_alternative<tasks::Stopped>(outcome)) {
        SetWorkOutcome(Outcome::Stopped);
        return;  // the window is closing
    }
    if (!std::holds_alternative<tasks::ForecastDone>(outcome)) SetWorkOutcome(Outcome::Failed);
    if (const auto* unavailable = std::get_if<forecast::RowsUnavailable>(&outcome)) {
        // Nothing is computed or stored.
        EndSequence(QStringLiteral("无法预测。"));
        Prompts().Notice(this, QText(unavailable->message));
        if (BatchMode()) accept();
        return;
    }
    if (const auto* failed = std::get_if<tasks::LoadFailed>(&outcome)) {
        EndSequence(QStringLiteral("无法装载数据（%1）").arg(QText(failed->reason)));
        if (BatchMode()) accept();
        return;
    }
    const forecast::ForecastFigures& figures = std::get<tasks::ForecastDone>(outcome).figures;
    ShowFigures(figures);
    StoreAndLog(figures);
}

void TfForecast::ShowFigures(const forecast::ForecastFigures& f) {
    const tasks::SeriesWording wording = tasks::WordingFor(Std(t4->text()));
    Chart1->ShowLines({RealPoints(f), ForecastPoints(f)},
                      {QText(wording.realTitle), QText(wording.forecastTitle)});

    for (std::size_t k = 1; k <= f.lines.size(); ++k) {
        const forecast::TrendLine& line = f.lines[k - 1];
        TrendLineFields& fields = m_lines[k - 1];
        fields.tStockDate->setText(QText(line.date));
        fields.tTrendForecast->setText(QText(line.predicted));
        fields.tStrategy->setText(QText(line.strategy));
        fields.tTrendReal->setText(QText(line.real));
        fields.tResult->setText(QText(line.verdict));
        // The training end date in red; the current day (line 21 while open, 20 once ended) in lime.
        const bool current = static_cast<int>(k) == f.headlineLine;
        Paint(fields.tStockDate, line.date == m_trainEndDate ? kRed : current ? kLime : kWhite);
        // A verdict on a day of the training period proves little: muted, with a tip that says why.
        Paint(fields.tResult, line.inSample ? kInSample : kWhite);
        fields.tResult->setToolTip(line.inSample ? QStringLiteral("训练期内的交易日，不计入训练期后的准确度")
                                                 : QString());
    }

    tForecastAccuracy->setText(QText(f.accuracyText) + "%");
    lTip->setText(QText(forecast::PredictabilityTip(f.accuracy)));
    lTip->setStyleSheet(f.accuracy >= forecast::kPredictableFrom
                            ? QStringLiteral("color: rgb(0, 255, 0);")
                            : QStringLiteral("color: rgb(255, 255, 0);"));
    tBaselineAccuracy->setText(QText(FormatUpToDecimals(f.baselineAccuracy, 2)) + "%");
    tAfterEndAccuracy->setText(QText(forecast::AfterEndText(f.daysAfterEnd, f.agreeingAfterEnd)));
    tBaselineAfterEnd->setText(QText(forecast::AfterEndText(f.daysAfterEnd, f.baselineAgreeingAfterEnd)));
    // Model and rule are compared on the days after the training end only: the first of the 20 lines of
    // an open forecast judge days the model was trained on.
    const forecast::RuleComparison rule = forecast::AfterEndComparison(f);
    const QColor verdictColour = VerdictColour(rule.verdict);
    Paint(tAfterEndAccuracy, verdictColour, true);
    lRuleTest->setText(RuleTestText(rule));
    lBaselineVerdict->setText(QText(rule.VerdictString()));
    lBaselineVerdict->setStyleSheet(QStringLiteral("color: %1;").arg(verdictColour.name()));

    tTaskStatus->setText(QText(f.status));
    Paint(tTaskStatus, f.ended ? kRed : kLime, true);
    ShowLine21(!f.ended);
    pRight->setVisible(!f.ended);
    const TrendLineFields& headline = m_lines[static_cast<std::size_t>(f.headlineLine - 1)];
    // The current day is the line a user looks for first.
    QTimer::singleShot(0, this, [this, field = headline.tStockDate] { ShowWholeLinesUpTo(field); });
    tForecastDate->setText(QText(f.forecastDate));
    lForecastTrend->setText(headline.l->text());
    tForecastStrategy->setText(QText(f.forecastStrategy));
    tForecastTrend->setText(QText(f.forecastTrend));
    Paint(tForecastTrend, TrendColour(f.forecastTrend), true);
}

void TfForecast::ShowLine21(bool visible) {
    const TrendLineFields& f = m_lines.back();
    for (QWidget* w : std::initializer_list<QWidget*>{f.dateCaption, f.tStockDate, f.l, f.tTrendForecast,
                                                      f.strategyCaption, f.tStrategy, f.r, f.tTrendReal,
                                                      f.resultCaption, f.tResult})
        w->setVisible(visible);
}

void TfForecast::StoreAndLog(const forecast::ForecastFigures& figures) {
    const std::int64_t rowId = m_row.RowId();
    tasks::StoreForecast(m_row, figures);
    SetWorkOutcome(Outcome::Done);
    emit RowStored();
    // The stored row may have left the list's view (its status no longer passes the filter), so the log
    // and the upload read it back by its rowid.
    const storage::Database& database = OpenDatabase(GetShell());
    storage::TableView row =
        database.OpenRow(storage::tbl::StockForecast, rowId, storage::ViewAccess::ReadOnly);
    if (row.Eof()) throw std::runtime_error("保存后找不到该预测记录");
    const std::string korvaneId = GetShell().Account().korvaneId;
    const std::string time = tasks::LogTimeText();
    // The log rows of this entry only: a batch reads no whole table.
    storage::ReadOptions entryLog;
    entryLog.filter =
        storage::JoinClauses({storage::EqualsClause(col::StockCode, row.GetText(col::StockCode)),
                              storage::EqualsClause(col::ForecastType, row.GetText(col::ForecastType)),
                              storage::EqualsClause(col::TrainEndDate, row.GetText(col::TrainEndDate))});
    storage::TableView log = database.OpenTable(storage::tbl::SysLogForecast, entryLog);
    const bool isNew = tasks::LogNewOutcome(database, log, row, korvaneId, time,
                                            tasks::ForecastUploadQuery(row, korvaneId, time));
    // Uploads that failed before go first, then this one.
    std::vector<tasks::PendingUpload> pending = tasks::ReadPendingUploads(database);
    if (pending.empty()) {
        // The same outcome was logged and reported before.
        EndSequence(QStringLiteral("预测完成（结果与已记录的相同，无需上传）。"));
        if (BatchMode()) accept();
        return;
    }
    Upload(std::move(pending), isNew);
}

void TfForecast::Upload(std::vector<tasks::PendingUpload> pending, bool isNew) {
    lStatus->setText(isNew ? QStringLiteral("预测完成，正在上传预测结果...")
                           : QStringLiteral("预测完成（结果与已记录的相同），正在补传未上传的预测结果..."));
    ui::Shell* shell = &GetShell();
    Runner().Start(ui::Task<tasks::SentUploads>{
        .work =
            [shell, pending = std::move(pending)](const ui::TaskContext<ui::NoProgress>& context) {
                return tasks::SendPendingUploads(shell->Accounts(), pending,
                                                 shell->CloudLimits(context.StopToken()));
            },
        .done =
            [this, isNew](tasks::SentUploads sent) {
                // The row and its log row are stored whatever became of the upload; what was not
                // acknowledged stays recorded for the next upload.
                tasks::ForgetPendingUploads(OpenDatabase(GetShell()), sent.acknowledged);
                if (sent.stopped) {
                    // The window is closing: nothing to tell, the upload waits for the next time.
                    EndSequence(QStringLiteral("预测完成，上传已取消。"));
                    return;
                }
                if (sent.error) {
                    EndSequence(QStringLiteral("预测完成，上传失败。"));
                    Prompts().Notice(
                        this, QText(tasks::CloudErrorMessage(*sent.error, tasks::CloudContext::Upload)));
                } else if (isNew) {
                    EndSequence(QStringLiteral("预测完成，已上传。"));
                } else {
                    EndSequence(
                        QStringLiteral("预测完成（结果与已记录的相同），已补传 %1 条未上传的预测结果。")
                            .arg(sent.acknowledged.size()));
                }
                if (BatchMode()) accept();
            },
        .failed =
            [this](const QString& error) {
                EndSequence(QStringLiteral("预测完成，上传失败。"));
                Prompts().Error(this, error);
                if (BatchMode()) accept();
            },
    });
}

void TfForecast::EndSequence(const QString& status) {
    lStatus->setText(status);
    emit SequenceEnded();
}

void TfForecast::Chart1MouseMove(QPoint position) {
    Chart1->ShowReadout(position);
}

void TfForecast::ShowWholeLinesUpTo(QWidget* field) {
    // The panel is kVisibleLines lines high, measured as laid out, and scrolls a line at a time, so
    // that no line is cut through its captions.
    const int top = m_lines[0].tStockDate->y();
    const int pitch = m_lines[1].tStockDate->y() - top;
    if (pitch <= 0) return;
    const int spacing = pitch - m_lines[0].tStockDate->height();
    m_linesArea->setFixedHeight(kVisibleLines * pitch - spacing + top);
    QScrollBar* bar = m_linesArea->verticalScrollBar();
    bar->setSingleStep(pitch);
    // Once the new height is laid out: the current day at the bottom, a whole line at the top.
    QTimer::singleShot(0, this, [this, field, pitch] {
        m_linesArea->ensureWidgetVisible(field, 0, 0);
        QScrollBar* scrolled = m_linesArea->verticalScrollBar();
        scrolled->setValue((scrolled->value() + pitch - 1) / pitch * pitch);
    });
}

}  // namespace korvane::windows
