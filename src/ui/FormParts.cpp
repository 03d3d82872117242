/*
 * Small builders for form widgets, and helpers that read the shell's database. OpenDatabase turns
 * a missing database into an exception carrying the shell's error text, while FillSecurityChoices
 * simply does nothing then. The widget makers set object names and read-only, plain-text or
 * completion modes. ClearOnEscape installs a filter owned by the edit, so Esc empties a nonempty
 * field instead of reaching the dialog.
 */
#include "ui/FormParts.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QCompleter>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "storage/Columns.h"
#include "ui/Shell.h"

namespace korvane::ui {

const storage::Database& OpenDatabase(Shell& shell) {
    const storage::Database* database = shell.Database();
    if (database == nullptr) throw std::runtime_error(shell.DatabaseError().toStdString());
    return *database;
}

namespace {

// Esc as a dialog takes it: no modifier but the keypad's.
bool IsPlainEscape(const QKeyEvent& key) {
    return key.key() == Qt::Key_Escape && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Parented to its edit, so it is deleted along with it.
class EscapeClears final : public QObject {
public:
    explicit EscapeClears(QLineEdit* edit) : QObject(edit), m_edit(edit) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // An empty field lets Esc through, so a second Esc after clearing closes the dialog as
        // usual.
        if (watched != m_edit || m_edit->text().isEmpty()) return false;
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
        if (!IsPlainEscape(static_cast<const QKeyEvent&>(*event))) return false;
        // Claimed before any shortcut sees it, so the key press comes here rather than closing the window.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        m_edit->setText(QString());
        return true;
    }

private:
    QLineEdit* m_edit;
};

}  // namespace

void ClearOnEscape(QLineEdit* edit) {
    edit->installEventFilter(new EscapeClears(edit));
}

QComboBox* FilterCombo(QWidget* parent, const char* name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    // What is typed is the filter: a completion must not turn "sz" into "sz000001" behind the user's
    // back, so matches are offered in a list instead.
    box->completer()->setCompletionMode(QCompleter::PopupCompletion);
    box->completer()->setFilterMode(Qt::MatchContains);
    box->setMinimumContentsLength(8);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ClearOnEscape(box->lineEdit());
    return box;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(name);
    // Without auto-default, Enter pressed in a field does not press this button.
    button->setAutoDefault(false);
    return button;
}

QLineEdit* ReadOnlyField(QWidget* parent, const char* name) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setReadOnly(true);
    return field;
}

QLabel* NoteLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Plain text, so a note is never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

void AddLabelled(QBoxLayout* row, const char* caption, QWidget* widget) {
    // The label takes the widget's parent, so both belong to the same form.
    row->addWidget(new QLabel(QString::fromUtf8(caption), widget->parentWidget()));
    row->addWidget(widget);
}

void FillSecurityChoices(Shell& shell, QComboBox& codes, QComboBox& names) {
    const storage::Database* database = shell.Database();
    if (database == nullptr) return;
    storage::TableView info = database->OpenTable(storage::tbl::StockInfo, storage::ViewAccess::ReadOnly);
    QStringList codeList, nameList;
    for (info.First(); !info.Eof(); info.Next()) {
        codeList << QText(info.GetText(storage::col::StockCode));
        nameList << QText(info.GetText(storage::col::StockName));
    }
    // Only the names are sorted and made unique; codes keep the table's order, so the two lists do
    // not pair up by index.
    nameList.sort();
    nameList.removeDuplicates();
    codes.addItems(codeList);
    names.addItems(nameList);
}

}  // namespace korvane::ui
