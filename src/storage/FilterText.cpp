/*
 * Builds filter clause texts that Filter::Parse reads back as the intended clause. Each value is
 * wrapped by QuoteFilterValue, so quotes, percent signs and "and" inside it stay literal text.
 * JoinClauses then combines the clauses.
 */
#include "storage/FilterText.h"

#include "storage/Value.h"

namespace korvane::storage {

std::string QuoteFilterValue(std::string_view value) {
    std::string quoted = "'";
    for (char c : value) {
        // Doubling the quote matches the lexer, which reads '' inside a string as one quote. For
        // example, it's becomes 'it''s'.
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    return quoted + "'";
}

std::string ContainsClause(std::string_view column, std::string_view value) {
    // The percent signs go inside the quotes, because the parser only treats a quoted pattern with
    // a percent sign at each end as Contains.
    std::string pattern(1, '%');
    pattern.append(value);
    pattern += '%';
    return std::string(column) + " like " + QuoteFilterValue(pattern);
}

std::string EqualsClause(std::string_view column, std::string_view value) {
    return std::string(column) + " = " + QuoteFilterValue(value);
}

std::string NumberEqualsClause(std::string_view column, double number) {
    return std::string(column) + " = " + FormatNumber(number);
}

std::string NotEmptyClause(std::string_view column) {
    return std::string(column) + "<>''";
}

std::string JoinClauses(const std::vector<std::string>& clauses) {
    std::string joined;
    for (const std::string& clause : clauses) {
        // Skipping empty clauses keeps optional parts from leaving a dangling " and ".
        if (clause.empty()) continue;
        if (!joined.empty()) joined += " and ";
        joined += clause;
    }
    return joined;
}

}  // namespace korvane::storage
