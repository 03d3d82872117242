#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "storage/QueryLexer.h"
#include "storage/Schema.h"
#include "storage/Value.h"

struct sqlite3;

namespace korvane::storage {

// A filter's clauses as an SQL condition: the text holds one ? per parameter and nothing from the
// filter text itself; the values are bound in order.
struct SqlCondition {
    std::string sql;  // empty: no condition
    std::vector<Value> parameters;
};

// A parsed filter text: clauses joined by "and", each one of
//   Column like '%value%'   the column contains the value
//   Column like 'value'     the column equals the value
//   Column = 'value'        the column equals the value
//   Column = number         the column holds that number
//   Column<>''              the column is not empty
// Values are quoted strings ('' stands for a quote inside), so a value that
// holds a quote, a percent sign or the word "and" is plain text to match and
// never starts another clause. Inside like '%...%' only the first and the last
// percent sign mark "contains"; every other character is literal. Text
// comparisons ignore the case of ASCII letters; an empty value compares as "".
// No part of the filter text ever reaches SQL: a view hands the engine the
// parsed clauses (ToSql), each one a call of the same matcher the client runs,
// with every value bound, so that only matching rows are read.
class Filter {
public:
    // The empty filter: every row passes.
    Filter() = default;

    // Throws StorageError(FilterSyntax) naming the place and the cause.
    static Filter Parse(std::string_view text, const std::vector<ColumnDef>& columns);

    // Parses clauses from tokens[pos] on and leaves pos at the first token
    // after the last clause (the select parser continues from there). `text`
    // is the whole text the tokens came from, for messages.
    static Filter ParseClauses(const std::vector<Token>& tokens, std::size_t& pos, std::string_view text,
                               const std::vector<ColumnDef>& columns);

    bool IsEmpty() const noexcept { return m_clauses.empty(); }
    std::size_t ClauseCount() const noexcept { return m_clauses.size(); }

    // A row of values in the order of `columns` given to Parse.
    bool Matches(const std::vector<Value>& row) const;

    // Both filters' clauses: a row passes when it passes both.
    Filter And(const Filter& other) const;

    // True when every row that passes this filter passes `wider` too, judged from the clauses
    // alone (a clause of `wider` repeated here, or a contains clause here that holds its text).
    bool Narrows(const Filter& wider) const;

    // The same clauses on rows that hold column c at position[c].
    Filter OnColumns(const std::vector<std::size_t>& position) const;

    // The columns (indices into `columns` given to Parse) the clauses read, each once.
    std::vector<std::size_t> ColumnsRead() const;

    // The clauses as a condition on the table's columns (the `columns` given to Parse), true for
    // exactly the rows Matches passes when the row is read as a view reads it.
    // RegisterFilterFunctions must have run on the connection.
    SqlCondition ToSql(const std::vector<ColumnDef>& columns) const;

    enum class Op { Contains, Equals, NumberEquals, NotEmpty };

private:
    struct Clause {
        std::size_t column = 0;
        Op op = Op::Equals;
        std::string value;  // ASCII letters lowered
        double number = 0.0;
    };

    static bool ClauseMatches(const Clause& clause, const Value& value);
    static bool Implies(const Clause& narrow, const Clause& wide);

    std::vector<Clause> m_clauses;
};

// Adds to a connection the SQL function that the conditions of Filter::ToSql call:
// korvane_filter_match(op, value, operand, asDouble) runs the filter's own matcher on a stored
// value, read the way a view reads it (whole numbers of a Double column as doubles).
void RegisterFilterFunctions(sqlite3* db);

}  // namespace korvane::storage
