#include "marketdata/DailySeries.h"

#include <fstream>

#include "common/Number.h"
#include "common/Text.h"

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
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < '0' || t[i] > '9') return false;
    const int year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
    const int month = (t[5] - '0') * 10 + (t[6] - '0');
    const int day = (t[8] - '0') * 10 + (t[9] - '0');
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int limit = month == 2 && leap ? 29 : kDays[month - 1];
    return day <= limit;
}

namespace {

bool IsNumber(std::string_view s) {
    return ParseDecimal(s).has_value();
}

// Checks one line of a bar file. Returns an empty text for a good line (filling `fields`) or the reason
// it is bad. Header and blank lines are handled by the callers.
std::string CheckCsvLine(std::string_view text, const DailySeries& sofar,
                         std::vector<std::string_view>& fields) {
    fields.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        fields.push_back(
            TrimBlanks(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (fields.size() != 6)
        return "应有 6 列（date,open,high,low,close,volume），实有 " + std::to_string(fields.size()) + " 列";
    if (!IsIsoDate(fields[0])) return "日期“" + std::string(fields[0]) + "”不是 yyyy-mm-dd 格式的有效日期";
    for (std::size_t i = 1; i < 6; ++i)
        if (!IsNumber(fields[i])) return "“" + std::string(fields[i]) + "”不是数字";
    if (!sofar.dates.empty() && fields[0] <= sofar.dates.back())
        return "日期 " + std::string(fields[0]) + " 不晚于上一行的 " + sofar.dates.back();
    return {};
}

// Walks the lines of a bar file; `onBad(lineNo, reason)` decides what a bad line does (throw or note).
template <typename OnBad>
DailySeries ReadCsvLines(std::istream& in, OnBad onBad) {
    DailySeries series;
    std::string line;
    std::size_t lineNo = 0;
    std::vector<std::string_view> fields;
    while (std::getline(in, line)) {
        ++lineNo;
        std::string_view text = TrimBlanks(line);
        if (lineNo == 1 && text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        if (text.empty()) continue;
        if (lineNo == 1 && text == "date,open,high,low,close,volume") continue;
        if (std::string why = CheckCsvLine(text, series, fields); !why.empty()) {
            onBad(lineNo, why);
            continue;
        }
        series.Append(std::string(fields[0]), std::string(fields[1]), std::string(fields[4]),
                      std::string(fields[2]), std::string(fields[3]), std::string(fields[5]));
    }
    return series;
}

}  // namespace

DailySeries ReadDailyCsv(std::istream& in, const std::string& source) {
    return ReadCsvLines(in, [&](std::size_t lineNo, const std::string& why) {
        throw CsvError(source + " 第 " + std::to_string(lineNo) + " 行：" + why);
    });
}

CsvReadResult ReadDailyCsvSkippingBad(std::istream& in, const std::string& source) {
    CsvReadResult result;
    result.series = ReadCsvLines(in, [&](std::size_t lineNo, const std::string& why) {
        result.problems.push_back(source + " 第 " + std::to_string(lineNo) + " 行：" + why);
    });
    return result;
}

DailySeries ReadDailyCsvFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CsvError("无法打开文件 " + path);
    return ReadDailyCsv(in, path);
}

}  // namespace korvane::marketdata
