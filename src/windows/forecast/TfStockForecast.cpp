#include "windows/forecast/TfStockForecast.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "storage/Columns.h"
#include "storage/Vocabulary.h"
#include "tasks/ForecastList.h"
#include "ui/ElidedLabel.h"
#include "ui/Grid.h"
#include "windows/forecast/FormParts.h"
#include "windows/forecast/TfForecast.h"
#include "windows/forecast/TfStockForecastADD.h"
#include "windows/forecast/TfTrain.h"

namespace korvane::windows {

namespace col = storage::col;

namespace {

struct FilterDef {
    const char* name;
    const char* caption;
    std::string_view column;
    std::vector<std::string_view> choices;
};

const std::array<FilterDef, 10>& Filters() {
    static const std::array<FilterDef, 10> filters = {{
        {"cStockType", "股票类别:", col::StockType, {}},
        {"cStockCode", "股票代码:", col::StockCode, {}},
        {"cStockName", "股票简称:", col::StockName, {}},
        {"cForecastType", "预测类别:", col::ForecastType, {"最高价", "最低价"}},
        {"cTrainEndDate", "训练日期止:", col::TrainEndDate, {}},
        {"cTrainStatus", "训练状态:", col::TrainStatus, {"未训练", "已训练"}},
        {"cForecastStatus", "预测任务状态:", col::ForecastStatus, {"未结束", "已结束"}},
        {"cForecastAccuracy", "预测趋势准确度(%):", col::ForecastAccuracy, {}},
        {"cForecastDate", "当前股票日期:", col::ForecastDate, {}},
        {"cForecastTrend", "下一交易日趋势预测:", col::ForecastTrend, {"上涨", "下跌", "持平"}},
    }};
    return filters;
}

}  // namespace

TfStockForecast::TfStockForecast(ui::Shell& shell, QWidget* parent)
    : ui::TaskDialog(shell, parent),
      cSort(new QComboBox(this)),
      lRecNum(new QLabel(this)),
      lBatch(new ui::ElidedLabel({}, this)),
      dbStockForecast(new ui::Grid(this)),
      sAdd(Button(this, "sAdd", "增加股票(&A)")),
      sTrain(Button(this, "sTrain", "模型训练(&T)")),
      sDelete(Button(this, "sDelete", "删除股票(&D)")),
      sQuery(Button(this, "sQuery", "查询(&Q)")),
      sExport(Button(this, "sExport", "导出(&E)")),
      sExit(Button(this, "sExit", "关闭(&C)")),
      sPatchTrain(Button(this, "sPatchTrain", "模型批量训练(&P)")),
      sForecast(Button(this, "sForecast", "股票预测(&F)")),
      sPatchForecast(Button(this, "sPatchForecast", "股票批量预测(&G)")) {
    setObjectName("TfStockForecast");
    setWindowTitle(QStringLiteral("股票预测"));
    lRecNum->setObjectName("lRecNum");
    lBatch->setObjectName("lBatch");
    cSort->setObjectName("cSort");
    dbStockForecast->setObjectName("dbStockForecast");
    for (const tasks::ListOrder& order : tasks::kForecastListOrders) cSort->addItem(QText(order.caption));

    auto* filterGrid = new QGridLayout;
    for (std::size_t i = 0; i < m_filters.size(); ++i) {
        const FilterDef& def = Filters()[i];
        QComboBox* box = m_filters[i] = FilterCombo(this, def.name);
        if (i == 0)
            for (std::string_view type : storage::vocab::kStockTypes) box->addItem(QText(type));
        for (std::string_view choice : def.choices) box->addItem(QText(choice));
        const int row = static_cast<int>(i / 5), column = static_cast<int>(i % 5) * 2;
        filterGrid->addWidget(new QLabel(QString::fromUtf8(def.caption), this), row, column, Qt::AlignRight);
        filterGrid->addWidget(box, row, column + 1);
    }
    FillSecurityChoices(shell, *m_filters[1], *m_filters[2]);
    for (QComboBox* box : m_filters) box->setCurrentIndex(-1);
    filterGrid->addWidget(new QLabel(QStringLiteral("排序方式:"), this), 2, 0, Qt::AlignRight);
    filterGrid->addWidget(cSort, 2, 1, 1, 3);
    filterGrid->addWidget(lRecNum, 2, 4, 1, 2);

    auto* commands = new QHBoxLayout;
    for (QPushButton* b : {sAdd, sDelete, sQuery, sTrain, sPatchTrain, sForecast, sPatchForecast, sExport})
        commands->addWidget(b);
    commands->addWidget(lBatch, 1);
    commands->addWidget(sExit);

    auto* column = new QVBoxLayout(this);
    column->addLayout(filterGrid);
    column->addWidget(dbStockForecast, 1);
    column->addLayout(commands);
    resize(1180, 640);

    for (QComboBox* box : m_filters)
        ConnectGuarded(box, &QComboBox::currentTextChanged, &TfStockForecast::ApplyQuery);
    ConnectGuarded(cSort, &QComboBox::currentIndexChanged, &TfStockForecast::ApplyQuery);
    ConnectGuarded(sQuery, &QPushButton::clicked, &TfStockForecast::sQueryClick);
    ConnectGuarded(sAdd, &QPushButton::clicked, &TfStockForecast::sAddClick);
    ConnectGuarded(sDelete, &QPushButton::clicked, &TfStockForecast::sDeleteClick);
    ConnectGuarded(sTrain, &QPushButton::clicked, &TfStockForecast::sTrainClick);
    ConnectGuarded(sPatchTrain, &QPushButton::clicked, &TfStockForecast::sPatchTrainClick);
    ConnectGuarded(sForecast, &QPushButton::clicked, &TfStockForecast::sForecastClick);
    ConnectGuarded(dbStockForecast, &QAbstractItemView::doubleClicked, &TfStockForecast::sForecastClick);
    ConnectGuarded(sPatchForecast, &QPushButton::clicked, &TfStockForecast::sPatchForecastClick);
    ConnectGuarded(sExport, &QPushButton::clicked, &TfStockForecast::sExportClick);
    ConnectGuarded(sExit, &QPushButton::clicked, &TfStockForecast::reject);

    m_stockForecast.emplace(OpenDatabase(shell).OpenTable(storage::tbl::StockForecast));
    m_model.emplace(*m_stockForecast, tasks::ForecastListColumns());
    dbStockForecast->SetGridModel(&*m_model);
}

TfStockForecast::~TfStockForecast() {
    dbStockForecast->SetGridModel(nullptr);
}

void TfStockForecast::FormShow() {
    ApplyQuery();
}

void TfStockForecast::UpdateCount() {
    lRecNum->setText(QText(tasks::RecordCountText(m_stockForecast->RecordCount())));
}

void TfStockForecast::sQueryClick() {
    if (m_taskWindowOpen) return;
    // Rows that another program (korvane-cli) added or forecast since the list was read show up too.
    m_stockForecast->Refresh();
    ApplyQuery();
}

void TfStockForecast::ApplyQuery() {
    if (m_taskWindowOpen) return;
    std::vector<std::pair<std::string_view, std::string>> texts;
    for (std::size_t i = 0; i < m_filters.size(); ++i)
        texts.emplace_back(Filters()[i].column, Std(m_filters[i]->currentText()));
    m_stockForecast->SetFilter(tasks::ContainsFilter(texts));
    const int order = std::max(0, cSort->currentIndex());
    m_stockForecast->SetSort(tasks::kForecastListOrders.at(static_cast<std::size_t>(order)).sort);
    m_stockForecast->First();
    UpdateCount();
}

void TfStockForecast::sAddClick() {
    TfStockForecastADD add(GetShell(), *m_stockForecast, this);
    connect(&add, &TfStockForecastADD::EntriesAdded, this, &TfStockForecast::UpdateCount);
    add.exec();
    ApplyQuery();  // the new rows take their places in the order
}

void TfStockForecast::sDeleteClick() {
    if (m_stockForecast->RecordCount() == 0) return;
    if (!Prompts().Question(this, QStringLiteral("您确认要删除该股票预测记录吗?"))) return;
    m_stockForecast->Delete();
    UpdateCount();
}

void TfStockForecast::OpenTaskWindow(QDialog* window, std::function<void()> after) {
    m_taskWindowOpen = true;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowModality(Qt::ApplicationModal);
    if (!m_batch.what.isEmpty()) {
        ++m_batch.started;
        ShowBatchPosition();
    }
    // The next step starts from the event loop, after the window has gone.
    connect(window, &QDialog::finished, this, [this, window, after = std::move(after)] {
        if (auto* task = qobject_cast<ui::TaskDialog*>(window)) CountTaskWindow(task->WorkOutcome());
        QMetaObject::invokeMethod(
            this, [this, after] { Guarded([&] { after(); }); }, Qt::QueuedConnection);
    });
    window->show();
}

void TfStockForecast::BeginBatch(const QString& what, std::size_t total) {
    m_batch = {what, total};
}

void TfStockForecast::CountTaskWindow(ui::TaskDialog::Outcome outcome) {
    if (m_batch.what.isEmpty()) return;
    if (outcome == ui::TaskDialog::Outcome::Done)
        ++m_batch.done;
    else if (outcome == ui::TaskDialog::Outcome::Failed)
        ++m_batch.failed;
}

void TfStockForecast::ShowBatchPosition() {
    lBatch->setText(
        QStringLiteral("%1：第 %2 / %3 条").arg(m_batch.what).arg(m_batch.started).arg(m_batch.total));
}

void TfStockForecast::EndRun() {
    if (!m_batch.what.isEmpty()) {
        const std::size_t notReached =
            m_batch.total - std::min(m_batch.total, m_batch.started + m_batch.skipped);
        QString summary = QStringLiteral("%1结束：完成 %2 条，失败 %3 条，跳过 %4 条")
                              .arg(m_batch.what)
                              .arg(m_batch.done)
                              .arg(m_batch.failed)
                              .arg(m_batch.skipped);
        if (const std::size_t stopped =
                m_batch.started - std::min(m_batch.started, m_batch.done + m_batch.failed))
            summary += QStringLiteral("，终止 %1 条").arg(stopped);
        if (notReached > 0) summary += QStringLiteral("，未处理 %1 条").arg(notReached);
        lBatch->setText(summary + QStringLiteral("。"));
        m_batch = {};
    }
    m_taskWindowOpen = false;
    UpdateCount();
    emit RunEnded();
}

void TfStockForecast::StartTraining(std::function<void()> after) {
    OpenTaskWindow(new TfTrain(GetShell(), *this, this), std::move(after));
}

void TfStockForecast::sTrainClick() {
    if (m_taskWindowOpen || m_stockForecast->RecordCount() == 0) return;
    if (m_stockForecast->GetText(col::TrainStatus) == storage::vocab::Trained &&
        !Prompts().Question(this, QStringLiteral("该股票模型已经训练过,您确认要重新训练吗?")))
        return;
    TrainRunning = true;
    TrainAutoClose = false;
    StartTraining([this] { EndRun(); });
}

void TfStockForecast::sPatchTrainClick() {
    if (m_taskWindowOpen || m_stockForecast->RecordCount() == 0) return;
    if (!Prompts().Question(this, QStringLiteral("您确认要批量训练所有股票代码吗?"))) return;
    m_stockForecast->First();
    TrainRunning = true;
    TrainAutoClose = true;
    BeginBatch(QStringLiteral("批量训练"), m_stockForecast->RecordCount());
    TrainNext();
}

bool TfStockForecast::MoveToNext(std::size_t position, const tasks::EntryKey& key) {
    storage::TableView& view = *m_stockForecast;
    const std::size_t count = view.RecordCount();
    bool same = false;
    if (position < count) {
        view.MoveTo(position);
        same = tasks::KeyOf(view) == key;
    }
    const auto next = tasks::NextBatchPosition(position, same, count);
    if (!next) return false;
    view.MoveTo(*next);
    return true;
}

void TfStockForecast::TrainNext() {
    storage::TableView& view = *m_stockForecast;
    UpdateCount();
    if (!TrainRunning || view.Eof() || view.RecordCount() == 0) {
        EndRun();
        return;
    }
    const std::size_t position = view.Position();
    const tasks::EntryKey key = tasks::KeyOf(view);
    StartTraining([this, position, key] {
        if (!MoveToNext(position, key)) {
            EndRun();
            return;
        }
        TrainNext();
    });
}

void TfStockForecast::StartForecast(std::function<void()> after) {
    OpenTaskWindow(new TfForecast(GetShell(), *this, this), std::move(after));
}

void TfStockForecast::sForecastClick() {
    if (m_taskWindowOpen || m_stockForecast->RecordCount() == 0) return;
    if (m_stockForecast->GetText(col::TrainStatus) != storage::vocab::Trained) {
        Prompts().Notice(this, QStringLiteral("该股票模型没有训练,无法进行预测!请您先进行模型训练!"));
        sTrain->setFocus();
        return;
    }
    ForecastBatch = false;
    m_taskWindowOpen = true;
    StartForecast([this] { EndRun(); });
}

void TfStockForecast::sPatchForecastClick() {
    if (m_taskWindowOpen || m_stockForecast->RecordCount() == 0) return;
    if (!Prompts().Question(this, QStringLiteral("您确认要批量预测所有股票代码吗?"))) return;
    m_stockForecast->First();
    ForecastBatch = true;
    m_taskWindowOpen = true;
    BeginBatch(QStringLiteral("批量预测"), m_stockForecast->RecordCount());
    ForecastNext();
}

void TfStockForecast::ForecastNext() {
    storage::TableView& view = *m_stockForecast;
    UpdateCount();
    // Untrained entries are passed over without a word.
    while (ForecastBatch && !view.Eof() && view.RecordCount() > 0 &&
           view.GetText(col::TrainStatus) != storage::vocab::Trained) {
        ++m_batch.skipped;
        view.Next();
    }
    if (!ForecastBatch || view.Eof() || view.RecordCount() == 0) {
        EndRun();
        return;
    }
    const std::size_t position = view.Position();
    const tasks::EntryKey key = tasks::KeyOf(view);
    StartForecast([this, position, key] {
        if (!MoveToNext(position, key)) {
            EndRun();
            return;
        }
        ForecastNext();
    });
}

void TfStockForecast::sExportClick() {
    Prompts().Notice(this, QStringLiteral("导出到电子表格的功能尚未完成，将在后续版本中提供。"));
}

storage::TableView& TfStockForecast::ForecastLog() {
    if (!m_forecastLog)
        m_forecastLog.emplace(OpenDatabase(GetShell()).OpenTable(storage::tbl::SysLogForecast));
    return *m_forecastLog;
}

}  // namespace korvane::windows
