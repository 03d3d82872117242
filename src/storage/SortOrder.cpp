/*
 * Turns a sort text such as "Name, Price DESC" into a list of keys checked against column
 * definitions, and orders vectors of row indices by those keys. Parse tokenizes the text, lets
 * ParseKeys consume the keys and rejects anything left before the end token; ParseKeys can also
 * run on its own inside a larger token stream. OnColumns rewrites the key columns for rows that
 * hold only some columns. Sort extracts each key's values once per row, then a stable sort
 * compares rows key by key.
 */
#include "storage/SortOrder.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "storage/StorageError.h"

namespace korvane::storage {

namespace {

// The message gives the place through QueryLexer::Near, then the cause, then the whole sort text.
[[noreturn]] void Fail(std::string_view text, std::size_t offset, const std::string& cause) {
    throw StorageError(ErrorKind::SortSyntax, "排序条件有误：" + QueryLexer::Near(text, offset) + cause +
                                                  "。排序条件为“" + std::string(text) + "”");
}

// Values that are empty or not numbers take negative infinity, so they come before every number
// when ascending and after every number when descending. Two of them compare equal and fall
// through to the next key.
constexpr double kEmptyNumber = -std::numeric_limits<double>::infinity();

}  // namespace

SortOrder SortOrder::Parse(std::string_view text, const std::vector<ColumnDef>& columns) {
    std::vector<Token> tokens;
    try {
        tokens = QueryLexer::Tokenize(text);
    } catch (const std::invalid_argument& e) {
        // Lexer failures arrive as std::invalid_argument and are rethrown as SortSyntax, with the
        // same message layout as Fail.
        throw StorageError(ErrorKind::SortSyntax, std::string("排序条件有误：") + e.what() + "。排序条件为“" +
                                                      std::string(text) + "”");
    }
    std::size_t pos = 0;
    SortOrder order = ParseKeys(tokens, pos, text, columns);
    // ParseKeys stops at the first token that is not a comma, so a text such as "A B" arrives here
    // at B and is refused.
    if (tokens[pos].kind != Token::Kind::End) Fail(text, tokens[pos].offset, "应为逗号或排序条件结束");
    return order;
}

SortOrder SortOrder::ParseKeys(const std::vector<Token>& tokens, std::size_t& pos, std::string_view text,
                               const std::vector<ColumnDef>& columns) {
    SortOrder order;
    // A text with only the end token gives no keys; IsEmpty then lets callers fall back to a base
    // order.
    if (tokens[pos].kind == Token::Kind::End) return order;
    while (true) {
        const Token& name = tokens[pos];
        // A trailing comma ("A,") also fails here, because the end token is not an identifier.
        if (name.kind != Token::Kind::Identifier) Fail(text, name.offset, "应为列名");
        const int column = FindColumn(columns, name.text);
        if (column < 0) Fail(text, name.offset, "的列名“" + name.text + "”不存在");
        const ColumnDef& def = columns[static_cast<std::size_t>(column)];
        if (def.type == ColumnType::Binary)
            Fail(text, name.offset, "的列“" + name.text + "”是二进制数据，不能排序");
        ++pos;

        Key key;
        key.column = static_cast<std::size_t>(column);
        // sortsAsNumber makes text columns such as the percentage ones compare as numbers.
        key.numeric = def.IsNumeric() || def.sortsAsNumber;
        if (tokens[pos].IsWord("desc")) {
            key.descending = true;
            ++pos;
        } else if (tokens[pos].IsWord("asc")) {
            ++pos;
        }
        order.m_keys.push_back(key);

        // The token after a key is left unconsumed for the caller to judge.
        if (!tokens[pos].IsSymbol(",")) return order;
        ++pos;
    }
}

SortOrder SortOrder::OnColumns(const std::vector<std::size_t>& position) const {
    SortOrder moved = *this;
    // position needs an entry for every key column; for example, a key on column 3 with
    // position[3] == 1 reads element 1 of each row.
    for (Key& key : moved.m_keys) key.column = position[key.column];
    return moved;
}

std::vector<std::size_t> SortOrder::ColumnsRead() const {
    std::vector<std::size_t> columns;
    // There is one entry per key, in key order, so a column used by two keys appears twice.
    for (const Key& key : m_keys) columns.push_back(key.column);
    return columns;
}

void SortOrder::Sort(std::vector<std::size_t>& order, const std::vector<std::vector<Value>>& rows) const {
    // Nothing is done when there are no keys or fewer than two rows.
    if (m_keys.empty() || order.size() < 2) return;

    // Keys are extracted once per row so that the comparisons stay cheap.
    std::vector<std::vector<double>> numbers(m_keys.size());
    std::vector<std::vector<std::string_view>> texts(m_keys.size());
    for (std::size_t k = 0; k < m_keys.size(); ++k) {
        const Key& key = m_keys[k];
        if (key.numeric) {
            // The arrays are indexed by row index and sized to all rows, but only the rows listed
            // in order are filled.
            numbers[k].assign(rows.size(), kEmptyNumber);
            for (std::size_t i : order)
                numbers[k][i] = ValueNumber(rows[i][key.column]).value_or(kEmptyNumber);
        } else {
            // Values that are not strings stay as an empty view, so they compare as the empty
            // text, which is the smallest.
            texts[k].assign(rows.size(), std::string_view());
            for (std::size_t i : order)
                if (const auto* s = std::get_if<std::string>(&rows[i][key.column])) texts[k][i] = *s;
        }
    }
    // Numeric columns never hold text here except the percentage columns, and
    // text columns never hold numbers unless a foreign tool wrote them; such
    // values are formatted once so that they still sort by their text.
    std::vector<std::vector<std::string>> formatted(m_keys.size());
    // Numbers in text columns are first formatted into formatted[k] completely, and only then
    // viewed through texts[k]. Taking views while still pushing could leave them pointing at
    // storage that a reallocation freed.
    for (std::size_t k = 0; k < m_keys.size(); ++k) {
        if (m_keys[k].numeric) continue;
        for (std::size_t i : order) {
            const Value& v = rows[i][m_keys[k].column];
            if (std::holds_alternative<double>(v) || std::holds_alternative<std::int64_t>(v)) {
                formatted[k].push_back(ValueText(v));
            }
        }
        std::size_t next = 0;
        for (std::size_t i : order) {
            const Value& v = rows[i][m_keys[k].column];
            if (std::holds_alternative<double>(v) || std::holds_alternative<std::int64_t>(v))
                texts[k][i] = formatted[k][next++];
        }
    }

    // stable_sort keeps the incoming order for rows that are equal on every key.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        for (std::size_t k = 0; k < m_keys.size(); ++k) {
            const bool descending = m_keys[k].descending;
            if (m_keys[k].numeric) {
                const double x = numbers[k][a];
                const double y = numbers[k][b];
                if (x != y) return descending ? x > y : x < y;
            } else {
                // string_view::compare orders by bytes.
                const int c = texts[k][a].compare(texts[k][b]);
                if (c != 0) return descending ? c > 0 : c < 0;
            }
        }
        return false;
    });
}

}  // namespace korvane::storage
