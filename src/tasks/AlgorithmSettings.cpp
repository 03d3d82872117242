/*
 * Converts between the settings window's twelve texts and the two parameter sets of the
 * AlgorithmSet row. kRules holds each parameter's column function, integer flag, range and
 * default, looked up by the field's position within its set, with field / kSettingsPerSet + 1 as
 * the set number. Every text passes through HalfWidth and TrimBlanks before parsing, so full-width
 * input counts. CheckSettings runs presence, range and whole-number checks in a fixed order and
 * reports the first failure. SaveSettings writes nothing unless that check finds no problem.
 */
#include "tasks/AlgorithmSettings.h"

#include <climits>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include "common/Number.h"
#include "common/Text.h"
#include "storage/Columns.h"
#include "storage/TableView.h"

namespace korvane::tasks {

namespace {

namespace col = storage::col;

// One rule per parameter, shared by both sets; a rule without a low bound is skipped by
// CheckRanges and bounded by CheckWholeNumbers instead.
struct FieldRule {
    const char* name;                 // as the messages call it
    std::string (*column)(int set);   // the AlgorithmSet column of set 1 or 2
    bool integer;                     // an Integer column
    std::optional<double> low, high;  // the range checked, both ends included
    const char* defaultText;
};

// Each default lies inside its rule's range, e.g. "10" within 1 to 20, so DefaultSettingsTexts
// always passes CheckSettings.
const FieldRule kRules[kSettingsPerSet] = {
    {"种群大小", col::PopSize, true, 30.0, 500.0, "30"},
    {"杂交概率", col::PC, false, 0.0, 1.0, "0.8"},
    {"变异概率", col::PM, false, 0.0, 1.0, "0.1"},
    {"初使树最大树深", col::MaxCreatelever, true, 1.0, 20.0, "10"},
    {"演化树最大树深", col::MaxCrosMutlever, true, 1.0, 20.0, "20"},
    {"最大运行代数", col::Maxgeneration, true, std::nullopt, std::nullopt, "1000"},
};

// A number typed through a Chinese input method comes in full-width form ("３０", "０．８", "－１"): its
// digits, point and minus become the plain ones and an ideographic space a blank, so that it reads as
// the number it is and trims like any other text. Everything else stays as typed.
std::string HalfWidth(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view rest = text.substr(i);
        if (rest.size() >= 3 && rest.starts_with("\xEF\xBC")) {  // U+FF00 .. U+FF3F
            const auto last = static_cast<unsigned char>(rest[2]);
            char ascii = 0;
            if (last >= 0x90 && last <= 0x99) ascii = static_cast<char>('0' + (last - 0x90));  // ０ .. ９
            if (last == 0x8E) ascii = '.';                                                     // ．
            if (last == 0x8D) ascii = '-';                                                     // －
            if (ascii) {
                plain += ascii;
                i += 3;
                continue;
            }
        }
        // The ideographic space is also three bytes long, so i moves past all of it.
        if (rest.starts_with("\u3000")) {
            plain += ' ';
            i += 3;
            continue;
        }
        // Anything else, including the remaining bytes of other multi-byte characters, is copied
        // one byte at a time, so those sequences pass through unchanged.
        plain += text[i++];
    }
    return plain;
}

std::optional<double> NumberOf(const std::string& text) {
    // Half-width conversion comes first so that ideographic spaces become blanks TrimBlanks can
    // remove; e.g. a full-width 30 padded with ideographic spaces reads as 30.
    return ParseDecimal(TrimBlanks(HalfWidth(text)));
}

// The range checks of one set, in table order.
std::optional<SettingsProblem> CheckRanges(const SettingsTexts& texts, std::size_t first) {
    for (std::size_t i = 0; i < kSettingsPerSet; ++i) {
        const FieldRule& rule = kRules[i];
        // The generation count has no range here; CheckWholeNumbers bounds it.
        if (!rule.low) continue;
        const std::optional<double> value = NumberOf(texts[first + i]);
        // Presence has already passed for this set, so a missing number here means text that does
        // not parse.
        if (!value) return SettingsProblem{first + i, std::string(rule.name) + "必须是数字!"};
        if (*value < *rule.low || *value > *rule.high)
            return SettingsProblem{first + i, std::string(rule.name) + "必须在" + FormatShortest(*rule.low) +
                                                  "到" + FormatShortest(*rule.high) + "之间!"};
    }
    return std::nullopt;
}

std::optional<SettingsProblem> CheckPresence(const SettingsTexts& texts, std::size_t first) {
    for (std::size_t i = 0; i < kSettingsPerSet; ++i)
        if (TrimBlanks(HalfWidth(texts[first + i])).empty())
            return SettingsProblem{first + i, std::string("请您输入") + kRules[i].name + "!"};
    return std::nullopt;
}

// What the Integer columns can hold: the generation count must also be one the engine can run.
std::optional<SettingsProblem> CheckWholeNumbers(const SettingsTexts& texts) {
    // Walks all twelve texts, set 1 first, because CheckSettings calls this once, after both sets
    // have passed presence and range checks.
    for (std::size_t field = 0; field < texts.size(); ++field) {
        const FieldRule& rule = kRules[field % kSettingsPerSet];
        if (!rule.integer) continue;
        const std::optional<double> value = NumberOf(texts[field]);
        const bool whole = value && *value == std::floor(*value);
        // Without a range rule the value must parse as a whole number in 0..INT_MAX; e.g. 1e10 or
        // -1 fails, and a text that does not parse fails before *value is read.
        if (!rule.low) {
            if (!whole || *value < 0 || *value > INT_MAX)
                return SettingsProblem{
                    field, std::string(rule.name) + "必须是0到" + std::to_string(INT_MAX) + "之间的整数!"};
        } else if (!whole) {
            return SettingsProblem{field, std::string(rule.name) + "必须是整数!"};
        }
    }
    return std::nullopt;
}

}  // namespace

SettingsTexts DefaultSettingsTexts() {
    SettingsTexts texts;
    // field % kSettingsPerSet repeats the six defaults for set 2.
    for (std::size_t field = 0; field < texts.size(); ++field)
        texts[field] = kRules[field % kSettingsPerSet].defaultText;
    return texts;
}

SettingsTexts LoadSettingsTexts(const storage::Database& database) {
    const storage::TableView row =
        database.OpenTable(storage::tbl::AlgorithmSet, storage::ViewAccess::ReadOnly);
    if (row.RecordCount() == 0) return DefaultSettingsTexts();
    SettingsTexts texts;
    for (std::size_t field = 0; field < texts.size(); ++field) {
        // Fields 0 to 5 map to set 1 and 6 to 11 to set 2; e.g. field 7 reads column PC of set 2.
        const int set = static_cast<int>(field / kSettingsPerSet) + 1;
        const std::optional<double> value = row.GetNumber(kRules[field % kSettingsPerSet].column(set));
        // Whole numbers (the Integer columns hold nothing else) in plain digits: "100000", not "1e+05".
        if (!value)
            texts[field].clear();
        else if (*value == std::floor(*value) && std::fabs(*value) < 1e15)
            texts[field] = std::to_string(static_cast<long long>(*value));
        else
            texts[field] = FormatShortest(*value);
    }
    return texts;
}

std::optional<SettingsProblem> CheckSettings(const SettingsTexts& texts) {
    for (std::size_t first : {std::size_t{0}, kSettingsPerSet}) {
        if (auto problem = CheckPresence(texts, first)) return problem;
        if (auto problem = CheckRanges(texts, first)) return problem;
    }
    return CheckWholeNumbers(texts);
}

void SaveSettings(const storage::Database& database, const SettingsTexts& texts) {
    // Validation throws before OpenTable, so a bad field leaves the table untouched; passing it
    // also guarantees that NumberOf below yields a value for every field.
    if (auto problem = CheckSettings(texts)) throw std::invalid_argument(problem->message);
    storage::TableView row = database.OpenTable(storage::tbl::AlgorithmSet);
    // An empty table gets its row through Append; otherwise the view's current row is edited.
    if (row.RecordCount() == 0)
        row.Append();
    else
        row.Edit();
    for (std::size_t field = 0; field < texts.size(); ++field) {
        const int set = static_cast<int>(field / kSettingsPerSet) + 1;
        row.SetNumber(kRules[field % kSettingsPerSet].column(set), *NumberOf(texts[field]));
    }
    row.Post();
}

}  // namespace korvane::tasks
