/*
 * Holds the cloud service's fixed key tables and its value helpers. ForecastUploadKeys and
 * TestUploadKeys list, for each upload kind, every key with its value kind and whether it is
 * required; ReportAttributes lists a report's attribute names. Each table is built once, on first
 * use, in a function-local static and returned by reference. CanonicalAccuracy and
 * HasForbiddenCharacter judge incoming values, and EscapeXmlAttribute keeps text inside a
 * double-quoted attribute, as OkReply and ErrorReply use it.
 */
#include "services/cloud/CloudProtocol.h"

#include <algorithm>
#include <cstdint>

namespace korvane::services::cloud {

namespace {

void AddSeries(std::vector<UploadKey>& keys, const std::string& prefix, int last, ValueKind kind,
               bool required) {
    // `last` is inclusive: prefix "Date" with 20 gives Date0 to Date20, which is 21 keys.
    for (int i = 0; i <= last; ++i) keys.push_back({prefix + std::to_string(i), kind, required});
}

using enum ValueKind;

std::vector<UploadKey> MakeForecastUploadKeys() {
    // The accuracies may be empty (a stock not evaluated yet); the chart's values may not.
    std::vector<UploadKey> keys = {
        {"KorvaneID", Text, true},
        {"StockType", StockType, true},
        {"StockCode", Text, true},
        {"StockName", Text, false},
        {"ForecastType", PriceType, true},
        {"TrainEndDate", Date, true},
        {"TrainBestFitness", Text, false},
        {"TrainBestTrendAccuracy", Accuracy, false},
        {"ForecastDate", Date, true},
        {"ForecastTrend", Text, false},
        {"ForecastStrategy", Text, false},
        {"ForecastAccuracy", Accuracy, false},
        {"ForecastStatus", Text, false},
        {"TestResult", Text, false},
        {"AccuracyAbove60", Accuracy, false},
        {"AccuracyAvg", Accuracy, false},
        {"AccuracyMin", Accuracy, false},
        {"AccuracyMax", Accuracy, false},
    };
    AddSeries(keys, "Date", 20, Text, false);
    AddSeries(keys, "Real", 20, Number, true);
    // Forecast runs one further than Date and Real, to 22 keys, which makes 83 keys in all with
    // the 18 above and UpdateTime.
    AddSeries(keys, "Forecast", 21, Number, true);
    keys.push_back({"UpdateTime", DateTime, false});
    return keys;
}

std::vector<std::string> MakeReportAttributes() {
    std::vector<std::string> names = {"StockCode",     "StockName",        "StockType",
                                      "ForecastType",  "ForecastAccuracy", "ForecastDate",
                                      "ForecastTrend", "ForecastStrategy", "ForecastStatus"};
    for (int i = 0; i <= 20; ++i) names.push_back("Date" + std::to_string(i));
    for (int i = 0; i <= 20; ++i) names.push_back("Real" + std::to_string(i));
    // There are 73 names in all: the nine above, then 21 Date, 21 Real and 22 Forecast names.
    for (int i = 0; i <= 21; ++i) names.push_back("Forecast" + std::to_string(i));
    return names;
}

}  // namespace

const std::vector<UploadKey>& ForecastUploadKeys() {
    // A function-local static is initialized once, even when first calls come at the same time,
    // and the reference stays valid for the rest of the program.
    static const std::vector<UploadKey> keys = MakeForecastUploadKeys();
    return keys;
}

const std::vector<UploadKey>& TestUploadKeys() {
    static const std::vector<UploadKey> keys = {
        {"KorvaneID", Text, true},
        {"StockType", StockType, true},
        {"StockCode", Text, true},
        {"StockName", Text, false},
        {"ForecastType", PriceType, true},
        {"TestResult", Text, false},
        {"AccuracyAbove60", Accuracy, false},
        {"AccuracyAvg", Accuracy, false},
        {"AccuracyMin", Accuracy, false},
        {"AccuracyMax", Accuracy, false},
        {"UpdateTime", DateTime, false},
    };
    return keys;
}

const std::vector<std::string>& ReportAttributes() {
    static const std::vector<std::string> names = MakeReportAttributes();
    return names;
}

// Rewrites an accuracy as its shortest decimal text within 0 to 100, or gives nothing. For
// example, "075.50" gives "75.5", "1e2" gives "100", "5e-3" gives "0.005" and ".5" gives "0.5",
// while "100.5", "-3" and "abc" give nothing.
std::optional<std::string> CanonicalAccuracy(std::string_view text) {
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const auto isDigit = [&](std::size_t at) {
        return at < text.size() && text[at] >= '0' && text[at] <= '9';
    };
    // The significant digits, and where the point stands among them.
    std::string digits;
    std::int64_t point = 0;
    // `point` counts the digits before the decimal point, so it ends as the point's position
    // within `digits`.
    for (; isDigit(i); ++i, ++point) digits += text[i];
    if (i < text.size() && text[i] == '.') {
        for (++i; isDigit(i); ++i) digits += text[i];
    }
    if (digits.empty()) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool down = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!isDigit(i)) return std::nullopt;
        // Any exponent beyond the length of a value moves every digit out of range or out of the limit.
        std::int64_t exponent = 0;
        for (; isDigit(i); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 100'000);
        point += down ? -exponent : exponent;
    }
    if (i != text.size()) return std::nullopt;

    const std::size_t lead = digits.find_first_not_of('0');
    // The all-zero case returns before the sign check below, which rejects only nonzero negatives.
    if (lead == std::string::npos) return "0";  // "-0", "0.000", "0e5"
    digits.erase(0, lead);
    // Each stripped leading zero moves the point one place left: "075.50" has point 3, then "7550"
    // with point 2, and trailing zeros then leave "755".
    point -= static_cast<std::int64_t>(lead);
    digits.erase(digits.find_last_not_of('0') + 1);
    if (negative) return std::nullopt;
    // 100 is the only number with three digits before the point that is in range.
    if (point > 3 || (point == 3 && digits != "1")) return std::nullopt;
    // Bounds the run of zeros that the "0." branch would build, before the final length check.
    if (point < -static_cast<std::int64_t>(kMaxValueChars)) return std::nullopt;

    std::string canonical;
    const auto size = static_cast<std::int64_t>(digits.size());
    // There are three layouts. A point at or before the first digit adds leading zeros ("5" with
    // -2 gives "0.005"); a point at or past the end adds trailing zeros ("1" with 3 gives "100");
    // otherwise the point is inserted.
    if (point <= 0) {
        canonical = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= size) {
        canonical = digits + std::string(static_cast<std::size_t>(point - size), '0');
    } else {
        canonical = digits.substr(0, static_cast<std::size_t>(point)) + "." +
                    digits.substr(static_cast<std::size_t>(point));
    }
    if (canonical.size() > kMaxValueChars) return std::nullopt;
    return canonical;
}

bool HasForbiddenCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        if (i + length > text.size()) return true;  // cut short: not the well-formed text this expects
        // Decodes one UTF-8 sequence: "é" (C3 A9) gives (0x03 << 6) | 0x29 = 0xE9.
        char32_t c = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        // Rejects control code points: everything below 0x20, which includes tab and line breaks,
        // and 0x7F to 0x9F.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
        if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
            (c >= 0x2066 && c <= 0x2069))
            return true;
        if (c == 0xFFFE || c == 0xFFFF) return true;
    }
    return false;
}

// Escapes text for a double-quoted value: &, <, > and " become entities, while a single quote is
// kept as is; e.g. a<b becomes "a&lt;b".
std::string EscapeXmlAttribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // A parser would turn these into blanks inside an attribute value.
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string OkReply() {
    return std::string(kXmlDeclaration) + "<Reply><Item Result=\"OK\"/></Reply>";
}

std::string ErrorReply(std::string_view reason) {
    // The reason is escaped, so a quote in it cannot end the attribute: say "hi" becomes
    // Reason="say &quot;hi&quot;".
    return std::string(kXmlDeclaration) + "<Reply><Item Result=\"Error\" Reason=\"" +
           EscapeXmlAttribute(reason) + "\"/></Reply>";
}

}  // namespace korvane::services::cloud
