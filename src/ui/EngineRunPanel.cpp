/*
 * Builds and feeds the panel that shows an engine run. The constructor lays out the header fields,
 * the two charts, the formula box, the figures grid and the status and progress rows, then calls
 * Begin with an empty progress view so m_view is never null. Begin resets the panel for a new run;
 * Show replaces the shown view and redraws the charts only when their data differ. ShowWith
 * applies one event to a copy of the shown view and passes the result to Show. UpdateTip follows
 * whichever field m_tipField names, through its textChanged signal.
 */
#include "ui/EngineRunPanel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include "forecast/ForecastComputation.h"
#include "ui/BarChart.h"
#include "ui/ElidedLabel.h"
#include "ui/FormParts.h"
#include "ui/LineChart.h"

namespace korvane::ui {

namespace {

// A style sheet colour rule: QColor(0, 255, 0) gives "color: rgb(0, 255, 0);".
QString ColourStyle(const QColor& colour) {
    return QStringLiteral("color: rgb(%1, %2, %3);").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

}  // namespace

EngineRunPanel::EngineRunPanel(const EngineRunCaptions& captions, QWidget* parent)
    : QWidget(parent),
      Chart1(new LineChart({}, this)),
      Chart2(new BarChart({}, this)),
      tGene(ReadOnlyField(this, "tGene")),
      tBestFitness(ReadOnlyField(this, "tBestFitness")),
      tBestTrendAccuracy(ReadOnlyField(this, "tBestTrendAccuracy")),
      tBestPriceAccuracy(ReadOnlyField(this, "tBestPriceAccuracy")),
      tUseTime(ReadOnlyField(this, "tUseTime")),
      m_tipField(tBestTrendAccuracy),
      lTip(new QLabel(this)),
      tFormula(new QPlainTextEdit(this)),
      lStatus(new ElidedLabel({}, this)),
      ProgressBar1(new QProgressBar(this)),
      m_commands(new QHBoxLayout),
      m_progressRow(new QHBoxLayout) {
    setObjectName("EngineRunPanel");
    // The names follow the order of m_header, whose five slots the loop fills.
    const char* names[] = {"t1", "t2", "t3", "t4", "t5"};
    auto* top = new QHBoxLayout;
    for (std::size_t i = 0; i < m_header.size(); ++i) {
        m_header[i] = ReadOnlyField(this, names[i]);
        top->addWidget(new QLabel(captions.header[i], this));
        top->addWidget(m_header[i]);
    }

    Chart1->setObjectName("Chart1");
    Chart1->AddLine("Series1", QColor(255, 0, 0));
    Chart1->AddLine("Series2", QColor(0, 255, 0));
    Chart2->setObjectName("Chart2");
    lTip->setObjectName("lTip");
    // Room for the longer tip, so that the figures do not jump when it changes.
    lTip->setMinimumWidth(QFontMetrics(lTip->font()).horizontalAdvance(QStringLiteral("(不可预测)")) + 8);
    tFormula->setObjectName("tFormula");
    tFormula->setReadOnly(true);
    tFormula->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    tFormula->setPlaceholderText(QStringLiteral("最优模型公式"));
    tFormula->setMaximumHeight(QFontMetrics(tFormula->font()).lineSpacing() * 4);
    lStatus->setObjectName("lStatus");
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setTextVisible(false);

    auto* figures = new QGridLayout;
    int row = 0;
    const auto addFigure = [&](const QString& caption, QLineEdit* field) {
        figures->addWidget(new QLabel(caption, this), row, 0);
        // The tip label goes beside whichever field m_tipField names when this runs, so the tip
        // field must be settled before the first call.
        if (field == m_tipField) {
            auto* withTip = new QHBoxLayout;
            withTip->addWidget(field, 1);
            withTip->addWidget(lTip);
            figures->addLayout(withTip, row, 1);
        } else {
            figures->addWidget(field, row, 1);
        }
        ++row;
    };
    // An evaluation moves the tip to the test accuracy here, before any figure is added, so lTip
    // ends up beside tForecastAccuracy rather than the training's trend accuracy.
    if (captions.testAccuracy) {
        tForecastAccuracy = ReadOnlyField(this, "tForecastAccuracy");
        tForecastError = ReadOnlyField(this, "tForecastError");
        m_tipField = tForecastAccuracy;
    }
    addFigure(captions.generations, tGene);
    addFigure(captions.fitness, tBestFitness);
    addFigure(captions.trendAccuracy, tBestTrendAccuracy);
    addFigure(captions.priceAccuracy, tBestPriceAccuracy);
    addFigure(captions.useTime, tUseTime);
    if (tForecastAccuracy) {
        addFigure(*captions.testAccuracy, tForecastAccuracy);
        addFigure(captions.testError, tForecastError);
    }

    auto* population = new QVBoxLayout;
    population->addWidget(new QLabel(captions.population, this));
    population->addWidget(Chart2, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addLayout(population, 3);
    bottom->addLayout(figures, 2);

    m_commands->addWidget(lStatus, 1);
    m_progressRow->addWidget(ProgressBar1, 1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(top);
    column->addWidget(Chart1, 3);
    column->addWidget(new QLabel(captions.formula, this));
    column->addWidget(tFormula);
    column->addLayout(bottom, 2);
    column->addLayout(m_commands);
    column->addLayout(m_progressRow);

    // Connected after m_tipField is settled; Draw's setText fires textChanged, so the tip follows
    // each new figure.
    connect(m_tipField, &QLineEdit::textChanged, this, &EngineRunPanel::UpdateTip);
    // A starting view, so Show and ShowWith, which dereference m_view, work even before a run's
    // Begin.
    Begin({}, true, tasks::RunProgress(0).Share());
}

void EngineRunPanel::Begin(const std::array<QString, 5>& header, bool highPrice,
                           std::shared_ptr<const tasks::RunView> view) {
    for (std::size_t i = 0; i < m_header.size(); ++i) m_header[i]->setText(header[i]);
    m_titles = highPrice ? QStringList{QStringLiteral("真实最高价"), QStringLiteral("预测最高价")}
                         : QStringList{QStringLiteral("真实最低价"), QStringLiteral("预测最低价")};
    // The stop shown belongs to the previous run, so a new run starts without it.
    m_stopShown = false;
    m_view = std::move(view);
    Draw(*m_view, true);
}

void EngineRunPanel::Show(std::shared_ptr<const tasks::RunView> view) {
    // A null view or the very view on show changes nothing.
    if (!view || view == m_view) return;
    // Once a stop is on show, a view reported as still running and not yet aware of the stop gets
    // StopAsked applied to a copy, so the panel does not flip back to running.
    if (m_stopShown && !view->stopAsked && !view->loaded) {
        tasks::RunProgress stopped(*view);
        stopped.Apply(tasks::StopAsked{});
        view = stopped.Share();
    }
    // Compared before m_view is replaced; only changed chart data trigger the costly chart redraw.
    const bool redraw =
        view->real != m_view->real || view->model != m_view->model || view->fitness != m_view->fitness;
    m_view = std::move(view);
    Draw(*m_view, redraw);
}

void EngineRunPanel::ShowWith(const tasks::RunEvent& event) {
    // Recorded before the view changes, so later Show calls keep showing the stop.
    if (std::holds_alternative<tasks::StopAsked>(event)) m_stopShown = true;
    tasks::RunProgress next(*m_view);
    next.Apply(event);
    Show(next.Share());
}

void EngineRunPanel::Draw(const tasks::RunView& view, bool redrawCharts) {
    // An evaluation's header names the period under way.
    if (view.period > 0) m_header[4]->setText(QText(view.periodSpan));
    const tasks::TrainingFigures& figures = view.figures;
    tUseTime->setText(QText(figures.useTime));
    tGene->setText(QText(figures.generations));
    tBestFitness->setText(QText(figures.fitness));
    tBestTrendAccuracy->setText(QText(figures.trendAccuracy));
    tBestPriceAccuracy->setText(QText(figures.priceAccuracy));
    if (tForecastAccuracy) tForecastAccuracy->setText(QText(view.testAccuracy));
    if (tForecastError) tForecastError->setText(QText(view.testError));
    // Replaced only on change, so a selection in the formula survives updates that leave it the
    // same.
    if (tFormula->toPlainText() != QText(view.formula)) tFormula->setPlainText(QText(view.formula));
    // The range is set before the value, so the value is set against the new maximum.
    ProgressBar1->setRange(0, view.progressMaximum);
    ProgressBar1->setValue(view.progress);
    lStatus->setText(QText(view.status));
    if (redrawCharts) {
        Chart1->ShowLines({*view.real, *view.model}, m_titles);
        Chart2->ShowBars(*view.fitness);
    }
}

void EngineRunPanel::UpdateTip() {
    const QString text = m_tipField->text().trimmed();
    if (text.isEmpty()) {
        lTip->clear();
        return;
    }
    // Text that does not parse as a number reads as 0 and is judged like it.
    const double accuracy = text.toDouble();
    lTip->setText(QText(forecast::PredictabilityTip(accuracy)));
    lTip->setStyleSheet(
        ColourStyle(accuracy >= forecast::kPredictableFrom ? kPredictableColour : kUnpredictableColour));
}

}  // namespace korvane::ui
