#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marketdata/DailySeries.h"

namespace korvane::services {

// Reads the binary daily-bar file of common broker terminals: 32-byte little-endian records of
// uint32 date (yyyymmdd), int32 open, high, low, close in cents, float amount, uint32 volume and 4 reserved
// bytes. The amount is not kept. A record with an impossible date, a price that is not positive, a high
// below the low or a date not after the previous good record is noted ("<source> 第 N 条记录：…",
// counting from 1) and skipped, as is a short tail that is not a whole record.
marketdata::CsvReadResult ReadDayRecords(std::string_view bytes, const std::string& source);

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
    std::size_t read = 0;               // good records in the file
    std::size_t stored = 0;             // days of the security in the store afterwards
    std::vector<std::string> problems;  // bad records that were skipped
    std::string error;                  // why nothing was written; empty when the store file was written

    bool Written() const noexcept { return error.empty(); }
};

// Imports one CSV or .day file into the store folder (created when missing). The security's store file
// is rewritten atomically or not at all: a damaged store file, an unreadable input or an input without a
// single good record leaves it as it was.
ImportOutcome ImportBarFile(const std::filesystem::path& storeFolder, const std::filesystem::path& file,
                            ImportMode mode);

}  // namespace korvane::services
