#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "forecast/ForecastComputation.h"
#include "gp/ModelPersistence.h"
#include "marketdata/HttpClient.h"
#include "marketdata/KlineDates.h"
#include "storage/TableView.h"
#include "tasks/CloudClient.h"
#include "tasks/Retry.h"
#include "tasks/SeriesSource.h"

namespace korvane::tasks {

// The forecast of one trained entry: its stored model applied to the trading days after `trainEndDate`.
struct ForecastRequest {
    std::string code;  // "sh000001"
    forecast::PriceType type = forecast::PriceType::High;
    std::string trainEndDate;  // "yyyy-mm-dd"
    gp::FlatTree model;        // the five stored lists
    std::string today;         // "yyyy-mm-dd": the last day downloaded; empty for today's local date
};

// What a forecast delivers: every figure the forecast window shows and the row stores, and the model.
struct ForecastDone {
    forecast::ForecastFigures figures;
    std::string formula;  // the model in infix notation
};

// forecast::RowsUnavailable: the training end date is not among the downloaded days (its message says
// why); nothing is stored. Stopped: the user stopped (or closed the window) during the download.
// LoadFailed: the attempts ran out.
using ForecastOutcome = std::variant<ForecastDone, forecast::RowsUnavailable, Stopped, LoadFailed>;

// Reports each failed download before the next attempt.
using ForecastProgress = std::function<void(const LoadFailed&)>;

// Rebuilds the model, downloads the history from the first history day up to today and computes the
// forecast. A failed download is repeated with the policy's growing pause until it succeeds, the
// attempts run out or `stop` is requested (the source gets `stop`, so a download in flight ends too).
// Throws gp::ModelFormatError when the stored lists describe no tree (before anything is downloaded),
// std::invalid_argument when a bar holds a value that is no number.
ForecastOutcome RunForecast(const ForecastRequest& request, SeriesSource& source,
                            const ForecastProgress& progress, std::stop_token stop,
                            const RetryPolicy& retry = {});

// The request of the current row of a StockForecast view: code, price type, training end date and the
// model from its Data1 .. Data5. Throws std::invalid_argument when the row's ForecastType is neither
// "最高价" nor "最低价".
ForecastRequest ForecastRequestFromRow(const storage::TableView& row);

// Stores a forecast in the current row of a StockForecast view and posts it: ForecastAccuracy ("0.##"),
// ForecastStatus, ForecastDate, ForecastTrend, ForecastStrategy, Date0 .. Date20 ("yy-mm-dd"),
// Real0 .. Real20, Forecast0 .. Forecast21 (Forecast21 is 0 once the forecast has ended). The days after
// the training end it judged are added to the record of the row's model (RecordForecastDays) at `time`
// ("yyyy-mm-dd hh:mm:ss"; empty: now), in the same transaction.
void StoreForecast(storage::TableView& row, const forecast::ForecastFigures& figures,
                   std::string_view time = {});

// "yyyy-mm-dd hh:mm:ss" of the local time `clock` gives: the UpdateTime of log rows and uploads.
std::string LogTimeText(const marketdata::Clock& clock = std::chrono::system_clock::now);

// Appends a SysLogForecast row for the current (stored) row of a StockForecast view unless the log holds
// one with the same KorvaneID, stock, price type, training end, forecast date, trend, strategy, accuracy,
// status and training scores; `log` is a writable view of SysLogForecast, whose filter is restored
// afterwards. True when a row was appended: the outcome is new and should be uploaded.
bool AppendForecastLog(storage::TableView& log, const storage::TableView& row, std::string_view korvaneId,
                       std::string_view updateTime);

// The query of the forecast upload for the current row of a StockForecast view, keys in the order the
// cloud service documents: the log row's columns, Date0 .. Date20, Real0 .. Real20, Forecast0 ..
// Forecast21, then UpdateTime.
std::vector<std::pair<std::string, std::string>> ForecastUploadQuery(const storage::TableView& row,
                                                                     std::string_view korvaneId,
                                                                     std::string_view updateTime);

// Sends an upload query to the cloud service of `account`. Blocks on the network: call it off the
// interface thread, after the row and its log row are stored, so that a failure loses nothing. Throws
// CloudError (show kCloudUnreachableMessage, or CloudErrorMessage for a refusal).
void UploadForecast(const CloudAccount& account,
                    const std::vector<std::pair<std::string, std::string>>& query,
                    const marketdata::HttpLimits& limits = {});

}  // namespace korvane::tasks
