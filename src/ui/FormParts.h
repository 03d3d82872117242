#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "storage/Database.h"

class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace korvane::ui {

class Shell;

// Small pieces every window's form uses.

inline QString QText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string Std(const QString& text) {
    return text.toStdString();
}

// The open database of the shell; throws its error when it could not be opened.
const storage::Database& OpenDatabase(Shell& shell);

// An editable combo box of a filter, empty at start; it offers matches of what is typed without
// completing it inline. Esc clears it (see ClearOnEscape).
QComboBox* FilterCombo(QWidget* parent, const char* name);
// Makes Esc in a filter's text box clear the box when it holds text (its change signals fire as for any
// edit, so the list filters again); in an empty box Esc goes on to the window, which closes as before.
void ClearOnEscape(QLineEdit* edit);
QPushButton* Button(QWidget* parent, const char* name, const char* caption);
// A read-only text field.
QLineEdit* ReadOnlyField(QWidget* parent, const char* name);
// A line of its own for what a window tells at the end of its work, a batch's summary among it: a
// long text wraps onto a further line instead of being cut, so that it reads in full without a tool
// tip, and it can be selected and copied.
QLabel* NoteLabel(QWidget* parent, const char* name);
// Adds "caption" and the widget to a row.
void AddLabelled(QBoxLayout* row, const char* caption, QWidget* widget);

// The codes and the sorted names of every listed security (the securities list StockInfo), as the
// code and name filters offer them; none when the database is not open.
void FillSecurityChoices(Shell& shell, QComboBox& codes, QComboBox& names);

}  // namespace korvane::ui
