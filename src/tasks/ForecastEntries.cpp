/*
 * Builds and adds forecast entries. FindNewEntry looks for the stock's pool row in StockSelection,
 * matching code and price type with a trimmed IsPool equal to the pool mark, and copies its
 * values, grade and accuracies included, through EntryFromPoolRow. Failing that, it falls back to
 * StockInfo for type, code and name only. AddForecastEntry checks the training end date, then
 * appends one StockForecast row, fills and posts it, and cancels the pending row on any failure
 * before the error goes on.
 */
#include "tasks/ForecastEntries.h"

#include <stdexcept>

#include "common/Text.h"
#include "common/Utf8.h"
#include "marketdata/KlineDates.h"
#include "storage/Columns.h"
#include "storage/FilterText.h"
#include "storage/StorageError.h"
#include "storage/Vocabulary.h"

namespace korvane::tasks {

namespace {

namespace col = storage::col;

// Every copied value goes through TrimBlanks, so a value with leading or trailing blanks in the
// table is stored in the new entry without them.
std::string Trimmed(const storage::TableView& view, std::string_view column) {
    return std::string(TrimBlanks(view.GetText(column)));
}

}  // namespace

NewEntry EntryFromPoolRow(const storage::TableView& pool) {
    return {Trimmed(pool, col::StockType),   Trimmed(pool, col::StockCode),
            Trimmed(pool, col::StockName),   Trimmed(pool, col::ForecastType),
            Trimmed(pool, col::TestResult),  Trimmed(pool, col::AccuracyAbove60),
            Trimmed(pool, col::AccuracyAvg), Trimmed(pool, col::AccuracyMin),
            Trimmed(pool, col::AccuracyMax)};
}

std::optional<NewEntry> FindNewEntry(const storage::Database& database, std::string_view code,
                                     std::string_view forecastType) {
    storage::TableView pool = database.OpenTable(storage::tbl::StockSelection, storage::ViewAccess::ReadOnly);
    // Several rows can match code and price type. Only the first whose IsPool mark is the pool
    // mark is taken; rows outside the pool are passed over.
    pool.SetFilter(storage::JoinClauses({storage::EqualsClause(col::StockCode, code),
                                         storage::EqualsClause(col::ForecastType, forecastType)}));
    for (; !pool.Eof(); pool.Next())
        if (TrimBlanks(pool.GetText(col::IsPool)) == storage::vocab::InPool) return EntryFromPoolRow(pool);

    storage::TableView info = database.OpenTable(storage::tbl::StockInfo, storage::ViewAccess::ReadOnly);
    info.SetFilter(storage::EqualsClause(col::StockCode, code));
    // A code that StockInfo does not know yields no entry at all rather than an entry with empty
    // stock fields.
    if (info.Eof()) return std::nullopt;
    NewEntry entry;
    entry.stockType = Trimmed(info, col::StockType);
    entry.stockCode = Trimmed(info, col::StockCode);
    entry.stockName = Trimmed(info, col::StockName);
    // The price type comes from the argument, not from StockInfo, and the grade and accuracy
    // strings stay empty.
    entry.forecastType = std::string(TrimBlanks(forecastType));
    return entry;
}

AddResult AddForecastEntry(storage::TableView& forecasts, const NewEntry& entry,
                           std::string_view trainEndDate) {
    // An entry without a valid training end date could never be trained.
    if (!marketdata::RequestDateFromIso(trainEndDate))
        throw std::invalid_argument(trainEndDate.empty() ? std::string("请先选择训练日期止")
                                                         : "训练日期止“" + QuoteForMessage(trainEndDate) +
                                                               "”不是 yyyy-mm-dd 格式的有效日期");
    forecasts.Append();
    try {
        forecasts.SetText(col::StockType, entry.stockType);
        forecasts.SetText(col::StockCode, entry.stockCode);
        forecasts.SetText(col::StockName, entry.stockName);
        forecasts.SetText(col::ForecastType, entry.forecastType);
        forecasts.SetText(col::TrainEndDate, trainEndDate);
        forecasts.SetText(col::TrainStatus, storage::vocab::NotTrained);
        forecasts.SetText(col::ForecastStatus, storage::vocab::ForecastOpen);
        forecasts.SetText(col::TestResult, entry.testResult);
        forecasts.SetText(col::AccuracyAbove60, entry.accuracyAbove60);
        forecasts.SetText(col::AccuracyAvg, entry.accuracyAvg);
        forecasts.SetText(col::AccuracyMin, entry.accuracyMin);
        forecasts.SetText(col::AccuracyMax, entry.accuracyMax);
        forecasts.Post();
    } catch (const storage::StorageError& e) {
        forecasts.Cancel();
        // A key violation on Post means a row with the same key is already stored. It becomes
        // Duplicate rather than an error, after the pending row is cancelled; any other
        // StorageError is rethrown.
        if (e.Kind() == storage::ErrorKind::KeyViolation) return AddResult::Duplicate;
        throw;
    } catch (...) {
        forecasts.Cancel();
        throw;
    }
    return AddResult::Added;
}

}  // namespace korvane::tasks
