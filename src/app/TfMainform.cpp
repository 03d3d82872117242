#include "app/TfMainform.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>

#include "app/AppConstants.h"
#include "app/DashboardChart.h"
#include "app/DashboardPanel.h"
#include "app/PendingWindow.h"
#include "app/TfAbout.h"
#include "app/TfAccount.h"
#include "storage/Columns.h"
#include "storage/StorageError.h"
#include "tasks/CloudAccount.h"

namespace korvane::app {

namespace {

const QStringList kStockTypes = {"全部", "上证指数", "上证A股", "上证B股", "深证指数", "深证A股", "深证B股"};
const QStringList kForecastTypes = {"全部", "最高价", "最低价"};

// A toolbar picture: a coloured disc with one character on it.
QIcon ToolIcon(const QString& glyph, const QColor& colour) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(2, 2, 28, 28);
    QFont font = painter.font();
    font.setPixelSize(16);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}

// What a cloud page brought back from its worker.
struct CloudPage {
    std::vector<tasks::ReportRecord> records;
    tasks::CloudAccount account;  // completed: password read, or newly registered
    bool registered = false;
    bool failed = false;
    bool refused = false;  // the service said no (rather than being out of reach)
    QString message;
};

}  // namespace

TfMainform::TfMainform(Shell& shell, QWidget* parent) : QMainWindow(parent), m_shell(shell) {
    setObjectName("TfMainform");
    setWindowTitle(kMainCaption);
    resize(1360, 697);

    for (int i = 0; i < tasks::kPanelsPerPage; ++i)
        m_panels[static_cast<std::size_t>(i)] = new DashboardPanel(QChar('a' + i), i + 1);
    BuildMenus();

    auto* central = new QWidget(this);
    central->setObjectName("central");
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(BuildToolbar());
    column->addWidget(BuildSelectorBar());
    m_grid = new DashboardGrid(m_panels, central);
    column->addWidget(m_grid, 1);
    setCentralWidget(central);

    DashboardChart* charts[] = {m_panels[0]->Chart(), m_panels[1]->Chart(), m_panels[2]->Chart(),
                                m_panels[3]->Chart()};
    connect(charts[0], &DashboardChart::MouseMoved, this, &TfMainform::Chart1MouseMove);
    connect(charts[1], &DashboardChart::MouseMoved, this, &TfMainform::Chart2MouseMove);
    connect(charts[2], &DashboardChart::MouseMoved, this, &TfMainform::Chart3MouseMove);
    connect(charts[3], &DashboardChart::MouseMoved, this, &TfMainform::Chart4MouseMove);
    ClearDashboard();
}

TfMainform::~TfMainform() = default;

void TfMainform::BuildMenus() {
    struct Item {
        const char* name;
        const char* caption;
        void (TfMainform::*handler)();
    };
    auto addMenu = [this](const char* name, const char* caption, std::initializer_list<Item> items) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(caption));
        menu->setObjectName(name);
        for (const Item& item : items) {
            if (item.name == nullptr) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromUtf8(item.caption));
            action->setObjectName(item.name);
            connect(action, &QAction::triggered, this, item.handler);
        }
    };
    addMenu("mTechnical", "技术分析(&T)",
            {{"mTest", "股票评测(&T)", &TfMainform::mTestClick},
             {"mSelection", "智能选股(&S)", &TfMainform::mSelectionClick},
             {"mForecast", "股票预测(&F)", &TfMainform::mForecastClick},
             {nullptr, nullptr, nullptr},
             {"mQuit", "退出(&Q)", &TfMainform::mQuitClick}});
    addMenu("mSystem", "系统设置(&S)",
            {{"mAlgorithm", "参数设置(&P)", &TfMainform::mAlgorithmClick},
             {"mSysLog", "系统日志(&D)", &TfMainform::mSysLogClick},
             {"mAccount", "云账户(&C)...", &TfMainform::mAccountClick}});
    addMenu("mHelpMenu", "帮助(&H)",
            {{"mHelp", "如何使用Korvane(&H)...", &TfMainform::mHelpClick},
             {nullptr, nullptr, nullptr},
             {"mWebSite", "访问Korvane网站(&W)", &TfMainform::mWebSiteClick},
             {"mAbout", "关于(&A)", &TfMainform::mAboutClick}});
}

QWidget* TfMainform::BuildToolbar() {
    auto* panelTop = new QWidget;
    panelTop->setObjectName("panelTop");
    panelTop->setFixedHeight(71);
    auto* row = new QHBoxLayout(panelTop);
    row->setContentsMargins(6, 6, 6, 7);
    row->setSpacing(4);
    auto button = [&](const char* name, const char* caption, const QString& glyph, const QColor& colour,
                      void (TfMainform::*handler)()) {
        auto* b = new QToolButton(panelTop);
        b->setObjectName(name);
        b->setText(QString::fromUtf8(caption));
        b->setIcon(ToolIcon(glyph, colour));
        b->setIconSize(QSize(28, 28));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setFixedSize(80, 58);
        connect(b, &QToolButton::clicked, this, handler);
        row->addWidget(b);
    };
    auto divider = [&](const char* name) {
        auto* line = new QFrame(panelTop);
        line->setObjectName(name);
        line->setFrameShape(QFrame::VLine);
        line->setFixedWidth(2);
        row->addWidget(line);
    };
    button("sTest", "股票评测(&T)", "评", QColor(0, 128, 0), &TfMainform::mTestClick);
    button("sSelection", "智能选股(&S)", "选", QColor(0, 102, 204), &TfMainform::mSelectionClick);
    button("sForecast", "股票预测(&F)", "预", QColor(204, 102, 0), &TfMainform::mForecastClick);
    divider("Divider1");
    button("sSettings", "参数设置(&P)", "参", QColor(102, 102, 153), &TfMainform::mAlgorithmClick);
    button("sSysLog", "系统日志(&D)", "志", QColor(102, 102, 153), &TfMainform::mSysLogClick);
    divider("Divider2");
    button("sHelp", "帮助(&H)", "?", QColor(68, 166, 208), &TfMainform::mHelpClick);
    button("sAbout", "关于(&A)", "i", QColor(68, 166, 208), &TfMainform::mAboutClick);
    row->addStretch(1);
    button("sQuit", "退出(&E)", "退", QColor(170, 0, 0), &TfMainform::mQuitClick);
    return panelTop;
}

QWidget* TfMainform::BuildSelectorBar() {
    auto* bar = new QWidget;
    bar->setObjectName("pTop0");
    bar->setFixedHeight(38);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    auto label = [&](const char* text) {
        auto* l = new QLabel(QString::fromUtf8(text), bar);
        row->addWidget(l);
        return l;
    };
    label("预测准确度最高的前20支股票信息：")->setObjectName("lHeading");
    label("股票类别:");
    m_stockType = new QComboBox(bar);
    m_stockType->setObjectName("cStockType");
    m_stockType->addItems(kStockTypes);
    row->addWidget(m_stockType);
    label("预测类别:");
    m_forecastType = new QComboBox(bar);
    m_forecastType->setObjectName("cForecastType");
    m_forecastType->addItems(kForecastTypes);
    row->addWidget(m_forecastType);
    row->addSpacing(10);
    void (TfMainform::*pageHandlers[])() = {&TfMainform::p1Click, &TfMainform::p2Click, &TfMainform::p3Click,
                                            &TfMainform::p4Click, &TfMainform::p5Click};
    for (int k = 0; k < tasks::kPages; ++k) {
        auto* page = new QPushButton(QStringLiteral("第%1页").arg(k + 1), bar);
        page->setObjectName(QStringLiteral("p%1").arg(k + 1));
        connect(page, &QPushButton::clicked, this, pageHandlers[k]);
        m_pageButtons[static_cast<std::size_t>(k)] = page;
        row->addWidget(page);
    }
    row->addStretch(1);
    label("数据更新来源:");
    m_dataSource = new QWidget(bar);
    m_dataSource->setObjectName("cDataSource");
    auto* sources = new QHBoxLayout(m_dataSource);
    sources->setContentsMargins(0, 0, 0, 0);
    m_dataSourceGroup = new QButtonGroup(m_dataSource);
    const char* sourceNames[] = {"从本地数据库更新", "从云数据库更新"};
    for (int i = 0; i < 2; ++i) {
        auto* radio = new QRadioButton(QString::fromUtf8(sourceNames[i]), m_dataSource);
        radio->setObjectName(QStringLiteral("cDataSource%1").arg(i));
        m_dataSourceGroup->addButton(radio, i);
        sources->addWidget(radio);
    }
    m_dataSourceGroup->button(1)->setChecked(true);
    row->addWidget(m_dataSource);

    connect(m_dataSourceGroup, &QButtonGroup::idClicked, this, &TfMainform::cStockTypeChange);
    connect(m_stockType, &QComboBox::currentIndexChanged, this, &TfMainform::cStockTypeChange);
    connect(m_forecastType, &QComboBox::currentIndexChanged, this, &TfMainform::cStockTypeChange);
    return bar;
}

int TfMainform::DataSourceIndex() const {
    return m_dataSourceGroup->checkedId();
}

void TfMainform::SetDataSourceIndex(int index) {
    m_dataSourceGroup->button(index)->setChecked(true);
}

void TfMainform::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_shownOnce) return;
    m_shownOnce = true;
    // After the window has painted, so that a slow source never delays it.
    QTimer::singleShot(0, this, &TfMainform::FormShow);
}

void TfMainform::closeEvent(QCloseEvent* event) {
    if (!m_shell.Prompts().Question(this, QStringLiteral("您确认要退出Korvane系统吗?"))) {
        event->ignore();
        return;
    }
    m_shell.Shutdown();
    event->accept();
}

void TfMainform::FormShow() {
    // The old rows are let go on a worker too: freeing thousands of them takes a while.
    std::shared_ptr<storage::TableView> old;
    if (m_stockForecast) old = std::make_shared<storage::TableView>(std::move(*m_stockForecast));
    m_stockForecast.reset();
    storage::Database* database = m_shell.Database();
    if (database == nullptr) {
        ShowPageInfo(1);
        return;
    }
    // Reading every row takes longer than the interface may stand still, so a worker reads them (the
    // connection serialises its users); page 1 is filled once they are in, or the page asked for
    // meanwhile.
    struct Loaded {
        std::shared_ptr<storage::TableView> view;
        QString error;
    };
    m_viewLoading = true;
    m_pageAfterLoad = 1;
    auto* watcher = new QFutureWatcher<Loaded>(this);
    connect(watcher, &QFutureWatcher<Loaded>::finished, this, [this, watcher] {
        watcher->deleteLater();
        const Loaded loaded = watcher->result();
        m_viewLoading = false;
        if (loaded.view) m_stockForecast.emplace(std::move(*loaded.view));
        if (!loaded.error.isEmpty()) m_shell.Prompts().Error(this, loaded.error);
        ShowPageInfo(m_pageAfterLoad);
    });
    watcher->setFuture(QtConcurrent::run(&m_shell.Workers(), [database, old = std::move(old)]() mutable {
        old.reset();
        Loaded loaded;
        try {
            loaded.view = std::make_shared<storage::TableView>(
                database->OpenTable(storage::tbl::StockForecast, storage::ViewAccess::ReadOnly));
        } catch (const storage::StorageError& e) {
            loaded.error = QString::fromUtf8(e.what());
        }
        return loaded;
    }));
}

void TfMainform::cStockTypeChange() {
    ShowPageInfo(1);
}

void TfMainform::ShowPageInfo(int page) {
    if (m_viewLoading) {
        m_pageAfterLoad = page;
        return;
    }
    ++m_fillGeneration;
    if (DataSourceIndex() == 0)
        ShowLocalPage(page);
    else
        ShowCloudPage(page);
}

void TfMainform::ClearDashboard() {
    for (DashboardPanel* panel : m_panels) panel->Clear();
    for (QPushButton* button : m_pageButtons) button->setEnabled(false);
}

void TfMainform::EnablePageButtons(std::size_t count) {
    const auto enabled = tasks::PageButtons(count);
    for (int k = 0; k < tasks::kPages; ++k)
        m_pageButtons[static_cast<std::size_t>(k)]->setEnabled(enabled[static_cast<std::size_t>(k)]);
}

void TfMainform::ShowLocalPage(int page) {
    if (!m_stockForecast) {
        const QString why = m_shell.DatabaseError().isEmpty()
                                ? QStringLiteral("无法读取预测数据表 StockForecast")
                                : m_shell.DatabaseError();
        m_shell.Prompts().Error(this, why);
        emit PageShown();
        return;
    }
    storage::TableView& view = *m_stockForecast;
    try {
        view.SetFilter(tasks::LocalDashboardFilter(m_stockType->currentText().toStdString(),
                                                   m_forecastType->currentText().toStdString()));
        view.SetSort(tasks::kDashboardSort);
        ClearDashboard();
        const std::size_t count = view.RecordCount();
        EnablePageButtons(count);
        const auto positions = tasks::PagePositions(page);
        for (std::size_t i = 0; i < positions.size() && positions[i] < count; ++i) {
            view.MoveTo(positions[i]);
            m_panels[i]->Fill(static_cast<int>(positions[i] + 1), tasks::RecordFromRow(view));
        }
    } catch (const std::exception& e) {  // a storage error or a record that cannot be shown
        m_shell.Prompts().Error(this, QString::fromUtf8(e.what()));
    }
    emit PageShown();
}

void TfMainform::ShowCloudPage(int page) {
    const int generation = m_fillGeneration;
    tasks::CloudAccount account = m_shell.Account();
    tasks::SecretStore* secrets = &m_shell.Secrets();
    const marketdata::HttpLimits limits = m_shell.CloudLimits();
    const std::string stockType = m_stockType->currentText().trimmed().toStdString();
    const std::string forecastType = m_forecastType->currentText().trimmed().toStdString();

    auto* watcher = new QFutureWatcher<CloudPage>(this);
    ++m_cloudPending;
    connect(watcher, &QFutureWatcher<CloudPage>::finished, this, [this, watcher, generation, page] {
        watcher->deleteLater();
        --m_cloudPending;
        const CloudPage result = watcher->result();
        try {
            if (result.registered)
                m_shell.SetAccount(result.account);
            else
                m_shell.RememberPassword(result.account.userId, result.account.password);
        } catch (const storage::StorageError& e) {
            m_shell.Prompts().Error(this, QString::fromUtf8(e.what()));
        }
        if (generation != m_fillGeneration) return;  // a later fill took over
        if (result.failed) {
            // The dashboard keeps what it showed.
            m_shell.Prompts().Notice(this, result.message);
            emit PageShown();
            return;
        }
        ClearDashboard();
        EnablePageButtons(result.records.size());
        try {
            const auto positions = tasks::PagePositions(page);
            for (std::size_t i = 0; i < positions.size() && positions[i] < result.records.size(); ++i)
                m_panels[i]->Fill(static_cast<int>(positions[i] + 1),
                                  tasks::RecordFromReport(result.records[positions[i]]));
        } catch (const tasks::DashboardError& e) {
            m_shell.Prompts().Error(this, QString::fromUtf8(e.what()));
        }
        emit PageShown();
    });
    watcher->setFuture(
        QtConcurrent::run(&m_shell.Workers(), [account, secrets, limits, stockType, forecastType]() mutable {
            CloudPage result;
            try {
                result.registered = tasks::CompleteAccount(account, *secrets, limits);
                result.account = account;
                result.records = tasks::FetchReport(account, stockType, forecastType, limits);
            } catch (const tasks::CloudError& e) {
                result.account = account;
                result.failed = true;
                result.refused = e.GetKind() == tasks::CloudError::Kind::Refused;
                result.message =
                    result.refused
                        ? QString::fromUtf8(e.what()) + QStringLiteral("（可在“系统设置 → 云账户”中登录）")
                        : QString::fromUtf8(tasks::kCloudUnreachableMessage.data(),
                                            static_cast<qsizetype>(tasks::kCloudUnreachableMessage.size()));
            }
            return result;
        }));
}

void TfMainform::ChartMouseMove(int panel, QPoint position) {
    DashboardPanel* p = m_panels.at(static_cast<std::size_t>(panel));
    p->Chart()->ShowReadout(position, p->Box(4)->text());
}

void TfMainform::Chart1MouseMove(QPoint position) {
    ChartMouseMove(0, position);
}
void TfMainform::Chart2MouseMove(QPoint position) {
    ChartMouseMove(1, position);
}
void TfMainform::Chart3MouseMove(QPoint position) {
    ChartMouseMove(2, position);
}
void TfMainform::Chart4MouseMove(QPoint position) {
    ChartMouseMove(3, position);
}

void TfMainform::OpenPending(const QString& className, const QString& caption) {
    PendingWindow window(className, caption, this);
    window.exec();
}

void TfMainform::mTestClick() {
    OpenPending("TfStockTest", "股票评测");
}
void TfMainform::mSelectionClick() {
    OpenPending("TfStockSelection", "智能选股");
}
void TfMainform::mForecastClick() {
    OpenPending("TfStockForecast", "股票预测");
    // The forecast list may have changed the table: the dashboard rereads it.
    FormShow();
}
void TfMainform::mQuitClick() {
    close();
}
void TfMainform::mAlgorithmClick() {
    OpenPending("TfAlgorithmSet", "基因演化算法参数设置");
}
void TfMainform::mSysLogClick() {
    OpenPending("TfSysLog", "系统日志");
}
void TfMainform::mAccountClick() {
    TfAccount window(m_shell, this);
    window.exec();
}
void TfMainform::mHelpClick() {
    m_shell.OpenAddress(m_shell.HelpAddress());
}
void TfMainform::mWebSiteClick() {
    m_shell.OpenAddress(m_shell.WebSiteAddress());
}
void TfMainform::mAboutClick() {
    TfAbout window(this);
    window.exec();
}

DashboardGrid::DashboardGrid(const std::array<DashboardPanel*, 4>& panels, QWidget* parent)
    : QWidget(parent), m_top(new QWidget(this)), m_bottom(new QWidget(this)) {
    setObjectName("pDashboard");
    m_top->setObjectName("pTOP");
    m_bottom->setObjectName("pClient");
    const char* names[] = {"pLeft1", "pRight1", "pLeft2", "pRight2"};
    for (int i = 0; i < 4; ++i) {
        auto* cell = new QWidget(i < 2 ? m_top : m_bottom);
        cell->setObjectName(names[i]);
        auto* fill = new QVBoxLayout(cell);
        fill->setContentsMargins(1, 1, 1, 1);
        fill->addWidget(panels[static_cast<std::size_t>(i)]);
        m_cells[static_cast<std::size_t>(i)] = cell;
    }
}

int DashboardGrid::HalfToEven(int total) {
    const int half = total / 2;
    if (total % 2 == 0) return half;
    return half % 2 == 0 ? half : half + 1;
}

void DashboardGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    const int top = HalfToEven(h);
    m_top->setGeometry(0, 0, w, top);
    m_bottom->setGeometry(0, top, w, h - top);
    const int left = HalfToEven(w);
    for (int row = 0; row < 2; ++row) {
        const int rowHeight = row == 0 ? top : h - top;
        m_cells[static_cast<std::size_t>(2 * row)]->setGeometry(0, 0, left, rowHeight);
        m_cells[static_cast<std::size_t>(2 * row + 1)]->setGeometry(left, 0, w - left, rowHeight);
    }
}

}  // namespace korvane::app
