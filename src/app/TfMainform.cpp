/*
 * Builds the main window from the menus, a toolbar, a selector bar and a stacked dashboard that
 * shows either four panels or an explanatory label. Three task runners keep slow work off the
 * interface thread: m_tableReader reads StockForecast, m_cloudFill fetches a cloud page, and
 * m_uploads resends pending uploads. The first show calls FormShow and SendPendingUploads. After
 * that, every change of selector, source or page goes through ShowPageInfo. That method either
 * shows a local page from the table, waiting through m_pageAfterRead while the table is still
 * being read, or starts a cloud fetch. Each fill ends by emitting PageShown.
 */
#include "app/TfMainform.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/DashboardChart.h"
#include "app/DashboardGrid.h"
#include "app/DashboardPanel.h"
#include "app/TfAbout.h"
#include "app/TfAccount.h"
#include "app/TfAlgorithmSet.h"
#include "app/TfSysLog.h"
#include "common/CloudPaths.h"
#include "storage/Columns.h"
#include "storage/Vocabulary.h"
#include "tasks/CloudAccount.h"
#include "tasks/PendingUploads.h"
#include "ui/AppConstants.h"
#include "ui/Guarded.h"
#include "windows/evaluation/TfStockTest.h"
#include "windows/forecast/TfForecastRecord.h"
#include "windows/forecast/TfStockForecast.h"
#include "windows/selection/TfStockSelection.h"

namespace korvane::app {

namespace {

// A toolbar picture: a coloured disc with one character on it.
QIcon ToolIcon(const QString& glyph, const QColor& colour) {
    // A 32 x 32 transparent square holding a disc inset by 2 pixels (28 across), with the glyph
    // centred over the whole square.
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

// The selector's choices: "全部" and then the stored vocabulary.
template <class Words>
QStringList Choices(const Words& words) {
    // kAllValues comes first, so index 0 of each combo box means no filter; ShowRecords relies on
    // this.
    QStringList choices{QString::fromUtf8(kAllValues.data(), static_cast<qsizetype>(kAllValues.size()))};
    for (std::string_view word : words)
        choices << QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()));
    return choices;
}

// A chart still readable when the window is at its smallest.
constexpr int kMinimumChartHeight = 130;

// What a cloud page brought back from its worker: the records, or why there are none.
struct CloudPage {
    std::vector<tasks::ReportRecord> records;
    // Set only when a CloudError was caught; in that case records is left empty.
    std::optional<QString> message;
};

}  // namespace

TfMainform::TfMainform(ui::Shell& shell, QWidget* parent)
    : QMainWindow(parent),
      m_shell(shell),
      m_tableReader(shell.Workers(), shell.Prompts(), this),
      m_cloudFill(shell.Workers(), shell.Prompts(), this),
      m_uploads(shell.Workers(), shell.Prompts(), this) {
    setObjectName("TfMainform");
    setWindowTitle(ui::kMainCaption);
    resize(1360, 697);

    // Panel i gets the character 'a' + i and the number i + 1, so panel 0 is 'a'/1 and panel 3 is
    // 'd'/4.
    for (int i = 0; i < tasks::kPanelsPerPage; ++i) {
        m_panels[static_cast<std::size_t>(i)] = new DashboardPanel(QChar('a' + i), i + 1);
        m_panels[static_cast<std::size_t>(i)]->Chart()->setMinimumHeight(kMinimumChartHeight);
    }
    BuildMenus();

    auto* central = new QWidget(this);
    central->setObjectName("central");
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(BuildToolbar());
    column->addWidget(BuildSelectorBar());
    m_dashboard = new QStackedWidget(central);
    m_dashboard->setObjectName("pDashboardStack");
    m_grid = new DashboardGrid(m_panels, m_dashboard);
    lEmpty = new QLabel(m_dashboard);
    lEmpty->setObjectName("lEmpty");
    lEmpty->setAlignment(Qt::AlignCenter);
    lEmpty->setWordWrap(true);
    lEmpty->setTextFormat(Qt::PlainText);
    // The grid is stack index 0 and lEmpty is index 1; ShowRecords switches between them.
    m_dashboard->addWidget(m_grid);
    m_dashboard->addWidget(lEmpty);
    column->addWidget(m_dashboard, 1);
    setCentralWidget(central);
    // Every caption, box and chart whole: the toolbar and selector bar over the 2 x 2 panels.
    setMinimumSize(central->minimumSizeHint().expandedTo(QSize(0, 0)) +
                   QSize(0, menuBar()->sizeHint().height()));

    // Each chart's mouse move goes to its own slot, which passes the panel index on to
    // ChartMouseMove.
    DashboardChart* charts[] = {m_panels[0]->Chart(), m_panels[1]->Chart(), m_panels[2]->Chart(),
                                m_panels[3]->Chart()};
    connect(charts[0], &DashboardChart::MouseMoved, this, &TfMainform::Chart1MouseMove);
    connect(charts[1], &DashboardChart::MouseMoved, this, &TfMainform::Chart2MouseMove);
    connect(charts[2], &DashboardChart::MouseMoved, this, &TfMainform::Chart3MouseMove);
    connect(charts[3], &DashboardChart::MouseMoved, this, &TfMainform::Chart4MouseMove);
    // Clears the panels and sets the page buttons for zero records. That also selects lEmpty, so
    // the next line puts the empty grid back until the first fill arrives.
    ShowRecords(1, {}, 0);
    m_dashboard->setCurrentWidget(m_grid);
}

TfMainform::~TfMainform() = default;

template <class Handler>
void TfMainform::Guarded(Handler&& handler) {
    ui::Guarded(this, m_shell.Prompts(), std::forward<Handler>(handler));
}

void TfMainform::BuildMenus() {
    struct Item {
        const char* name;
        const char* caption;
        void (TfMainform::*handler)();
    };
    // An item with a null name becomes a separator. Every other item becomes an action whose
    // trigger runs its handler through ConnectGuarded.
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
            ui::ConnectGuarded(action, &QAction::triggered, this, m_shell.Prompts(), item.handler);
        }
    };
    addMenu("mTechnical", "技术分析(&T)",
            {{"mTest", "股票评测(&T)", &TfMainform::mTestClick},
             {"mSelection", "智能选股(&S)", &TfMainform::mSelectionClick},
             {"mForecast", "股票预测(&F)", &TfMainform::mForecastClick},
             {"mRecord", "预测战绩(&R)", &TfMainform::mRecordClick},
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
    // Each tool button calls the same handler as its menu entry, so the toolbar and the menus
    // behave alike.
    auto button = [&](const char* name, const char* caption, const QString& glyph, const QColor& colour,
                      void (TfMainform::*handler)()) {
        auto* b = new QToolButton(panelTop);
        b->setObjectName(name);
        b->setText(QString::fromUtf8(caption));
        b->setIcon(ToolIcon(glyph, colour));
        b->setIconSize(QSize(28, 28));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setFixedSize(80, 58);
        ui::ConnectGuarded(b, &QToolButton::clicked, this, m_shell.Prompts(), handler);
        row->addWidget(b);
        return b;
    };
    auto divider = [&](const char* name) {
        auto* line = new QFrame(panelTop);
        line->setObjectName(name);
        line->setFrameShape(QFrame::VLine);
        line->setFixedWidth(2);
        row->addWidget(line);
    };
    // Alt+T, Alt+S and Alt+H open the menus; the buttons that carry the same letters show them but do
    // not claim them (Qt would drop a shortcut that two widgets claim).
    button("sTest", "股票评测(&T)", "评", QColor(0, 128, 0), &TfMainform::mTestClick)->setShortcut({});
    button("sSelection", "智能选股(&S)", "选", QColor(0, 102, 204), &TfMainform::mSelectionClick)
        ->setShortcut({});
    button("sForecast", "股票预测(&F)", "预", QColor(204, 102, 0), &TfMainform::mForecastClick);
    divider("Divider1");
    button("sSettings", "参数设置(&P)", "参", QColor(102, 102, 153), &TfMainform::mAlgorithmClick);
    button("sSysLog", "系统日志(&D)", "志", QColor(102, 102, 153), &TfMainform::mSysLogClick);
    divider("Divider2");
    button("sHelp", "帮助(&H)", "?", QColor(68, 166, 208), &TfMainform::mHelpClick)->setShortcut({});
    button("sAbout", "关于(&A)", "i", QColor(68, 166, 208), &TfMainform::mAboutClick);
    row->addStretch(1);
    // Placed after the stretch, so Quit sits at the right end of the toolbar.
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
    cStockType = new QComboBox(bar);
    cStockType->setObjectName("cStockType");
    cStockType->addItems(Choices(storage::vocab::kStockTypes));
    row->addWidget(cStockType);
    label("预测类别:");
    cForecastType = new QComboBox(bar);
    cForecastType->setObjectName("cForecastType");
    cForecastType->addItems(Choices(storage::vocab::kPriceTypes));
    row->addWidget(cForecastType);
    row->addSpacing(10);
    // Entry k handles button p{k+1}, so the order here must match the page numbers.
    void (TfMainform::*pageHandlers[])() = {&TfMainform::p1Click, &TfMainform::p2Click, &TfMainform::p3Click,
                                            &TfMainform::p4Click, &TfMainform::p5Click};
    // A QButtonGroup is exclusive by default, so checking one page button unchecks the page shown
    // before.
    auto* pages = new QButtonGroup(bar);
    for (int k = 0; k < tasks::kPages; ++k) {
        auto* page = new QPushButton(QStringLiteral("第%1页").arg(k + 1), bar);
        page->setObjectName(QStringLiteral("p%1").arg(k + 1));
        page->setCheckable(true);  // the page shown stays marked
        pages->addButton(page);
        ui::ConnectGuarded(page, &QPushButton::clicked, this, m_shell.Prompts(), pageHandlers[k]);
        m_pageButtons[static_cast<std::size_t>(k)] = page;
        row->addWidget(page);
    }
    row->addSpacing(10);
    lStatus = new QLabel(bar);
    lStatus->setObjectName("lStatus");
    row->addWidget(lStatus);
    row->addStretch(1);
    label("数据更新来源:");
    cDataSource = new QWidget(bar);
    cDataSource->setObjectName("cDataSource");
    auto* sources = new QHBoxLayout(cDataSource);
    sources->setContentsMargins(0, 0, 0, 0);
    m_dataSourceGroup = new QButtonGroup(cDataSource);
    const char* sourceNames[] = {"从本地数据库更新", "从云数据库更新"};
    // Button ids 0 and 1 are the values DataSourceIndex returns: 0 for the local database, 1 for
    // the cloud.
    for (int i = 0; i < 2; ++i) {
        auto* radio = new QRadioButton(QString::fromUtf8(sourceNames[i]), cDataSource);
        radio->setObjectName(QStringLiteral("cDataSource%1").arg(i));
        m_dataSourceGroup->addButton(radio, i);
        sources->addWidget(radio);
    }
    // The cloud is the starting source.
    m_dataSourceGroup->button(1)->setChecked(true);
    row->addWidget(cDataSource);

    // A source click and a change in either combo box all go to cStockTypeChange, which restarts
    // at page 1.
    ui::ConnectGuarded(m_dataSourceGroup, &QButtonGroup::idClicked, this, m_shell.Prompts(),
                       &TfMainform::cStockTypeChange);
    ui::ConnectGuarded(cStockType, &QComboBox::currentIndexChanged, this, m_shell.Prompts(),
                       &TfMainform::cStockTypeChange);
    ui::ConnectGuarded(cForecastType, &QComboBox::currentIndexChanged, this, m_shell.Prompts(),
                       &TfMainform::cStockTypeChange);
    return bar;
}

int TfMainform::DataSourceIndex() const {
    // Returns -1 only when no button is checked; the selector bar checks button 1 when it is
    // built.
    return m_dataSourceGroup->checkedId();
}

// The index must be 0 or 1, the only ids the group holds.
void TfMainform::SetDataSourceIndex(int index) {
    m_dataSourceGroup->button(index)->setChecked(true);
}

void TfMainform::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first show loads; a later show, such as after a restore, does not read the table
    // again.
    if (m_shownOnce) return;
    m_shownOnce = true;
    // After the window has painted, so that a slow source never delays it.
    QTimer::singleShot(0, this, [this] {
        Guarded([this] { FormShow(); });
        Guarded([this] { SendPendingUploads(); });
    });
}

void TfMainform::closeEvent(QCloseEvent* event) {
    // If the user declines, the event is ignored and the window stays open.
    if (!m_shell.Prompts().Question(this, QStringLiteral("您确认要退出Korvane系统吗?"))) {
        event->ignore();
        return;
    }
    // Once the user agrees, the shell is shut down and each runner is asked to stop before the
    // close is accepted.
    m_shell.Shutdown();
    m_tableReader.RequestStop();
    m_cloudFill.RequestStop();
    m_uploads.RequestStop();
    event->accept();
}

void TfMainform::FormShow() {
    // The old rows are let go on the worker too: freeing thousands of them takes a while.
    std::shared_ptr<storage::TableView> old;
    // The old view is moved into a shared pointer held by the worker lambda, so its rows are freed
    // when the work calls old.reset(). m_stockForecast is emptied so that no local page reads a
    // table that is being replaced.
    if (m_stockForecast) old = std::make_shared<storage::TableView>(std::move(*m_stockForecast));
    m_stockForecast.reset();
    m_readError.clear();
    const storage::Database* database = m_shell.Database();
    // With no database, the shell's error is kept in m_readError, and ShowLocalPage reports it
    // when the local source is chosen.
    if (database == nullptr) {
        m_readError = m_shell.DatabaseError();
        ShowPageInfo(1);
        return;
    }
    // Reading every row takes longer than the interface may stand still, so a worker reads them over a
    // read-only connection of its own. A local page waits for them; the cloud does not need them.
    using View = std::shared_ptr<storage::TableView>;
    m_tableReader.Start(ui::Task<View>{
        .work =
            [database, old](const ui::TaskContext<ui::NoProgress>&) mutable {
                old.reset();
                return std::make_shared<storage::TableView>(database->OpenReader().OpenTable(
                    storage::tbl::StockForecast, storage::ViewAccess::ReadOnly));
            },
        .done =
            [this](View view) {
                // The finished view becomes m_stockForecast on the interface thread, never in the
                // worker.
                m_stockForecast.emplace(std::move(*view));
                // std::exchange clears the waiting page before showing it, so it is shown only
                // once. If the cloud was chosen meanwhile, ShowPageInfo has already cleared it and
                // nothing is shown here.
                if (const auto page = std::exchange(m_pageAfterRead, std::nullopt)) ShowPageInfo(*page);
            },
        .failed =
            [this](const QString& error) {
                m_readError = error;
                if (const auto page = std::exchange(m_pageAfterRead, std::nullopt)) ShowPageInfo(*page);
            },
    });
    // For the local source with the reader still busy, this records page 1 to be shown after the
    // read; for the cloud it starts the fetch at once.
    ShowPageInfo(1);
}

void TfMainform::SendPendingUploads() {
    const storage::Database* database = m_shell.Database();
    if (database == nullptr) return;  // FormShow reports why
    std::vector<tasks::PendingUpload> pending = tasks::ReadPendingUploads(*database);
    if (pending.empty()) return;
    // The worker captures only the shell and the pending list, never this window.
    ui::Shell* shell = &m_shell;
    m_uploads.Start(ui::Task<tasks::SentUploads>{
        .work =
            [shell, pending = std::move(pending)](const ui::TaskContext<ui::NoProgress>& context) {
                return tasks::SendPendingUploads(shell->Accounts(), pending,
                                                 shell->CloudLimits(context.StopToken()));
            },
        .done =
            [this](const tasks::SentUploads& sent) {
                // The database is checked again when the work ends. Only the acknowledged uploads
                // are forgotten; the rest stay pending.
                if (const storage::Database* open = m_shell.Database())
                    tasks::ForgetPendingUploads(*open, sent.acknowledged);
            },
        .failed = [](const QString&) {},  // the next forecast tries again
    });
}

void TfMainform::cStockTypeChange() {
    ShowPageInfo(1);
}

void TfMainform::ShowPageInfo(int page) {
    // The page number and its checked button change at once, before any data arrives.
    m_page = page;
    m_pageButtons.at(static_cast<std::size_t>(page - 1))->setChecked(true);
    if (DataSourceIndex() == 0) {
        m_cloudFill.Discard();  // a cloud page still on its way no longer applies
        if (m_tableReader.Busy()) {
            // The read's done or failed handler shows this page later.
            m_pageAfterRead = page;
            SetWaiting(true);
            return;
        }
        SetWaiting(false);
        ShowLocalPage(page);
    } else {
        // Choosing the cloud cancels a local page that was waiting on the read.
        m_pageAfterRead.reset();
        ShowCloudPage(page);
    }
}

void TfMainform::SetWaiting(bool waiting) {
    if (waiting) {
        m_dashboard->setCursor(Qt::BusyCursor);
        lStatus->setText(DataSourceIndex() == 0 ? QStringLiteral("正在读取本地预测数据...")
                                                : QStringLiteral("正在从云数据库读取预测..."));
    } else {
        m_dashboard->unsetCursor();
        lStatus->clear();
    }
}

void TfMainform::ShowRecords(int page, const std::vector<tasks::DashboardRecord>& records,
                             std::size_t count) {
    // Every panel is cleared first, so panels past the last record stay empty.
    for (DashboardPanel* panel : m_panels) panel->Clear();
    // The page buttons are enabled or disabled by the full record count, not by this page's
    // records.
    const auto enabled = tasks::PageButtons(count);
    for (std::size_t k = 0; k < m_pageButtons.size(); ++k) m_pageButtons[k]->setEnabled(enabled[k]);
    if (count == 0) {
        // Index 0 is the "all" choice, so the filter message appears only when a real category is
        // selected.
        const bool everything = cStockType->currentIndex() == 0 && cForecastType->currentIndex() == 0;
        QString text;
        if (!everything)
            text = QStringLiteral("没有符合所选股票类别和预测类别的预测。");
        else if (DataSourceIndex() == 0)
            text = QStringLiteral(
                "本地数据库中还没有预测。\n\n在“技术分析 → 股票预测”中为股票训练模型并进行预测，"
                "预测结果会显示在这里。");
        else
            text = QStringLiteral(
                "云数据库中还没有预测。\n\n在“技术分析 → 股票预测”中完成的预测会上传到云服务并显示在"
                "这里；也可以选择“从本地数据库更新”。");
        lEmpty->setText(text);
        m_dashboard->setCurrentWidget(lEmpty);
        return;
    }
    m_dashboard->setCurrentWidget(m_grid);
    // Panel i shows records[i], numbered by its position plus one; for example, a record at
    // position 4 is shown as number 5.
    const auto positions = tasks::PagePositions(page);
    for (std::size_t i = 0; i < records.size(); ++i)
        m_panels[i]->Fill(static_cast<int>(positions[i] + 1), records[i]);
}

void TfMainform::ShowLocalPage(int page) {
    // With no table, the read error is shown, or a default message if none was recorded. PageShown
    // is still emitted so that a waiter sees the fill end.
    if (!m_stockForecast) {
        m_shell.Prompts().Error(
            this, m_readError.isEmpty() ? QStringLiteral("无法读取预测数据表 StockForecast") : m_readError);
        emit PageShown();
        return;
    }
    Guarded([&] {
        storage::TableView& view = *m_stockForecast;
        // The filter and sort are set on every call, because the combo boxes may have changed
        // since the last page.
        view.SetFilter(tasks::LocalDashboardFilter(cStockType->currentText().toStdString(),
                                                   cForecastType->currentText().toStdString()));
        view.SetSort(tasks::kDashboardSort);
        const std::size_t count = view.RecordCount();
        std::vector<tasks::DashboardRecord> records;
        for (std::size_t position : tasks::PagePositions(page)) {
            // Positions past the count stop the loop, so a partial last page fills fewer panels.
            if (position >= count) break;
            view.MoveTo(position);
            records.push_back(tasks::RecordFromRow(view));
        }
        ShowRecords(page, records, count);
    });
    emit PageShown();
}

void TfMainform::ShowCloudPage(int page) {
    ui::Shell* shell = &m_shell;
    // The combo texts are trimmed and copied here, because the worker runs off the interface
    // thread and must not read widgets.
    const std::string stockType = cStockType->currentText().trimmed().toStdString();
    const std::string forecastType = cForecastType->currentText().trimmed().toStdString();
    SetWaiting(true);
    m_cloudFill.Start(ui::Task<CloudPage>{
        .work =
            [shell, stockType, forecastType](const ui::TaskContext<ui::NoProgress>& context) {
                // The limits come from the task's stop token, which ties the request to this task.
                const marketdata::HttpLimits limits = shell->CloudLimits(context.StopToken());
                CloudPage result;
                try {
                    const tasks::CloudAccount account = shell->Accounts().Ready(limits);
                    result.records = tasks::FetchReport(account, stockType, forecastType, limits);
                } catch (const tasks::CloudError& e) {
                    result.message =
                        QString::fromStdString(tasks::CloudErrorMessage(e, tasks::CloudContext::Dashboard));
                }
                return result;
            },
        .done =
            [this, page](CloudPage result) {
                SetWaiting(false);
                if (result.message) {
                    // The dashboard keeps what it showed.
                    m_shell.Prompts().Notice(this, *result.message);
                } else {
                    Guarded([&] {
                        std::vector<tasks::DashboardRecord> records;
                        // result.records holds every matching record: the page takes its positions
                        // from it, while the page buttons use the full size.
                        for (std::size_t position : tasks::PagePositions(page))
                            if (position < result.records.size())
                                records.push_back(tasks::RecordFromReport(result.records[position]));
                        ShowRecords(page, records, result.records.size());
                    });
                }
                emit PageShown();
            },
        .failed =
            [this](const QString& error) {
                SetWaiting(false);
                m_shell.Prompts().Error(this, error);
                emit PageShown();
            },
    });
}

void TfMainform::ChartMouseMove(int panel, QPoint position) {
    // at() throws for an index outside the panels; the readout shows the text of the panel's
    // Box(4).
    DashboardPanel* p = m_panels.at(static_cast<std::size_t>(panel));
    Guarded([&] { p->Chart()->ShowReadout(position, p->Box(4)->text()); });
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

void TfMainform::mTestClick() {
    {
        windows::TfStockTest list(m_shell, this);
        list.exec();
    }
    // Evaluations change no forecast, but the dashboard is shown afresh as after the forecast list.
    FormShow();
}
void TfMainform::mSelectionClick() {
    {
        windows::TfStockSelection selection(m_shell, this);
        selection.exec();
    }
    // Grades and pool marks may have changed: the dashboard reads again.
    FormShow();
}
void TfMainform::mForecastClick() {
    {
        windows::TfStockForecast list(m_shell, this);
        list.exec();
    }
    // The forecast list may have changed the table: the dashboard rereads it.
    FormShow();
}
void TfMainform::mRecordClick() {
    // The record window gets no reread afterwards, unlike the evaluation, selection and forecast
    // windows.
    windows::TfForecastRecord window(m_shell, this);
    window.exec();
}
void TfMainform::mQuitClick() {
    close();
}
void TfMainform::mAlgorithmClick() {
    TfAlgorithmSet window(m_shell, this);
    window.exec();
}
void TfMainform::mSysLogClick() {
    TfSysLog window(m_shell, this);
    window.exec();
}
void TfMainform::mAccountClick() {
    TfAccount window(m_shell, this);
    window.exec();
}
void TfMainform::mHelpClick() {
    const QUrl guide = m_shell.HelpAddress();
    const QString file = QDir::toNativeSeparators(guide.toLocalFile());
    // The file is checked first, so that a missing guide and a browser that fails to open give
    // different messages, each showing the path with native separators.
    if (!QFileInfo::exists(guide.toLocalFile()))
        m_shell.Prompts().Notice(this, QStringLiteral("找不到使用说明：") + file);
    else if (!m_shell.OpenAddress(guide))
        m_shell.Prompts().Notice(this, QStringLiteral("无法打开浏览器。使用说明在：") + file);
}
void TfMainform::mWebSiteClick() {
    const QUrl site = m_shell.WebSiteAddress();
    // If no browser opens, the address is shown so that the user can copy it.
    if (!m_shell.OpenAddress(site))
        m_shell.Prompts().Notice(this, QStringLiteral("无法打开浏览器。网站地址：") + site.toDisplayString());
}
void TfMainform::mAboutClick() {
    TfAbout window(this);
    window.exec();
}

}  // namespace korvane::app
