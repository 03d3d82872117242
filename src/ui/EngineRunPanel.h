#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>

#include "tasks/RunProgress.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;

namespace korvane::ui {

class BarChart;
class ElidedLabel;
class LineChart;

// The captions of an engine run's panel; a training's by default.
struct EngineRunCaptions {
    std::array<QString, 5> header{QStringLiteral("股票代码："), QStringLiteral("股票简称："),
                                  QStringLiteral("股票类别："), QStringLiteral("预测类别："),
                                  QStringLiteral("训练日期止：")};
    QString generations = QStringLiteral("训练代数:");
    QString fitness = QStringLiteral("训练最优适应值:");
    QString trendAccuracy = QStringLiteral("训练趋势准确度(%):");
    QString priceAccuracy = QStringLiteral("训练价格精确度:");
    QString useTime = QStringLiteral("训练时间:");
    QString population = QStringLiteral("所有适应值:");
    QString formula = QStringLiteral("最优模型:");
    // An evaluation measures each period's test days: with a caption here the panel shows that
    // accuracy in tForecastAccuracy, and the predictability tip follows it instead of the training's;
    // the price error on those days follows in tForecastError.
    std::optional<QString> testAccuracy;
    QString testError = QStringLiteral("预测价格误差:");

    // An evaluation's: the period under way in the header, and the test days' figures.
    static EngineRunCaptions Evaluation() {
        EngineRunCaptions captions;
        captions.header[4] = QStringLiteral("预测期间：");
        captions.testAccuracy = QStringLiteral("预测趋势准确度(%):");
        return captions;
    }
};

// What a window shows of a running engine (a training, an evaluation's periods): the entry's header
// t1..t5, the real and predicted prices (Chart1), the population's fitness (Chart2), the figures, the
// best formula, the status line and the progress bar. Built once and fed the views a run reports; the
// window keeps its commands (put beside the status line through CommandRow) and its stop logic.
class EngineRunPanel : public QWidget {
    Q_OBJECT
public:
    explicit EngineRunPanel(const EngineRunCaptions& captions = {}, QWidget* parent = nullptr);

    // A run starts: the header's five texts, the line titles of the high or the low price, and the
    // run's first view (figures and charts empty, the loading status, progress 0).
    void Begin(const std::array<QString, 5>& header, bool highPrice,
               std::shared_ptr<const tasks::RunView> view);
    // Shows the latest view of the run. Charts are redrawn only when their data changed. After the
    // window showed a stop, a view still loading shows the stop too: it was reported before the stop
    // reached the run.
    void Show(std::shared_ptr<const tasks::RunView> view);
    // Shows the view on show with `event` applied: the run's end, or the stop the window asked for.
    void ShowWith(const tasks::RunEvent& event);
    const std::shared_ptr<const tasks::RunView>& Shown() const noexcept { return m_view; }

    // The row of the status line, where the window adds its commands.
    QHBoxLayout* CommandRow() const noexcept { return m_commands; }
    // The row of the progress bar, where the window may add what belongs beside it.
    QHBoxLayout* ProgressRow() const noexcept { return m_progressRow; }
    // The first figure, which has the focus while a run goes on.
    QLineEdit* Generations() const noexcept { return tGene; }
    // The field the predictability tip follows.
    QLineEdit* TipField() const noexcept { return m_tipField; }

    // Sets the tip from the tip field's text: none for an empty field, "(可预测)" from 50 on,
    // "(不可预测)" below.
    void UpdateTip();
    static inline const QColor kPredictableColour{0, 255, 0};
    static inline const QColor kUnpredictableColour{255, 255, 0};

private:
    void Draw(const tasks::RunView& view, bool redrawCharts);

    std::shared_ptr<const tasks::RunView> m_view;
    QStringList m_titles;  // of the real and the predicted line
    bool m_stopShown = false;

    std::array<QLineEdit*, 5> m_header{};
    LineChart* Chart1;
    BarChart* Chart2;
    QLineEdit* tGene;
    QLineEdit* tBestFitness;
    QLineEdit* tBestTrendAccuracy;
    QLineEdit* tBestPriceAccuracy;
    QLineEdit* tUseTime;
    QLineEdit* tForecastAccuracy = nullptr;  // with a test accuracy caption only
    QLineEdit* tForecastError = nullptr;     // likewise
    QLineEdit* m_tipField;
    QLabel* lTip;
    QPlainTextEdit* tFormula;
    ElidedLabel* lStatus;
    QProgressBar* ProgressBar1;
    QHBoxLayout* m_commands;
    QHBoxLayout* m_progressRow;
};

}  // namespace korvane::ui
