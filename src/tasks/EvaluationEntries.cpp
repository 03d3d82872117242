/*
 * Turns a securities row into a trimmed Security, loads the trading dates of a code through a
 * SeriesSource, and appends an evaluation entry to the selections table. LoadTradingDates returns
 * either the dates or the source's failure text, so the caller must check which alternative it
 * got. AddEvaluationEntry never leaves a pending row behind: a key violation comes back as
 * Duplicate, and any other failure is rethrown after the row is cancelled.
 */
#include "tasks/EvaluationEntries.h"

#include "common/Text.h"
#include "storage/Columns.h"
#include "storage/StorageError.h"
#include "storage/Vocabulary.h"

namespace korvane::tasks {

namespace col = storage::col;

Security SecurityFromRow(const storage::TableView& row) {
    auto trimmed = [&](std::string_view column) { return std::string(TrimBlanks(row.GetText(column))); };
    return {trimmed(col::StockType), trimmed(col::StockCode), trimmed(col::StockName)};
}

std::variant<std::vector<std::string>, std::string> LoadTradingDates(SeriesSource& source,
                                                                     std::string_view code,
                                                                     std::string_view today,
                                                                     std::stop_token stop) {
    marketdata::DailySeries series;
    // Load reports failure by returning a message; the series is read only when it returns none,
    // and history always starts at forecast::kHistoryBegin.
    if (std::optional<std::string> failure = source.Load(code, forecast::kHistoryBegin, today, series, stop))
        return std::move(*failure);
    return std::move(series.dates);
}

AddResult AddEvaluationEntry(storage::TableView& selections, const Security& security,
                             std::string_view forecastType,
                             const std::array<std::string, forecast::kPeriodCount>& periods) {
    // Append opens a pending row, so every failure path below cancels it before returning or
    // rethrowing, leaving the view browsing.
    selections.Append();
    try {
        selections.SetText(col::StockType, security.stockType);
        selections.SetText(col::StockCode, security.stockCode);
        selections.SetText(col::StockName, security.stockName);
        selections.SetText(col::ForecastType, forecastType);
        selections.SetText(col::TestStatus, storage::vocab::NotEvaluated);
        selections.SetText(col::IsPool, storage::vocab::NotInPool);
        // Period column n takes periods[n - 1], so periods[0] fills Period(1).
        for (int n = 1; n <= forecast::kPeriodCount; ++n)
            selections.SetText(col::Period(n), periods[static_cast<std::size_t>(n - 1)]);
        selections.Post();
    } catch (const storage::StorageError& e) {
        selections.Cancel();
        if (e.Kind() == storage::ErrorKind::KeyViolation) return AddResult::Duplicate;
        throw;
    } catch (...) {
        selections.Cancel();
        throw;
    }
    return AddResult::Added;
}

}  // namespace korvane::tasks
