#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane::storage {

// Builders for filter texts from values a user typed. They quote the value
// (a quote inside becomes ''), so the clause matches exactly that text, even
// when it holds quotes, percent signs or the word "and". Windows build their
// filters with these instead of pasting values between quotes.

// "Column like '%value%'": the column contains the value.
std::string ContainsClause(std::string_view column, std::string_view value);

// "Column = 'value'": the column equals the value.
std::string EqualsClause(std::string_view column, std::string_view value);

// "Column = number": the column holds that number.
std::string NumberEqualsClause(std::string_view column, double number);

// "Column<>''": the column is not empty.
std::string NotEmptyClause(std::string_view column);

// The clauses joined by " and "; empty clauses are skipped.
std::string JoinClauses(const std::vector<std::string>& clauses);

// The value between single quotes, a quote inside written twice.
std::string QuoteFilterValue(std::string_view value);

}  // namespace korvane::storage
