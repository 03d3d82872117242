/*
 * Builds the body of a list window from a list definition and keeps its filter boxes, sort box and
 * counter in step with a table view. The constructor places one combo box per shown filter in a
 * grid of label and box pairs, then the sort box and the counter row, and wires every box change
 * to Apply. Open either opens a select and applies it at once, or opens an empty row view and
 * calls Load, which reads the rows on a worker through m_reader and hands them to the view before
 * calling Apply. An unopened view, m_frozen or m_loading each make Apply return at once, and
 * UpdateCount does nothing while loading.
 */
#include "ui/ListPanel.h"

#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "storage/Columns.h"
#include "storage/Vocabulary.h"
#include "ui/FormParts.h"
#include "ui/Grid.h"
#include "ui/Guarded.h"
#include "ui/Shell.h"

namespace korvane::ui {

ListPanel::ListPanel(Shell& shell, tasks::ListDefinition definition, const char* gridName, QWidget* parent)
    : QWidget(parent),
      m_shell(shell),
      m_definition(std::move(definition)),
      lRecNum(new QLabel(this)),
      lFilterHint(new QLabel(this)),
      lListNote(new QLabel(this)),
      m_grid(new Grid(this)) {
    lRecNum->setObjectName("lRecNum");
    m_grid->setObjectName(gridName);

    lFilterHint->setObjectName("lFilterHint");
    lFilterHint->setStyleSheet(QStringLiteral("color: rgb(255, 255, 0);"));
    lFilterHint->hide();
    lListNote->setObjectName("lListNote");
    lListNote->hide();

    std::pair<QComboBox*, QComboBox*> securityBoxes{};  // codes, names
    auto* filters = new QGridLayout;
    filters->setContentsMargins(0, 0, 0, 0);
    // The floor of 1 keeps a zero or negative filtersPerRow from dividing by zero when rows and
    // columns are worked out below.
    const int perRow = std::max(1, m_definition.filtersPerRow);
    int shown = 0;
    for (const tasks::ListFilter& f : m_definition.filters) {
        using Kind = tasks::ListFilter::Kind;
        const bool fixedChoice = f.kind == Kind::Choice || f.kind == Kind::Fixed;
        // Choice and Fixed filters get a plain QComboBox. Every other kind gets the box
        // FilterCombo makes under the filter's name.
        QComboBox* box = fixedChoice ? new QComboBox(this) : FilterCombo(this, f.name.c_str());
        box->setObjectName(QString::fromStdString(f.name));
        using Offered = tasks::ListFilter::Offered;
        if (f.offered == Offered::StockTypes)
            for (std::string_view type : storage::vocab::kStockTypes) box->addItem(QText(type));
        if (f.offered == Offered::SecurityCodes) securityBoxes.first = box;
        if (f.offered == Offered::SecurityNames) securityBoxes.second = box;
        for (const std::string& choice : f.choices) box->addItem(QText(choice));
        // Choice and Fixed boxes start on initialChoice. The other boxes start with no current
        // item, so their text is empty.
        box->setCurrentIndex(fixedChoice ? f.initialChoice : -1);
        // Every box goes into m_boxes, hidden fixed ones included, so FilterTexts yields one text
        // per filter in the definition's order.
        m_boxes.push_back(box);
        // A fixed box is disabled, hidden, given no grid cell and never connected to Apply, so the
        // user cannot change its text.
        if (f.kind == Kind::Fixed) {
            box->setEnabled(false);
            box->hide();
            continue;
        }
        // Each shown filter takes two columns, a label and then its box. With perRow 3, the fifth
        // shown filter (shown 4) lands in row 1, with its label in column 2 and its box in column
        // 3.
        const int row = shown / perRow, column = shown % perRow * 2;
        ++shown;
        filters->addWidget(new QLabel(QText(f.caption), this), row, column, Qt::AlignRight);
        filters->addWidget(box, row, column + 1);
        // Any text change made during construction, including the security filling below, reaches
        // Apply while no view is open yet, so Apply returns at once.
        connect(box, &QComboBox::currentTextChanged, this,
                [this] { Guarded(window(), m_shell.Prompts(), [this] { Apply(); }); });
    }
    if (securityBoxes.first || securityBoxes.second) {
        // FillSecurityChoices fills a code box and a name box together. When the definition has
        // only one of them, this local box takes the other's place and is destroyed at the end of
        // the block.
        QComboBox scratch;
        FillSecurityChoices(shell, securityBoxes.first ? *securityBoxes.first : scratch,
                            securityBoxes.second ? *securityBoxes.second : scratch);
        // After filling, each security box goes back to no current item, so it starts empty like
        // the other free filters.
        for (QComboBox* box : {securityBoxes.first, securityBoxes.second})
            if (box) box->setCurrentIndex(-1);
    }
    // This is the first row after the filter rows, rounding up. Five shown filters at 3 per row
    // use rows 0 and 1, so nextRow is 2. With no shown filters it is 0.
    const int nextRow = (shown + perRow - 1) / perRow;
    if (!m_definition.orders.empty()) {
        cSort = new QComboBox(this);
        cSort->setObjectName("cSort");
        for (const tasks::ListOrder& order : m_definition.orders) cSort->addItem(QText(order.caption));
        cSort->setCurrentIndex(static_cast<int>(m_definition.initialOrder));
        filters->addWidget(new QLabel(QStringLiteral("排序方式:"), this), nextRow, 0, Qt::AlignRight);
        // The sort box spans columns 1 to 3, so the counter row after it starts at column 4.
        filters->addWidget(cSort, nextRow, 1, 1, 3);
        connect(cSort, &QComboBox::currentIndexChanged, this,
                [this] { Guarded(window(), m_shell.Prompts(), [this] { Apply(); }); });
    }
    // The hint stands right after the counter, whose count it explains.
    auto* counter = new QHBoxLayout;
    counter->addWidget(lRecNum);
    counter->addSpacing(16);
    counter->addWidget(lFilterHint);
    counter->addSpacing(16);
    counter->addWidget(lListNote);
    counter->addStretch(1);
    const int counterColumn = cSort ? 4 : 0;
    // The counter spans at least two columns. With perRow 3 and a sort box it starts at column 4
    // and spans 2. Without a sort box it starts at column 0 and spans 6.
    filters->addLayout(counter, nextRow, counterColumn, 1, std::max(2, perRow * 2 - counterColumn));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(filters);
    column->addWidget(m_grid, 1);
}

ListPanel::~ListPanel() {
    m_reader.reset();  // waits for a read in flight, whose outcome is then dropped
    // The model and view members are destroyed before the QWidget base deletes the child grid, so
    // the grid is detached first to avoid pointing at a destroyed model.
    m_grid->SetGridModel(nullptr);
}

void ListPanel::Open() {
    const storage::Database& database = OpenDatabase(m_shell);
    // A select list is rebuilt on every Open. The grid lets go of the model, and the model goes
    // before the view it reads. The rows are then there at once, so Apply runs and Loaded(true) is
    // emitted right away.
    if (!m_definition.select.empty()) {
        m_grid->SetGridModel(nullptr);
        m_model.reset();
        m_view.reset();
        m_view.emplace(database.OpenQuery(m_definition.select, storage::ViewAccess::ReadOnly));
        m_model.emplace(*m_view, m_definition.columns);
        m_grid->SetGridModel(&*m_model);
        Apply();
        emit Loaded(true);
        return;
    }
    // A table list keeps an existing view and model across repeated Opens and only reads its rows
    // again.
    if (!m_view) {
        // An empty view (no row has rowid 0) for the grid to show until the rows are read.
        m_view.emplace(
            database.OpenRow(m_definition.table, 0, storage::ViewAccess::ReadWrite, m_definition.derived));
        m_model.emplace(*m_view, m_definition.columns);
        m_grid->SetGridModel(&*m_model);
    }
    Load();
}

std::vector<std::string> ListPanel::ColumnsRead() const {
    // The columns are collected in first-seen order with no repeats: the grid's columns first,
    // then the filters' columns.
    std::vector<std::string> columns;
    const auto add = [&columns](const std::string& column) {
        if (std::find(columns.begin(), columns.end(), column) == columns.end()) columns.push_back(column);
    };
    for (const tasks::GridColumn& c : m_definition.columns) add(c.column);
    for (const tasks::ListFilter& f : m_definition.filters) add(f.column);
    // The orders' columns are among those the sort texts name; the view reads any it lacks by itself.
    return columns;
}

void ListPanel::Load() {
    // The runner is made on the first load and then kept. The destructor resets it before anything
    // else.
    if (!m_reader) m_reader = std::make_unique<TaskRunner>(m_shell.Workers(), m_shell.Prompts(), this);
    // The worker lambda captures a pointer to the database and copies of the table name and
    // options. It reads through a reader of its own from OpenReader and touches no member of the
    // panel.
    const storage::Database* database = &OpenDatabase(m_shell);
    // m_loading is set before the read starts, so Apply and UpdateCount wait until done or failed
    // clears it.
    m_loading = true;
    lRecNum->setText(QStringLiteral("正在读取..."));
    storage::ReadOptions options;
    options.filter = tasks::FixedFilterText(m_definition);
    options.columns = ColumnsRead();
    options.derived = m_definition.derived;
    m_reader->Start(Task<storage::RowSet>{
        .work =
            [database, table = m_definition.table, options](const TaskContext<NoProgress>&) {
                return database->OpenReader().ReadRows(table, options);
            },
        .done =
            [this](storage::RowSet rows) {
                // The flag must be cleared before Apply, or Apply would return without filtering
                // the adopted rows.
                m_loading = false;
                m_view->Adopt(std::move(rows));
                Apply();
                emit Loaded(true);
            },
        .failed =
            [this](const QString& error) {
                m_loading = false;
                // On failure, the "正在读取..." text is replaced by the count of whatever the view
                // already holds.
                UpdateCount();
                m_shell.Prompts().Error(window(), error);
                emit Loaded(false);
            },
    });
}

storage::TableView& ListPanel::View() {
    if (!m_view) throw std::logic_error("list view used before it was opened");
    return *m_view;
}

void ListPanel::Query() {
    // Query is ignored before Open and while frozen. A select view refreshes in place, while a
    // table list is read again on a worker.
    if (!m_view || m_frozen) return;
    if (!m_definition.select.empty()) {
        m_view->Refresh();
        Apply();
        return;
    }
    Load();
}

void ListPanel::Apply() {
    if (!m_view || m_frozen || m_loading) return;
    const tasks::ListFilterOutcome filter = tasks::BuildListFilter(m_definition, FilterTexts());
    // The hint shows the filter's mistake text and is visible only when that text is non-empty.
    lFilterHint->setText(QText(filter.mistake));
    lFilterHint->setVisible(!filter.mistake.empty());
    m_view->SetFilter(filter.filter);
    if (cSort) {
        // A sort box with no current item (-1) falls back to order 0. at() throws if the index is
        // outside the definition's orders.
        const auto order = static_cast<std::size_t>(std::max(0, cSort->currentIndex()));
        m_view->SetSort(m_definition.orders.at(order).sort);
    } else if (!m_definition.sort.empty()) {
        m_view->SetSort(m_definition.sort);
    }
    m_view->First();
    UpdateCount();
}

std::vector<std::string> ListPanel::FilterTexts() const {
    std::vector<std::string> texts;
    for (const QComboBox* box : m_boxes) texts.push_back(box->currentText().toStdString());
    return texts;
}

void ListPanel::SetNote(const QString& text) {
    lListNote->setText(text);
    lListNote->setVisible(!text.isEmpty());
}

void ListPanel::UpdateCount() {
    // While loading, the counter keeps its reading text and no Counted signal is emitted.
    if (m_loading) return;
    // With no view open, the counter shows 0.
    const std::size_t count = m_view ? m_view->RecordCount() : 0;
    lRecNum->setText(QText(tasks::RecordCountText(count)));
    emit Counted(count);
}

}  // namespace korvane::ui
