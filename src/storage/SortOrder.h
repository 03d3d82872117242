#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "storage/QueryLexer.h"
#include "storage/Schema.h"
#include "storage/Value.h"

namespace korvane::storage {

// A parsed sort text: "Column ASC|DESC" keys separated by commas (the blank
// after a comma is optional; a key without a direction is ascending).
// Text columns compare as text (byte order of UTF-8, which is code point
// order); Double and Integer columns, and the percentage text columns, compare
// as numbers. An empty value is the smallest: first when ascending, last when
// descending. Rows that tie on every key keep the order they came in.
class SortOrder {
public:
    SortOrder() = default;

    // Throws StorageError(SortSyntax) naming the place and the cause.
    static SortOrder Parse(std::string_view text, const std::vector<ColumnDef>& columns);

    // Parses keys from tokens[pos] on; leaves pos after the last key.
    static SortOrder ParseKeys(const std::vector<Token>& tokens, std::size_t& pos, std::string_view text,
                               const std::vector<ColumnDef>& columns);

    bool IsEmpty() const noexcept { return m_keys.empty(); }

    // The same keys on rows that hold column c at position[c].
    SortOrder OnColumns(const std::vector<std::size_t>& position) const;

    // The columns (indices into `columns` given to Parse) the keys read.
    std::vector<std::size_t> ColumnsRead() const;

    // Reorders `order` (indices into `rows`) by the keys, stably.
    void Sort(std::vector<std::size_t>& order, const std::vector<std::vector<Value>>& rows) const;

private:
    struct Key {
        std::size_t column = 0;
        bool descending = false;
        bool numeric = false;
    };
    std::vector<Key> m_keys;
};

}  // namespace korvane::storage
