#include "tasks/ListDefinition.h"

#include <algorithm>

#include "common/Number.h"
#include "common/Text.h"
#include "storage/FilterText.h"
#include "storage/Value.h"

namespace korvane::tasks {

namespace {

using Kind = ListFilter::Kind;

// The text a choice filter's choice `text` narrows to; nothing for a text that is none of its choices.
std::string_view MatchOf(const ListFilter& filter, std::string_view text) {
    const auto found = std::find(filter.choices.begin(), filter.choices.end(), text);
    const auto index = static_cast<std::size_t>(found - filter.choices.begin());
    if (found == filter.choices.end() || index >= filter.matches.size()) return {};
    return filter.matches[index];
}

std::string_view FixedMatch(const ListFilter& filter) {
    const auto index = static_cast<std::size_t>(std::max(0, filter.initialChoice));
    return index < filter.matches.size() ? std::string_view(filter.matches[index]) : std::string_view();
}

// The clause of a choice: its column contains the text as it stands, so the one blank of "not in the
// pool" is a text to match, not a blank to trim away.
std::string ChoiceClause(const ListFilter& filter, std::string_view match) {
    return match.empty() ? std::string() : storage::ContainsClause(filter.column, match);
}

// The caption without its colon: “超过60%概率”.
std::string Named(const ListFilter& filter) {
    std::string_view caption = filter.caption;
    for (std::string_view colon : {":", "："})
        if (caption.ends_with(colon)) caption.remove_suffix(colon.size());
    return "“" + std::string(caption) + "”";
}

// A filter that no row passes: a column both empty and not empty.
std::string NoRow(std::string_view column) {
    return storage::JoinClauses({storage::NotEmptyClause(column), storage::EqualsClause(column, "")});
}

}  // namespace

std::string ContainsFilter(const std::vector<std::pair<std::string_view, std::string>>& texts) {
    std::vector<std::string> clauses;
    for (const auto& [column, text] : texts) {
        const std::string_view value = TrimBlanks(text);
        if (!value.empty()) clauses.push_back(storage::ContainsClause(column, value));
    }
    return storage::JoinClauses(clauses);
}

ListFilterOutcome BuildListFilter(const ListDefinition& list, const std::vector<std::string>& texts) {
    ListFilterOutcome outcome;
    std::vector<std::string> clauses;
    std::string noRow;
    for (std::size_t i = 0; i < list.filters.size(); ++i) {
        const ListFilter& filter = list.filters[i];
        if (filter.kind == Kind::Fixed) {
            clauses.push_back(ChoiceClause(filter, FixedMatch(filter)));
            continue;
        }
        const std::string_view text = i < texts.size() ? std::string_view(texts[i]) : std::string_view();
        if (filter.kind == Kind::Choice) {
            clauses.push_back(ChoiceClause(filter, MatchOf(filter, text)));
            continue;
        }
        const std::string_view value = TrimBlanks(text);
        if (value.empty()) continue;
        if (filter.kind == Kind::Contains) {
            clauses.push_back(storage::ContainsClause(filter.column, value));
            continue;
        }
        const std::optional<double> number = ParseDecimal(value);
        if (number && *number >= filter.low && *number <= filter.high) {
            clauses.push_back(storage::NumberEqualsClause(filter.column, *number));
        } else if (outcome.mistake.empty()) {
            outcome.mistake = Named(filter) + "须为 " + storage::FormatNumber(filter.low) + " 到 " +
                              storage::FormatNumber(filter.high) + " 的数字";
            noRow = NoRow(filter.column);
        }
    }
    if (!noRow.empty()) {
        // The fixed clauses stay, so that the rows read still serve once the text is mended.
        clauses = {FixedFilterText(list), noRow};
    }
    outcome.filter = storage::JoinClauses(clauses);
    return outcome;
}

std::string ListFilterText(const ListDefinition& list, const std::vector<std::string>& texts) {
    return BuildListFilter(list, texts).filter;
}

std::string FixedFilterText(const ListDefinition& list) {
    std::vector<std::string> clauses;
    for (const ListFilter& filter : list.filters)
        if (filter.kind == Kind::Fixed) clauses.push_back(ChoiceClause(filter, FixedMatch(filter)));
    return storage::JoinClauses(clauses);
}

std::string RecordCountText(std::size_t count) {
    return "记录数：[" + std::to_string(count) + "]";
}

std::optional<std::size_t> NextBatchPosition(std::size_t position, bool sameEntryStillThere,
                                             std::size_t recordCount) {
    const std::size_t next = sameEntryStillThere ? position + 1 : position;
    if (next >= recordCount) return std::nullopt;
    return next;
}

}  // namespace korvane::tasks
