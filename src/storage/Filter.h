#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "storage/QueryLexer.h"
#include "storage/Schema.h"
#include "storage/Value.h"

namespace korvane::storage {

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
// The filter runs on the client; no part of it ever reaches SQL.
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

private:
    enum class Op { Contains, Equals, NumberEquals, NotEmpty };
    struct Clause {
        std::size_t column = 0;
        Op op = Op::Equals;
        std::string value;  // ASCII letters lowered
        double number = 0.0;
    };

    static bool ClauseMatches(const Clause& clause, const Value& value);

    std::vector<Clause> m_clauses;
};

}  // namespace korvane::storage
