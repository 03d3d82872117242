/*
 * Parses filter texts into clauses, tests rows against them in memory, and turns them into SQL
 * conditions that call the same matcher inside SQLite. Parse tokenizes with QueryLexer, and
 * ParseClauses builds one Clause per column, operator and operand, lowering text operands once so
 * each later comparison lowers only the stored side. Filter::Matches and the registered
 * korvane_filter_match function both end in MatchValue or MatchText, so a row filtered by the
 * engine gets the answer a view would give it. ToSql writes each clause's Op as an integer that
 * FilterMatch casts back, so the Op enum order and kOpCount must stay in step.
 */
#include "storage/Filter.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <stdexcept>

#include "storage/StorageError.h"

namespace korvane::storage {

namespace {

// Folds only ASCII capitals. Every byte of a multibyte UTF-8 character is at least 0x80 and passes
// through unchanged, so non-ASCII text compares byte for byte.
char Lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = Lower(c);
    return lowered;
}

// `needle` is already lowered. UTF-8 lead bytes never equal continuation
// bytes, so a byte match of valid UTF-8 starts on a character boundary.
bool ContainsFolded(std::string_view haystack, std::string_view needle) noexcept {
    // An empty needle is contained in any text, so like '%%' passes every row, empty values
    // included.
    if (needle.empty()) return true;
    if (needle.size() > haystack.size()) return false;
    // last is the final start index at which the needle still fits. The size check above keeps
    // this subtraction from wrapping.
    const std::size_t last = haystack.size() - needle.size();
    for (std::size_t i = 0; i <= last; ++i) {
        std::size_t j = 0;
        while (j < needle.size() && Lower(haystack[i + j]) == needle[j]) ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

bool EqualsFolded(std::string_view text, std::string_view lowered) noexcept {
    if (text.size() != lowered.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (Lower(text[i]) != lowered[i]) return false;
    return true;
}

// One clause on a value's text (a stored text, or a number formatted as a view shows it).
bool MatchText(Filter::Op op, std::string_view lowered, double number, std::string_view text) {
    switch (op) {
        case Filter::Op::Contains:
            return ContainsFolded(text, lowered);
        case Filter::Op::Equals:
            return EqualsFolded(text, lowered);
        case Filter::Op::NotEmpty:
            return !text.empty();
        case Filter::Op::NumberEquals: {
            // Text that ParseNumber cannot read never matches a number clause.
            const std::optional<double> parsed = ParseNumber(text);
            return parsed && *parsed == number;
        }
    }
    return false;
}

bool MatchValue(Filter::Op op, std::string_view lowered, double number, const Value& value) {
    // NumberEquals compares the number that ValueNumber yields, not its formatted text. A value
    // for which ValueNumber yields nothing never matches.
    if (op == Filter::Op::NumberEquals) {
        const std::optional<double> held = ValueNumber(value);
        return held && *held == number;
    }
    // Strings are matched as stored. An empty value is matched as "", so NotEmpty rejects it and
    // Contains '' accepts it. Any other value is matched on its ValueText form.
    if (const auto* s = std::get_if<std::string>(&value)) return MatchText(op, lowered, number, *s);
    if (IsEmptyValue(value)) return MatchText(op, lowered, number, {});
    return MatchText(op, lowered, number, ValueText(value));
}

// A null text pointer, as for SQL NULL, gives an empty view. The byte count is read after the text
// call, so it counts the bytes of the text form.
std::string_view TextOf(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    const int size = sqlite3_value_bytes(value);
    return text != nullptr ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

std::string_view BytesOf(sqlite3_value* value) {
    const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
    const int size = sqlite3_value_bytes(value);
    return bytes != nullptr ? std::string_view(bytes, static_cast<std::size_t>(size)) : std::string_view();
}

// Must equal the number of Op enumerators, because FilterMatch rejects codes at or above it before
// casting.
constexpr int kOpCount = 4;
constexpr const char* kMatchFunction = "korvane_filter_match";

// korvane_filter_match(op, value, operand, asDouble). The stored value is taken the way a view
// reads it into its rows: text and blobs as their bytes, whole numbers of a Double column as
// doubles, so that the answer is the one Filter::Matches gives for the row in the view.
void FilterMatch(sqlite3_context* context, int, sqlite3_value** argv) {
    // A code outside 0..3 is reported as an SQL error instead of being cast to an Op that does not
    // exist.
    const int code = sqlite3_value_int(argv[0]);
    if (code < 0 || code >= kOpCount) {
        sqlite3_result_error(context, "korvane_filter_match: unknown operation", -1);
        return;
    }
    const auto op = static_cast<Filter::Op>(code);
    // ToSql binds the operand as the clause's number for NumberEquals and as its lowered text
    // otherwise, so it is read back here in the same form.
    const std::string_view lowered = op == Filter::Op::NumberEquals ? std::string_view() : TextOf(argv[2]);
    const double number = op == Filter::Op::NumberEquals ? sqlite3_value_double(argv[2]) : 0.0;
    const bool asDouble = sqlite3_value_int(argv[3]) != 0;
    bool matches = false;
    // An INTEGER in a Double column becomes a double. For example, a stored 5 is matched as the
    // Value 5.0 and so is formatted as that column shows it. NULL becomes an empty Value.
    switch (sqlite3_value_type(argv[1])) {
        case SQLITE_TEXT:
            matches = MatchText(op, lowered, number, TextOf(argv[1]));
            break;
        case SQLITE_BLOB:
            matches = MatchText(op, lowered, number, BytesOf(argv[1]));
            break;
        case SQLITE_INTEGER: {
            const sqlite3_int64 integer = sqlite3_value_int64(argv[1]);
            matches = asDouble ? MatchValue(op, lowered, number, static_cast<double>(integer))
                               : MatchValue(op, lowered, number, static_cast<std::int64_t>(integer));
            break;
        }
        case SQLITE_FLOAT:
            matches = MatchValue(op, lowered, number, sqlite3_value_double(argv[1]));
            break;
        default:
            matches = MatchValue(op, lowered, number, Value{});
            break;
    }
    sqlite3_result_int(context, matches ? 1 : 0);
}

// The message gives the place (Near), the cause and the whole filter text, so the user sees which
// filter failed.
[[noreturn]] void Fail(std::string_view text, std::size_t offset, const std::string& cause) {
    throw StorageError(ErrorKind::FilterSyntax, "筛选条件有误：" + QueryLexer::Near(text, offset) + cause +
                                                    "。筛选条件为“" + std::string(text) + "”");
}

}  // namespace

// Lexer errors arrive as std::invalid_argument and are rethrown as FilterSyntax with the same
// message shape that Fail builds.
Filter Filter::Parse(std::string_view text, const std::vector<ColumnDef>& columns) {
    std::vector<Token> tokens;
    try {
        tokens = QueryLexer::Tokenize(text);
    } catch (const std::invalid_argument& e) {
        throw StorageError(ErrorKind::FilterSyntax, std::string("筛选条件有误：") + e.what() +
                                                        "。筛选条件为“" + std::string(text) + "”");
    }
    std::size_t pos = 0;
    Filter filter = ParseClauses(tokens, pos, text, columns);
    // ParseClauses stops at the first token that is not "and", and anything left is reported here.
    // The token list always ends with End, so tokens[pos] is in range.
    if (tokens[pos].kind != Token::Kind::End) Fail(text, tokens[pos].offset, "应为 and 或条件结束");
    return filter;
}

Filter Filter::ParseClauses(const std::vector<Token>& tokens, std::size_t& pos, std::string_view text,
                            const std::vector<ColumnDef>& columns) {
    Filter filter;
    // An empty or blank text yields the empty filter, which passes every row.
    if (tokens[pos].kind == Token::Kind::End) return filter;
    while (true) {
        const Token& name = tokens[pos];
        if (name.kind != Token::Kind::Identifier) Fail(text, name.offset, "应为列名");
        const int column = FindColumn(columns, name.text);
        if (column < 0) Fail(text, name.offset, "的列名“" + name.text + "”不存在");
        if (columns[static_cast<std::size_t>(column)].type == ColumnType::Binary)
            Fail(text, name.offset, "的列“" + name.text + "”是二进制数据，不能用于筛选");
        ++pos;

        Clause clause;
        clause.column = static_cast<std::size_t>(column);
        const Token& op = tokens[pos];
        // When op is already End, the operand index stays on it so nothing past the list is read.
        // The operator checks below then fail on End.
        const Token& operand = tokens[pos + (op.kind == Token::Kind::End ? 0 : 1)];
        if (op.IsWord("like")) {
            if (operand.kind != Token::Kind::String) Fail(text, operand.offset, "like 之后应为带引号的文字");
            const std::string& pattern = operand.text;
            // '%ab%' becomes Contains "ab". A lone '%' or 'a%' lacks a percent sign at both ends
            // and becomes Equals with the percent signs kept as literal text.
            if (pattern.size() >= 2 && pattern.front() == '%' && pattern.back() == '%') {
                clause.op = Op::Contains;
                clause.value = LowerAscii(std::string_view(pattern).substr(1, pattern.size() - 2));
            } else {
                clause.op = Op::Equals;
                clause.value = LowerAscii(pattern);
            }
        } else if (op.IsSymbol("=")) {
            if (operand.kind == Token::Kind::String) {
                clause.op = Op::Equals;
                clause.value = LowerAscii(operand.text);
            } else if (operand.kind == Token::Kind::Number) {
                // A number token that ParseNumber rejects is reported at its own place.
                const std::optional<double> number = ParseNumber(operand.text);
                if (!number) Fail(text, operand.offset, "的数字无效");
                clause.op = Op::NumberEquals;
                clause.number = *number;
            } else {
                Fail(text, operand.offset, "“=”之后应为数字或带引号的文字");
            }
        } else if (op.IsSymbol("<>")) {
            if (operand.kind != Token::Kind::String || !operand.text.empty())
                Fail(text, operand.offset, "“<>”之后只能是空文字 ''");
            clause.op = Op::NotEmpty;
        } else {
            Fail(text, op.offset, "应为 like、= 或 <>");
        }
        // Every branch that did not throw used exactly two tokens: the operator and its operand.
        pos += 2;
        filter.m_clauses.push_back(std::move(clause));

        // Any token other than "and" ends the clause list. It is left for the caller: Parse
        // requires End, and the select parser goes on from there.
        if (!tokens[pos].IsWord("and")) return filter;
        ++pos;
    }
}

bool Filter::ClauseMatches(const Clause& clause, const Value& value) {
    return MatchValue(clause.op, clause.value, clause.number, value);
}

// row needs an entry at every clause's column index. Clauses are ANDed, so the first failing
// clause decides.
bool Filter::Matches(const std::vector<Value>& row) const {
    for (const Clause& clause : m_clauses)
        if (!ClauseMatches(clause, row[clause.column])) return false;
    return true;
}

Filter Filter::And(const Filter& other) const {
    Filter both = *this;
    both.m_clauses.insert(both.m_clauses.end(), other.m_clauses.begin(), other.m_clauses.end());
    return both;
}

// Judged from clause data alone. For example, narrow Equals "abc" implies wide Contains "b",
// because "abc".find("b") succeeds.
bool Filter::Implies(const Clause& narrow, const Clause& wide) {
    if (narrow.column != wide.column) return false;
    if (narrow.op == wide.op && narrow.value == wide.value && narrow.number == wide.number) return true;
    // Both texts are lowered the same way, so a text that holds the narrow value holds any part of it.
    const bool holdsText = narrow.op == Op::Contains || narrow.op == Op::Equals;
    if (holdsText && wide.op == Op::Contains) return narrow.value.find(wide.value) != std::string::npos;
    // A Contains '' or Equals '' clause also accepts empty text, so only a non-empty text operand
    // implies NotEmpty. The code counts a NumberEquals clause as implying it.
    if (wide.op == Op::NotEmpty) return narrow.op == Op::NumberEquals || (holdsText && !narrow.value.empty());
    return false;
}

// Every clause of wider must be implied by some clause here. An empty wider is narrowed by any
// filter, while an empty filter here narrows only an empty wider.
bool Filter::Narrows(const Filter& wider) const {
    return std::all_of(wider.m_clauses.begin(), wider.m_clauses.end(), [&](const Clause& wide) {
        return std::any_of(m_clauses.begin(), m_clauses.end(),
                           [&](const Clause& narrow) { return Implies(narrow, wide); });
    });
}

// position needs an entry for every column the clauses use; ColumnsRead lists them.
Filter Filter::OnColumns(const std::vector<std::size_t>& position) const {
    Filter moved = *this;
    for (Clause& clause : moved.m_clauses) clause.column = position[clause.column];
    return moved;
}

// Columns come out in the order their first clause appears, with no repeats.
std::vector<std::size_t> Filter::ColumnsRead() const {
    std::vector<std::size_t> columns;
    for (const Clause& clause : m_clauses)
        if (std::find(columns.begin(), columns.end(), clause.column) == columns.end())
            columns.push_back(clause.column);
    return columns;
}

// A Contains clause on a Double column gives korvane_filter_match(0, <column SQL>, ?, 1) with the
// lowered text bound. The trailing 1 tells FilterMatch to read whole numbers as doubles. An empty
// filter gives empty sql and no parameters.
SqlCondition Filter::ToSql(const std::vector<ColumnDef>& columns) const {
    SqlCondition condition;
    for (const Clause& clause : m_clauses) {
        const ColumnDef& column = columns[clause.column];
        if (!condition.sql.empty()) condition.sql += " AND ";
        condition.sql += std::string(kMatchFunction) + "(" + std::to_string(static_cast<int>(clause.op)) +
                         ", " + ColumnSql(column) + ", ?, " +
                         (column.type == ColumnType::Double ? "1" : "0") + ")";
        if (clause.op == Op::NumberEquals)
            condition.parameters.emplace_back(clause.number);
        else
            condition.parameters.emplace_back(clause.value);
    }
    return condition;
}

void RegisterFilterFunctions(sqlite3* db) {
    // Registered with four arguments and marked deterministic, since the result depends only on
    // the arguments. Failure is reported as CannotOpen because the connection is unusable for
    // filtered views without it.
    const int rc = sqlite3_create_function_v2(db, kMatchFunction, 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                              nullptr, FilterMatch, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw StorageError(ErrorKind::CannotOpen,
                           std::string("无法为数据库连接注册筛选函数（") + sqlite3_errstr(rc) + "）");
}

}  // namespace korvane::storage
