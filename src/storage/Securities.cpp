/*
 * Parses the securities list, a CSV text, into Security records and checks each one. The text must
 * be UTF-8 and start with an exact header line. After that, every non-blank line must split into
 * three fields, a known type, a code of the form sh or sz plus six digits, and a name of 1 to 50
 * characters. The first bad line throws StorageError(InvalidData) naming the source and that
 * line's number.
 */
#include "storage/Securities.h"

#include "common/Utf8.h"
#include "storage/StorageError.h"
#include "storage/Value.h"
#include "storage/Vocabulary.h"

namespace korvane::storage {

namespace {

// Line numbers count from 1 and include blank lines and the header, so they match what an editor
// shows.
[[noreturn]] void Fail(std::string_view source, std::size_t line, const std::string& cause) {
    throw StorageError(ErrorKind::InvalidData, "证券列表“" + std::string(source) + "”第 " +
                                                   std::to_string(line) + " 行有误：" + cause);
}

// Splits one CSV line; a field in double quotes may hold commas and "" for a quote.
std::vector<std::string> SplitFields(std::string_view line, std::string_view source, std::size_t number) {
    // Starts with one empty field and adds one at each comma outside quotes, so a,"b,c",d gives
    // the three fields a, b,c and d.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"' && fields.back().empty()) {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    // Lines are already split at '\n', so a quoted field cannot span lines and an open quote at
    // the end of a line is an error.
    if (quoted) Fail(source, number, "引号没有结束");
    return fields;
}

// Checks bytes exactly: sh600000 passes, while SH600000 and sh60000 fail.
bool IsStockCode(std::string_view code) {
    if (code.size() != 8 || (code.substr(0, 2) != "sh" && code.substr(0, 2) != "sz")) return false;
    for (char c : code.substr(2))
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::vector<Security> ParseSecuritiesCsv(std::string_view text, std::string_view source) {
    // The UTF-8 byte-order mark is dropped before validation, so it cannot spoil the header
    // comparison.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (!IsValidUtf8(text))
        throw StorageError(ErrorKind::InvalidData, "证券列表“" + std::string(source) + "”不是 UTF-8 编码");
    std::vector<Security> securities;
    std::size_t number = 0;
    bool header = true;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a trailing newline is still read whole.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank or whitespace-only lines are skipped, before the header too, but still counted in
        // `number`.
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        if (header) {
            // The header must match exactly: case, spaces and quotes all count.
            if (line != "StockType,StockCode,StockName")
                Fail(source, number, "第一行应为“StockType,StockCode,StockName”");
            header = false;
            continue;
        }
        std::vector<std::string> fields = SplitFields(line, source, number);
        if (fields.size() != 3)
            Fail(source, number, "应有 3 列，实有 " + std::to_string(fields.size()) + " 列");
        Security security{std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
        bool knownType = false;
        // The type must equal one of vocab::kStockTypes exactly; duplicate codes are not checked,
        // so a repeated security is kept twice.
        for (std::string_view type : vocab::kStockTypes) knownType = knownType || security.type == type;
        if (!knownType) Fail(source, number, "证券类别“" + security.type + "”不在六种类别之中");
        if (!IsStockCode(security.code))
            Fail(source, number, "证券代码“" + security.code + "”应为 sh 或 sz 加六位数字");
        // Utf8Length counts characters, not bytes, so a name of 50 Chinese characters is accepted.
        if (security.name.empty() || Utf8Length(security.name) > 50)
            Fail(source, number, "证券简称应有 1 到 50 个字符");
        securities.push_back(std::move(security));
    }
    // `header` is still true only when no non-blank line was found; a file with just the header
    // returns an empty list.
    if (header) throw StorageError(ErrorKind::InvalidData, "证券列表“" + std::string(source) + "”是空的");
    return securities;
}

}  // namespace korvane::storage
