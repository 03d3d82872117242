#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane::storage {

// One row of the securities list that fills StockInfo.
struct Security {
    std::string type;  // one of the six StockType words
    std::string code;  // "sh" or "sz" and six digits
    std::string name;
};

// Reads "StockType,StockCode,StockName" CSV text (UTF-8, a byte-order mark
// and CR LF allowed, fields optionally in double quotes). Throws
// StorageError(InvalidData) naming `source` and the line of the first bad row.
std::vector<Security> ParseSecuritiesCsv(std::string_view text, std::string_view source);

// The securities list the program ships with, built into it from
// data/securities.csv so that it needs no data folder at run time.
std::string_view BundledSecuritiesCsv() noexcept;

}  // namespace korvane::storage
