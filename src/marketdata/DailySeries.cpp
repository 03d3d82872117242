/*
 * Reads CSV files of daily bars whose columns are date, open, high, low, close and volume.
 * WalkCsvLines() skips blank lines and a first-line header, checks every other line with
 * CheckCsvLine(), and passes it to one of two callbacks. ReadDailyCsv() throws CsvError at the
 * first bad line or at a date not later than the one before it, and keeps the values as text.
 * ReadDailyCsvRecords() keeps every good line in file order and notes each bad one.
 */
#include "marketdata/DailySeries.h"

#include <fstream>

#include "common/Number.h"
#include "common/Text.h"
#include "common/Utf8.h"

namespace korvane::marketdata {

void DailySeries::Clear() {
    dates.clear();
    opens.clear();
    closes.clear();
    highs.clear();
    lows.clear();
    volumes.clear();
}

void DailySeries::Append(std::string date, std::string open, std::string close, std::string high,
                         std::string low, std::string volume) {
    dates.push_back(std::move(date));
    opens.push_back(std::move(open));
    closes.push_back(std::move(close));
    highs.push_back(std::move(high));
    lows.push_back(std::move(low));
    volumes.push_back(std::move(volume));
}

bool IsIsoDate(std::string_view t) noexcept {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    // Positions 4 and 7 hold the dashes; every other position must be a digit.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < '0' || t[i] > '9') return false;
    const int year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
    const int month = (t[5] - '0') * 10 + (t[6] - '0');
    const int day = (t[8] - '0') * 10 + (t[9] - '0');
    // Year 0000 and month or day 00 fail here, and the month is checked before it indexes the
    // table.
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 1900 is not a leap year and 2000 is, so February gets 28 and 29 days.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int limit = month == 2 && leap ? 29 : kDays[month - 1];
    return day <= limit;
}

namespace {

// Checks the form of one line of a bar file: six fields, a valid date and numbers. Returns an empty text
// for a line of good form (filling `fields`, which view into `text`) or the reason it is bad. Header and
// blank lines are handled by the caller.
std::string CheckCsvLine(std::string_view text, std::vector<std::string_view>& fields) {
    fields.clear();
    std::size_t start = 0;
    // Splits at every comma, with no quoting; a trailing comma gives an empty extra field, so
    // "a,1,2,3,4,5," counts seven.
    for (;;) {
        const std::size_t comma = text.find(',', start);
        fields.push_back(
            TrimBlanks(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (fields.size() != 6)
        return "应有 6 列（date,open,high,low,close,volume），实有 " + std::to_string(fields.size()) + " 列";
    if (!IsIsoDate(fields[0]))
        return "日期“" + QuoteForMessage(fields[0]) + "”不是 yyyy-mm-dd 格式的有效日期";
    for (std::size_t i = 1; i < 6; ++i)
        if (!ParseDecimal(fields[i])) return "“" + QuoteForMessage(fields[i]) + "”不是数字";
    return {};
}

// Walks the lines of a bar file: `onLine(lineNo, fields)` gets each line of good form (date, open, high,
// low, close, volume), `onBad(lineNo, reason)` each other line.
template <typename OnLine, typename OnBad>
void WalkCsvLines(std::istream& in, OnLine onLine, OnBad onBad) {
    std::string line;
    std::size_t lineNo = 0;
    std::vector<std::string_view> fields;
    while (std::getline(in, line)) {
        ++lineNo;
        std::string_view text = TrimBlanks(line);
        // A three-byte prefix at the very start of the file is dropped before blanks and the
        // header are judged.
        if (lineNo == 1 && text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        if (text.empty()) continue;
        // The header is recognised only on the file's first line; anywhere else it fails the date
        // check and is reported.
        if (lineNo == 1 && text == "date,open,high,low,close,volume") continue;
        if (std::string why = CheckCsvLine(text, fields); !why.empty()) {
            onBad(lineNo, why);
            continue;
        }
        onLine(lineNo, fields);
    }
}

}  // namespace

DailySeries ReadDailyCsv(std::istream& in, const std::string& source) {
    DailySeries series;
    // Bad lines and bad ordering both throw, so the read stops at the first problem and returns
    // nothing.
    auto fail = [&](std::size_t lineNo, const std::string& why) {
        throw CsvError(source + " 第 " + std::to_string(lineNo) + " 行：" + why);
    };
    WalkCsvLines(
        in,
        [&](std::size_t lineNo, const std::vector<std::string_view>& f) {
            // Fixed-width yyyy-mm-dd text sorts like the dates it names, so a string comparison
            // suffices; an equal date also fails, which rejects repeated days.
            if (!series.dates.empty() && f[0] <= series.dates.back())
                fail(lineNo, "日期 " + std::string(f[0]) + " 不晚于上一行的 " + series.dates.back());
            // The file gives high, low, close, but Append() takes open, close, high, low, so
            // fields 4, 2 and 3 are reordered to fit.
            series.Append(std::string(f[0]), std::string(f[1]), std::string(f[4]), std::string(f[2]),
                          std::string(f[3]), std::string(f[5]));
        },
        fail);
    return series;
}

DailyCsvRecords ReadDailyCsvRecords(std::istream& in, const std::string& source) {
    DailyCsvRecords result;
    WalkCsvLines(
        in,
        [&](std::size_t lineNo, const std::vector<std::string_view>& f) {
            result.records.push_back({lineNo, std::string(f[0]), std::string(f[1]), std::string(f[2]),
                                      std::string(f[3]), std::string(f[4]), std::string(f[5])});
        },
        [&](std::size_t lineNo, const std::string& why) {
            // A bad line is noted with source and line number and skipped, so the later lines are
            // still read.
            result.problems.push_back({lineNo, source + " 第 " + std::to_string(lineNo) + " 行：" + why});
        });
    return result;
}

DailySeries ReadDailyCsvFile(const std::string& path) {
    // Binary mode, so the platform translates no line endings.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CsvError("无法打开文件 " + path);
    return ReadDailyCsv(in, path);
}

}  // namespace korvane::marketdata
