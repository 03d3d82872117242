#include "services/kline/BarImport.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/AtomicFile.h"
#include "marketdata/KlineDates.h"
#include "marketdata/SecurityCode.h"
#include "services/kline/KlineStore.h"

namespace korvane::services {

namespace {

constexpr std::size_t kRecordSize = 32;

std::uint32_t U32(const unsigned char* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::int32_t I32(const unsigned char* p) noexcept {
    return std::bit_cast<std::int32_t>(U32(p));
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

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

}  // namespace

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

marketdata::CsvReadResult ReadDayRecords(std::string_view bytes, const std::string& source) {
    marketdata::CsvReadResult result;
    auto bad = [&](std::size_t recordNo, const std::string& why) {
        result.problems.push_back(source + " 第 " + std::to_string(recordNo) + " 条记录：" + why);
    };
    const std::size_t count = bytes.size() / kRecordSize;
    for (std::size_t r = 0; r < count; ++r) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + r * kRecordSize;
        const std::string date = std::to_string(U32(p));
        const std::int32_t open = I32(p + 4), high = I32(p + 8), low = I32(p + 12), close = I32(p + 16);
        const std::uint32_t volume = U32(p + 24);
        const auto iso = marketdata::IsoFromRequestDate(date);
        if (!iso) {
            bad(r + 1, "日期 " + date + " 不是 yyyymmdd 形式的有效日期");
            continue;
        }
        if (open <= 0 || high <= 0 || low <= 0 || close <= 0) {
            bad(r + 1, *iso + " 的价格不是正数");
            continue;
        }
        if (high < low) {
            bad(r + 1, *iso + " 的最高价低于最低价");
            continue;
        }
        if (!result.series.dates.empty() && *iso <= result.series.dates.back()) {
            bad(r + 1, "日期 " + *iso + " 不晚于上一条的 " + result.series.dates.back());
            continue;
        }
        auto price = [](std::int32_t cents) { return FormatCents(static_cast<std::uint32_t>(cents)); };
        result.series.Append(*iso, price(open), price(close), price(high), price(low),
                             std::to_string(volume));
    }
    if (const std::size_t tail = bytes.size() % kRecordSize; tail != 0)
        bad(count + 1, "文件末尾的 " + std::to_string(tail) + " 字节不足一条记录（每条 32 字节）");
    return result;
}

std::optional<BarFileName> ParseBarFileName(const std::filesystem::path& file) {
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

    const auto bytes = ReadWholeFile(file, outcome.error);
    if (!bytes) return outcome;
    marketdata::CsvReadResult read;
    if (name->kind == BarFileKind::Day) {
        read = ReadDayRecords(*bytes, file.string());
    } else {
        std::istringstream in(*bytes);
        read = marketdata::ReadDailyCsvSkippingBad(in, file.string());
    }
    outcome.problems = std::move(read.problems);
    outcome.read = read.series.Size();
    if (read.series.Size() == 0) {
        outcome.error = file.string() + " 中没有可导入的记录";
        return outcome;
    }

    std::error_code ec;
    std::filesystem::create_directories(storeFolder, ec);
    if (ec) {
        outcome.error = "无法创建行情库文件夹 " + storeFolder.string() + "：" + ec.message();
        return outcome;
    }

    const KlineStore store(storeFolder);
    const std::filesystem::path target = store.FileOf(name->code);
    marketdata::DailySeries result = std::move(read.series);
    if (mode == ImportMode::Merge && std::filesystem::exists(target, ec)) {
        try {
            result = MergeByDate(marketdata::ReadDailyCsvFile(target.string()), result);
        } catch (const marketdata::CsvError& e) {
            outcome.error = "行情库中的文件已损坏，未作改动：" + std::string(e.what());
            return outcome;
        }
    }
    try {
        WriteFileAtomically(target, FormatStoreCsv(result));
    } catch (const std::runtime_error& e) {
        outcome.error = e.what();
        return outcome;
    }
    outcome.stored = result.Size();
    return outcome;
}

}  // namespace korvane::services
