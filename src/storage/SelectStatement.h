#pragma once

#include <string_view>

#include "storage/Filter.h"
#include "storage/Schema.h"
#include "storage/SortOrder.h"

namespace korvane::storage {

// The one form of select a view accepts:
//   select * from Table [where <filter>] [order by <sort>]
// with the filter and sort grammars of Filter and SortOrder. It is parsed
// here, never handed to the database engine as text; the view gives the
// engine only the parsed where clause (Filter::ToSql) and sorts itself.
struct SelectStatement {
    const TableDef* table = nullptr;
    Filter where;
    SortOrder orderBy;

    // Throws StorageError(QuerySyntax, FilterSyntax, SortSyntax or UnknownTable).
    static SelectStatement Parse(std::string_view text);
};

}  // namespace korvane::storage
