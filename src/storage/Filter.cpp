#include "storage/Filter.h"

#include <stdexcept>

#include "storage/StorageError.h"

namespace korvane::storage {

namespace {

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
    if (needle.empty()) return true;
    if (needle.size() > haystack.size()) return false;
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

[[noreturn]] void Fail(std::string_view text, std::size_t offset, const std::string& cause) {
    throw StorageError(ErrorKind::FilterSyntax, "筛选条件有误：" + QueryLexer::Near(text, offset) + cause +
                                                    "。筛选条件为“" + std::string(text) + "”");
}

}  // namespace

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
    if (tokens[pos].kind != Token::Kind::End) Fail(text, tokens[pos].offset, "应为 and 或条件结束");
    return filter;
}

Filter Filter::ParseClauses(const std::vector<Token>& tokens, std::size_t& pos, std::string_view text,
                            const std::vector<ColumnDef>& columns) {
    Filter filter;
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
        const Token& operand = tokens[pos + (op.kind == Token::Kind::End ? 0 : 1)];
        if (op.IsWord("like")) {
            if (operand.kind != Token::Kind::String) Fail(text, operand.offset, "like 之后应为带引号的文字");
            const std::string& pattern = operand.text;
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
        pos += 2;
        filter.m_clauses.push_back(std::move(clause));

        if (!tokens[pos].IsWord("and")) return filter;
        ++pos;
    }
}

bool Filter::ClauseMatches(const Clause& clause, const Value& value) {
    if (clause.op == Op::NumberEquals) {
        const std::optional<double> number = ValueNumber(value);
        return number && *number == clause.number;
    }
    std::string formatted;
    std::string_view text;
    if (const auto* s = std::get_if<std::string>(&value)) {
        text = *s;
    } else if (!IsEmptyValue(value)) {
        formatted = ValueText(value);
        text = formatted;
    }
    switch (clause.op) {
        case Op::Contains:
            return ContainsFolded(text, clause.value);
        case Op::Equals:
            return EqualsFolded(text, clause.value);
        case Op::NotEmpty:
            return !text.empty();
        case Op::NumberEquals:
            break;
    }
    return false;
}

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

}  // namespace korvane::storage
