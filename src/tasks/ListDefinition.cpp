#include "tasks/ListDefinition.h"

#include "common/Text.h"
#include "storage/FilterText.h"

namespace korvane::tasks {

std::string ContainsFilter(const std::vector<std::pair<std::string_view, std::string>>& texts) {
    std::vector<std::string> clauses;
    for (const auto& [column, text] : texts) {
        const std::string_view value = TrimBlanks(text);
        if (!value.empty()) clauses.push_back(storage::ContainsClause(column, value));
    }
    return storage::JoinClauses(clauses);
}

std::string ListFilterText(const ListDefinition& list, const std::vector<std::string>& texts) {
    std::vector<std::pair<std::string_view, std::string>> pairs;
    for (std::size_t i = 0; i < list.filters.size() && i < texts.size(); ++i)
        pairs.emplace_back(list.filters[i].column, texts[i]);
    return ContainsFilter(pairs);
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
