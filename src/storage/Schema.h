#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane::storage {

enum class ColumnType { Text, Double, Integer, Binary };

struct ColumnDef {
    std::string name;
    ColumnType type = ColumnType::Text;
    int maxLength = 0;  // characters, for Text columns
    // A text column that holds whole percentages ("0" .. "100"); it sorts as a
    // number so that a descending order puts 100 before 95.
    bool sortsAsNumber = false;

    bool IsNumeric() const noexcept { return type == ColumnType::Double || type == ColumnType::Integer; }
};

struct TableDef {
    std::string name;
    std::vector<ColumnDef> columns;      // the visible columns, in table order
    std::vector<std::string> uniqueKey;  // empty when the table has none
    // Name of the automatically numbered primary key of the log tables (empty
    // otherwise). It is the first physical column and no view shows it.
    std::string autoKey;
};

// The six tables of the database file as it is delivered.
const std::vector<TableDef>& AllTables();

// Tables of the program's own bookkeeping that a file made by an earlier version lacks: a new file
// has them, and opening a file creates those it lacks.
const std::vector<TableDef>& AddedTables();

// The table of that name among both lists (ASCII case ignored), or nullptr.
const TableDef* FindTable(std::string_view name) noexcept;

// Index of the column of that name (ASCII case ignored), or -1.
int FindColumn(const std::vector<ColumnDef>& columns, std::string_view name) noexcept;

// The CREATE TABLE statement of one table.
std::string CreateTableSql(const TableDef& table);

// The declared SQL type of a column, as CREATE TABLE writes it.
std::string DeclaredType(const ColumnDef& column);

// A double-quoted SQL identifier. Only names from the table definitions reach
// SQL, but quoting keeps a name that happens to be a keyword harmless.
std::string QuoteIdentifier(std::string_view name);

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;

}  // namespace korvane::storage
