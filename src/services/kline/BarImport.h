#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marketdata/DailySeries.h"

namespace korvane::services {

// The records of one input file that an import keeps and those it refuses. A record is refused when
//  - it is not of good form (for CSV: six fields, a yyyy-mm-dd date, numbers; for .day: a valid date and
//    a whole 32-byte record),
//  - a price (open, high, low, close) is not positive, the high is below the low, the open or the close
//    lies outside low..high, or the volume is negative,
//  - or its date already came earlier in the file (the first record of a date is kept).
// The records need not be in date order: the kept ones are sorted by date. Each refusal is one line
// "<source> 第 N 行：<reason>" (CSV) or "<source> 第 N 条记录：<reason>" (.day), N counting from 1, in file
// order.
struct BarRecords {
    marketdata::DailySeries series;     // the kept records, oldest first
    std::vector<std::string> problems;  // the refused ones
};

// A CSV file of "date,open,high,low,close,volume" lines (a header line of that text and blank lines are
// skipped).
BarRecords ReadCsvRecords(std::string_view text, const std::string& source);

// The binary daily-bar file of common broker terminals: 32-byte little-endian records of uint32 date
// (yyyymmdd), int32 open, high, low, close in cents, float amount, uint32 volume and 4 reserved bytes. The
// amount is not kept. A short tail that is not a whole record is refused too.
BarRecords ReadDayRecords(std::string_view bytes, const std::string& source);

// Prices in cents as the decimal text the CSV files use: 1234 -> "12.34", 1230 -> "12.3", 1200 -> "12".
std::string FormatCents(std::uint32_t cents);

enum class BarFileKind { Csv, Day };

struct BarFileName {
    std::string code;  // "sh600000"
    BarFileKind kind;
};

// "sh600000.csv" or "SH600000.DAY" (any folder) -> the code in lower case and the kind; nothing for names
// of another form. Only names that yield a valid code are ever turned into store paths.
std::optional<BarFileName> ParseBarFileName(const std::filesystem::path& file);

enum class ImportMode {
    Merge,    // days already in the store stay unless the file brings the same date
    Replace,  // the file's days replace the security's whole history
};

struct ImportOutcome {
    std::string code;                   // empty when the file name is not usable
    std::size_t read = 0;               // good records in the file (one per date)
    std::size_t stored = 0;             // days of the security in the store afterwards
    std::vector<std::string> problems;  // bad records that were skipped
    std::string error;                  // why nothing was written; empty when the store file was written

    bool Written() const noexcept { return error.empty(); }
};

// Imports one CSV or .day file into the store folder (created when missing): its good records, sorted by
// date, go in and the bad ones are reported (see BarRecords). The security's store file is rewritten
// atomically or not at all: a damaged store file, an unreadable input or an input without a single good
// record leaves it as it was.
ImportOutcome ImportBarFile(const std::filesystem::path& storeFolder, const std::filesystem::path& file,
                            ImportMode mode);

}  // namespace korvane::services
