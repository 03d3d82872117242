#pragma once

#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::marketdata {

// Daily bars as six parallel text lists, one entry per trading day, oldest
// first. Values stay text exactly as delivered; consumers parse them.
struct DailySeries {
    std::vector<std::string> dates;  // "yyyy-mm-dd"
    std::vector<std::string> opens;
    std::vector<std::string> closes;
    std::vector<std::string> highs;
    std::vector<std::string> lows;
    std::vector<std::string> volumes;

    std::size_t Size() const noexcept { return dates.size(); }
    void Clear();
    void Append(std::string date, std::string open, std::string close, std::string high, std::string low,
                std::string volume);
};

// A CSV file of daily bars that cannot be read; the message names file and line.
class CsvError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for a real calendar date written "yyyy-mm-dd".
bool IsIsoDate(std::string_view text) noexcept;

// Reads "date,open,high,low,close,volume" lines (a header line of that text is
// skipped; blank lines are ignored). Dates must be valid and strictly rising,
// prices and volumes finite numbers. `source` names the input in errors.
DailySeries ReadDailyCsv(std::istream& in, const std::string& source);
DailySeries ReadDailyCsvFile(const std::string& path);

// The lines of a bar file as read for imports, which check the values and sort the days themselves: every
// line of good form (six fields, a valid date, numbers) in file order, whatever its date, with its line
// number (from 1); every other line noted (with source and line number) and skipped, so that one damaged
// line does not cost the rest of the file.
struct DailyCsvRecord {
    std::size_t line = 0;
    std::string date, open, high, low, close, volume;
};
struct NumberedProblem {
    std::size_t position = 0;  // line or record number, from 1
    std::string message;       // for the user, naming source and position
};
struct DailyCsvRecords {
    std::vector<DailyCsvRecord> records;
    std::vector<NumberedProblem> problems;
};
DailyCsvRecords ReadDailyCsvRecords(std::istream& in, const std::string& source);

}  // namespace korvane::marketdata
