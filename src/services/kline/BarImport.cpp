/*
 * Imports a security's daily bars into the store's CSV file for that code, from either a CSV file
 * or a .day file of 32-byte records. ImportBarFile takes the code from the file name, reads the
 * file whole and hands it to the matching reader; both readers end in KeepGoodRecords, which
 * refuses impossible values and repeated dates and sorts by date. In merge mode the stored series
 * is read back and merged, with imported bars winning on shared dates. The result is written
 * atomically, and every failure comes back in ImportOutcome.error rather than as an exception.
 */
#include "services/kline/BarImport.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/AtomicFile.h"
#include "common/Number.h"
#include "common/Utf8.h"
#include "marketdata/KlineDates.h"
#include "marketdata/SecurityCode.h"
#include "services/kline/KlineStore.h"

namespace korvane::services {

namespace {

// Each .day record is 32 bytes. The date sits at offset 0; open, high, low and close sit at 4, 8,
// 12 and 16 as signed cents; volume sits at 24. Bytes 20 to 23 and 28 to 31 are not read.
constexpr std::size_t kRecordSize = 32;

// Assembles four bytes least significant first, so the result is the same whatever the host byte
// order; p must point at four readable bytes.
std::uint32_t U32(const unsigned char* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reinterprets the same bits as two's complement, so 0xFFFFFFFF gives -1.
std::int32_t I32(const unsigned char* p) noexcept {
    return std::bit_cast<std::int32_t>(U32(p));
}

// Lowers ASCII letters only, so the result does not depend on the locale; every other byte passes
// unchanged.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Reads in binary so no line ending is altered. Only a bad read of the file stream counts as
// failure; its reason goes to `error` and nothing is returned.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "无法打开文件 " + file.string();
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        error = "读取文件 " + file.string() + " 时出错";
        return std::nullopt;
    }
    return std::move(bytes).str();
}

// Both inputs have strictly rising dates; on equal dates `incoming` wins.
marketdata::DailySeries MergeByDate(const marketdata::DailySeries& kept,
                                    const marketdata::DailySeries& incoming) {
    marketdata::DailySeries out;
    auto copy = [&out](const marketdata::DailySeries& s, std::size_t k) {
        out.Append(s.dates[k], s.opens[k], s.closes[k], s.highs[k], s.lows[k], s.volumes[k]);
    };
    // A two-pointer merge. The kept bar is copied while its date is earlier; otherwise the
    // incoming bar is copied and any kept bar of the same date skipped. With kept dates A, C and
    // incoming dates C, D, the output is A, incoming C, D.
    std::size_t i = 0, j = 0;
    while (i < kept.Size() || j < incoming.Size()) {
        if (j == incoming.Size() || (i < kept.Size() && kept.dates[i] < incoming.dates[j])) {
            copy(kept, i++);
        } else {
            if (i < kept.Size() && kept.dates[i] == incoming.dates[j]) ++i;
            copy(incoming, j++);
        }
    }
    return out;
}

// A record of good form, its values as text the way the store keeps them.
struct Candidate {
    std::size_t position = 0;  // line or record number in the file, from 1
    std::string date;          // yyyy-mm-dd
    std::string open, high, low, close, volume;
};

// Why the values of a record cannot be a day's bar; empty when they can.
std::string CheckBarValues(const Candidate& c) {
    // The readers let only numbers through; a value that is none counts as zero and is refused below.
    auto number = [](const std::string& text) { return ParseDecimal(text).value_or(0.0); };
    const double open = number(c.open), high = number(c.high), low = number(c.low), close = number(c.close);
    auto quoted = [](const std::string& text) { return QuoteForMessage(text); };
    const std::pair<const char*, double> prices[] = {
        {"开盘价", open}, {"最高价", high}, {"最低价", low}, {"收盘价", close}};
    const std::string* texts[] = {&c.open, &c.high, &c.low, &c.close};
    // Written as !(value > 0) so that zero, negatives and a NaN are all refused.
    for (std::size_t i = 0; i < 4; ++i) {
        if (!(prices[i].second > 0))
            return c.date + " 的" + prices[i].first + " " + quoted(*texts[i]) + " 不是正数";
    }
    // Checked before the open and close, so a bar whose high is below its low reports that fault
    // rather than an end out of range.
    if (high < low) return c.date + " 的最高价 " + quoted(c.high) + " 低于最低价 " + quoted(c.low);
    const std::pair<const char*, const std::string*> ends[] = {{"开盘价", &c.open}, {"收盘价", &c.close}};
    for (const auto& [name, text] : ends) {
        const double value = number(*text);
        if (value < low || value > high)
            return c.date + " 的" + name + " " + quoted(*text) + " 不在最低价 " + quoted(c.low) +
                   " 到最高价 " + quoted(c.high) + " 之间";
    }
    // A volume of zero is allowed; only a negative one is refused.
    if (number(c.volume) < 0) return c.date + " 的成交量 " + quoted(c.volume) + " 是负数";
    return {};
}

// The common end of both readers: refuses records whose values are impossible and repeated dates, sorts
// the rest by date and lists every refusal in file order. `unit` names a position ("行" or "条记录").
BarRecords KeepGoodRecords(std::vector<Candidate> candidates,
                           std::vector<marketdata::NumberedProblem> problems, const std::string& source,
                           const std::string& unit) {
    auto bad = [&](std::size_t position, const std::string& why) {
        problems.push_back({position, source + " 第 " + std::to_string(position) + " " + unit + "：" + why});
    };
    std::vector<Candidate> good;
    good.reserve(candidates.size());
    // Each candidate is moved from once. A refused one is reported under its own position and is
    // not sorted.
    for (Candidate& c : candidates) {
        if (std::string why = CheckBarValues(c); !why.empty()) {
            bad(c.position, why);
            continue;
        }
        good.push_back(std::move(c));
    }
    // Stable: of the records of one date, the first in the file comes first and is kept.
    std::stable_sort(good.begin(), good.end(),
                     [](const Candidate& a, const Candidate& b) { return a.date < b.date; });
    BarRecords result;
    std::size_t keptPosition = 0;
    for (Candidate& c : good) {
        // Dates are yyyy-mm-dd text, so string order is date order, and after the sort records of
        // one date sit next to each other.
        if (!result.series.dates.empty() && c.date == result.series.dates.back()) {
            const std::string kept = "第 " + std::to_string(keptPosition) + " " + unit;
            bad(c.position, "日期 " + c.date + " 与" + kept + "重复，保留" + kept);
            continue;
        }
        keptPosition = c.position;
        result.series.Append(std::move(c.date), std::move(c.open), std::move(c.close), std::move(c.high),
                             std::move(c.low), std::move(c.volume));
    }
    // Reader problems and value refusals are put into file order; the sort is stable, so messages
    // of one position keep the order they were added.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const auto& a, const auto& b) { return a.position < b.position; });
    result.problems.reserve(problems.size());
    for (auto& p : problems) result.problems.push_back(std::move(p.message));
    return result;
}

// Cents as decimal text, with a sign when negative: -150 -> "-1.5".
std::string SignedCents(std::int32_t cents) {
    // Widened before negating, so the lowest int32 value, whose negation does not fit in int32,
    // still converts: -150 becomes "-" plus FormatCents(150), that is "-1.5".
    const std::int64_t wide = cents;
    return wide < 0 ? "-" + FormatCents(static_cast<std::uint32_t>(-wide))
                    : FormatCents(static_cast<std::uint32_t>(wide));
}

}  // namespace

// A trailing zero of the fraction is dropped: 1200 gives "12", 1250 gives "12.5" and 1205 gives
// "12.05".
std::string FormatCents(std::uint32_t cents) {
    std::string text = std::to_string(cents / 100);
    const unsigned fraction = cents % 100;
    if (fraction != 0) {
        text.push_back('.');
        text.push_back(static_cast<char>('0' + fraction / 10));
        if (fraction % 10 != 0) text.push_back(static_cast<char>('0' + fraction % 10));
    }
    return text;
}

BarRecords ReadCsvRecords(std::string_view text, const std::string& source) {
    // The text is copied into a string stream because the CSV reader takes an istream.
    std::istringstream in{std::string(text)};
    marketdata::DailyCsvRecords read = marketdata::ReadDailyCsvRecords(in, source);
    std::vector<Candidate> candidates;
    candidates.reserve(read.records.size());
    for (marketdata::DailyCsvRecord& r : read.records) {
        candidates.push_back({r.line, std::move(r.date), std::move(r.open), std::move(r.high),
                              std::move(r.low), std::move(r.close), std::move(r.volume)});
    }
    // The reader's line numbers become positions, so every refusal is reported by line.
    return KeepGoodRecords(std::move(candidates), std::move(read.problems), source, "行");
}

BarRecords ReadDayRecords(std::string_view bytes, const std::string& source) {
    std::vector<Candidate> candidates;
    std::vector<marketdata::NumberedProblem> problems;
    auto bad = [&](std::size_t recordNo, const std::string& why) {
        problems.push_back({recordNo, source + " 第 " + std::to_string(recordNo) + " 条记录：" + why});
    };
    // Only whole records are read; a short tail is reported after the loop.
    const std::size_t count = bytes.size() / kRecordSize;
    candidates.reserve(count);
    for (std::size_t r = 0; r < count; ++r) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + r * kRecordSize;
        // The date field is a yyyymmdd number turned into text; one that is not a valid date
        // refuses just that record, numbered from 1.
        const std::string date = std::to_string(U32(p));
        auto iso = marketdata::IsoFromRequestDate(date);
        if (!iso) {
            bad(r + 1, "日期 " + date + " 不是 yyyymmdd 形式的有效日期");
            continue;
        }
        candidates.push_back({r + 1, std::move(*iso), SignedCents(I32(p + 4)), SignedCents(I32(p + 8)),
                              SignedCents(I32(p + 12)), SignedCents(I32(p + 16)),
                              std::to_string(U32(p + 24))});
    }
    // Numbered one past the last whole record, so this problem sorts after every record problem.
    if (const std::size_t tail = bytes.size() % kRecordSize; tail != 0)
        bad(count + 1, "文件末尾的 " + std::to_string(tail) + " 字节不足一条记录（每条 32 字节）");
    return KeepGoodRecords(std::move(candidates), std::move(problems), source, "条记录");
}

std::optional<BarFileName> ParseBarFileName(const std::filesystem::path& file) {
    // Both parts are lowered first, so SH600000.CSV gives code sh600000 and kind Csv; any other
    // extension gives nothing.
    const std::string stem = Lower(file.stem().string());
    const std::string ext = Lower(file.extension().string());
    if (!marketdata::IsSecurityCode(stem)) return std::nullopt;
    if (ext == ".csv") return BarFileName{stem, BarFileKind::Csv};
    if (ext == ".day") return BarFileName{stem, BarFileKind::Day};
    return std::nullopt;
}

ImportOutcome ImportBarFile(const std::filesystem::path& storeFolder, const std::filesystem::path& file,
                            ImportMode mode) {
    ImportOutcome outcome;
    const auto name = ParseBarFileName(file);
    if (!name) {
        outcome.error =
            "文件名 " + file.filename().string() +
            " 不是 sh600000.csv 或 sh600000.day 这样的形式（sh/sz 加 6 位数字），无法确定证券代码";
        return outcome;
    }
    outcome.code = name->code;

    // A failed read fills outcome.error directly.
    const auto bytes = ReadWholeFile(file, outcome.error);
    if (!bytes) return outcome;
    BarRecords read = name->kind == BarFileKind::Day ? ReadDayRecords(*bytes, file.string())
                                                     : ReadCsvRecords(*bytes, file.string());
    // Problems are returned even when the import succeeds; outcome.read counts the bars left after
    // refusals.
    outcome.problems = std::move(read.problems);
    outcome.read = read.series.Size();
    // A file with no usable bar is an error, and the store is not touched.
    if (read.series.Size() == 0) {
        outcome.error = file.string() + " 中没有可导入的记录";
        return outcome;
    }

    std::error_code ec;
    // With an error code, create_directories reports failure without throwing; an existing folder
    // is not an error.
    std::filesystem::create_directories(storeFolder, ec);
    if (ec) {
        outcome.error = "无法创建行情库文件夹 " + storeFolder.string() + "：" + ec.message();
        return outcome;
    }

    const KlineStore store(storeFolder);
    const std::filesystem::path target = store.FileOf(name->code);
    marketdata::DailySeries result = std::move(read.series);
    // The stored series is read back only in Merge mode; otherwise the imported bars replace the
    // file. An error from exists leaves the condition false, as for a missing file.
    if (mode == ImportMode::Merge && std::filesystem::exists(target, ec)) {
        try {
            // Stored bars are passed as `kept` and imported ones as `incoming`, so on a shared
            // date the imported bar replaces the stored one.
            result = MergeByDate(marketdata::ReadDailyCsvFile(target.string()), result);
        } catch (const marketdata::CsvError& e) {
            // A stored file that does not parse stops the import before anything is written.
            outcome.error = "行情库中的文件已损坏，未作改动：" + std::string(e.what());
            return outcome;
        }
    }
    try {
        // Written atomically, so a failure leaves the old stored file whole; its runtime_error
        // becomes outcome.error.
        WriteFileAtomically(target, FormatStoreCsv(result));
    } catch (const std::runtime_error& e) {
        outcome.error = e.what();
        return outcome;
    }
    // `stored` counts the whole written series, which after a merge includes the earlier stored
    // dates.
    outcome.stored = result.Size();
    return outcome;
}

}  // namespace korvane::services
