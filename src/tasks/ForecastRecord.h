#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "forecast/ForecastComputation.h"
#include "forecast/RuleComparison.h"
#include "storage/Database.h"
#include "storage/TableView.h"
#include "tasks/ListDefinition.h"

namespace korvane::tasks {

// The record of how the forecasts fared (预测战绩). A model is an entry's (code, price type, training end)
// with the time its model was stored; its record is the days after its training end that have come, up
// to 20, each with the model's, the real and the close rule's trend as the forecast that first reached
// the day computed them. A recorded day is never written again (bars imported later do not change it),
// and a retrain or a deleted entry leaves the record of the model it replaces as it was: ForecastModel
// and ForecastRecord belong to the record alone.

// Writes, inside the caller's transaction (they open none of their own).
// The model now in the current row of a StockForecast view (its Data1 .. Data5), stored at `time`.
void RecordStoredModel(const storage::TableView& row, std::string_view time);
// The days after the training end that a forecast of the current row of a StockForecast view judged
// (lines 1 .. 20 that are not in sample), added to the record of the row's model; days the model already
// recorded stay as they are. The model is the latest recorded one of the entry whose digest matches the
// row's Data1 .. Data5; a model stored before the record was kept (or elsewhere) is recorded here with
// `time` as its time. Returns the model's number.
std::int64_t RecordForecastDays(const storage::TableView& row, const forecast::ForecastFigures& figures,
                                std::string_view time);

// Runs `write` (which saves the current row of `row`, then writes the record) in one transaction: its own
// unless one is open on the row's connection already. When it fails and the transaction is its own,
// nothing is written and the row's pending change is dropped and the row read again.
void WriteWithRecord(storage::TableView& row, const std::function<void()>& write);

// A digest of a stored model's five lists (16 hex digits): how a forecast finds the model it applied.
std::string ModelDigest(const storage::TableView& row);

// ---- reading ----

struct RecordedDay {
    std::string day;  // "yyyy-mm-dd"
    std::string predicted, real, rule;
    bool ModelRight() const noexcept { return predicted == real; }
    bool RuleRight() const noexcept { return rule == real; }
};

struct RecordedModel {
    std::int64_t id = 0;
    std::string stockType, code, name, forecastType, trainEndDate;
    std::string modelTime;          // "yyyy-mm-dd hh:mm:ss"
    std::vector<RecordedDay> days;  // by date
};

// Which models to read: all, or those of one stock and price type (both given).
struct RecordScope {
    std::string code;
    std::string forecastType;
};

// The recorded models (by code, price type, training end and the time each was stored) with their days.
// Reads only the database.
std::vector<RecordedModel> ReadForecastRecord(const storage::Database& database,
                                              const RecordScope& scope = {});

// The model against the close rule over recorded days: hits and the paired sign test.
forecast::RuleComparison CompareDays(const std::vector<RecordedDay>& days);

// The model that was current on `day` among `candidates` (models of one stock and price type that
// recorded the day): the latest stored before that day's close (15:00, local time of the stored time),
// and when every one was stored later, the earliest stored. Models stored at the same second: the one
// recorded later counts as the later.
inline constexpr std::string_view kMarketClose = " 15:00:00";
const RecordedModel* CurrentModel(const std::vector<const RecordedModel*>& candidates, std::string_view day);

// Every (code, price type, day) of the record once, as its current model recorded it, by code, price
// type and day.
struct JudgedDay {
    const RecordedModel* model = nullptr;
    const RecordedDay* day = nullptr;
};
std::vector<JudgedDay> DaysByCurrentModel(const std::vector<RecordedModel>& models);

// The totals over the record: each (code, price type, day) once, judged by its current model.
forecast::RuleComparison CompareTotals(const std::vector<RecordedModel>& models);

// The running hit rate of the model and of the rule after each day, in percent, in the order given.
struct RunningRate {
    std::string day;
    double model = 0.0;
    double rule = 0.0;
};
std::vector<RunningRate> RunningHitRates(const std::vector<RecordedDay>& days);

// The line of an entry's current model that the dashboard shows beside its readout: "训练期后 10 天：模型
// 4，规则 4", "训练期后尚无交易日" when the model has recorded no day yet, and "尚无预测战绩" when no model
// of the entry is recorded (it was stored before the record was kept and has not been forecast since).
inline constexpr std::string_view kNoRecordLine = "尚无预测战绩";
std::string AfterTrainingLine(const storage::Database& database, std::string_view code,
                              std::string_view forecastType, std::string_view trainEndDate);
std::string AfterTrainingLine(const forecast::RuleComparison& comparison);
// The same for the current row of a StockForecast view, read through the view's connection.
std::string AfterTrainingLine(const storage::TableView& row);

// The list of the window 预测战绩: one row per recorded model (ForecastModel) with its summary.
ListDefinition ForecastRecordListDefinition();

// The totals as one line for the window:
// "全部模型合计（每只股票、每种价格、每天只算一次，按当天的当前模型）： 训练期后 8 天，模型正确 5
// 天，收盘价规则正确 3 天，与规则无显著差异，p = 0.688".
std::string TotalsText(const forecast::RuleComparison& totals);

}  // namespace korvane::tasks
