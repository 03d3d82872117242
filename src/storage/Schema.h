#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/Value.h"

namespace korvane::storage {

// A scalar SQL function of the program's own that a derived column's expression calls: the engine sums
// or picks the values, the program's logic judges them, so the logic lives once in C++. `body` takes the
// call's arguments (NULL as an empty value) and gives its result (an empty value is NULL); it must give
// the same result for the same arguments and may throw, which fails the statement with its message.
struct SqlFunction {
    std::string name;    // as the expression calls it
    int arguments = -1;  // the number it takes; -1: any
    std::function<Value(const std::vector<Value>&)> body;
};

enum class ColumnType { Text, Double, Integer, Binary };

struct ColumnDef {
    std::string name;
    ColumnType type = ColumnType::Text;
    int maxLength = 0;  // characters, for Text columns
    // A text column that holds whole percentages ("0" .. "100"); it sorts as a
    // number so that a descending order puts 100 before 95.
    bool sortsAsNumber = false;
    // A derived column: not stored in the table, but computed by the engine when a view reads a row, from
    // this SQL expression over the row (its table's columns, qualified by the table's name) and other
    // tables, a join or a count for instance. The program fixes the expression; no text a user typed ever
    // goes into it. Empty for the table's own columns. See ReadOptions::derived.
    std::string expression{};
    // The program's functions the expression calls: every connection that reads the column through a view
    // (a worker's read-only one too) has them installed before it reads.
    std::vector<std::shared_ptr<const SqlFunction>> functions{};

    bool IsNumeric() const noexcept { return type == ColumnType::Double || type == ColumnType::Integer; }
    bool IsDerived() const noexcept { return !expression.empty(); }
};

struct TableDef {
    std::string name;
    std::vector<ColumnDef> columns;      // the visible columns, in table order
    std::vector<std::string> uniqueKey;  // empty when the table has none
    // Name of the automatically numbered primary key of the log tables (empty
    // otherwise). It is the first physical column and no view shows it.
    std::string autoKey;
    // Lookups that are not unique: one index over each list of columns, so that reading the rows of one
    // key (the runs of one entry) does not read the whole table.
    std::vector<std::vector<std::string>> indexes{};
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
// The CREATE INDEX statements of its indexes (TableDef::indexes), one per index.
std::vector<std::string> CreateIndexSql(const TableDef& table);

// What a SELECT reads for a column: its quoted name, or its expression in parentheses for a derived one.
std::string ColumnSql(const ColumnDef& column);

// The declared SQL type of a column, as CREATE TABLE writes it.
std::string DeclaredType(const ColumnDef& column);

// A double-quoted SQL identifier. Only names from the table definitions reach
// SQL, but quoting keeps a name that happens to be a keyword harmless.
std::string QuoteIdentifier(std::string_view name);

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;

}  // namespace korvane::storage
