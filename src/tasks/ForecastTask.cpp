/*
 * Turns a StockForecast row's stored model into a forecast and keeps its outcome.
 * ForecastRequestFromRow reads the code, price type, training end and five model lists;
 * RunForecast rebuilds the tree, downloads the daily series with retries and evaluates the tree on
 * each sample. StoreForecast writes the figures back into the row and adds the judged days to the
 * model's record in one transaction. AppendForecastLog then logs only an outcome not seen before,
 * and ForecastUploadQuery with UploadForecast send the same row's columns to the cloud service.
 */
#include "tasks/ForecastTask.h"

#include <ctime>
#include <stdexcept>

#include "common/CloudPaths.h"
#include "common/Utf8.h"
#include "gp/Evaluate.h"
#include "storage/Columns.h"
#include "storage/FilterText.h"
#include "tasks/ForecastRecord.h"

namespace korvane::tasks {

namespace {

namespace col = storage::col;

// The columns that decide whether a forecast outcome is new, after KorvaneID.
constexpr std::string_view kOutcomeColumns[] = {
    col::StockType,        col::StockCode,      col::StockName,        col::ForecastType,
    col::TrainEndDate,     col::ForecastDate,   col::ForecastTrend,    col::ForecastStrategy,
    col::ForecastAccuracy, col::ForecastStatus, col::TrainBestFitness, col::TrainBestTrendAccuracy};

// The columns a log row copies from the forecast row, in the order of the upload.
constexpr std::string_view kLogColumns[] = {col::StockType,
                                            col::StockCode,
                                            col::StockName,
                                            col::ForecastType,
                                            col::TrainEndDate,
                                            col::TrainBestFitness,
                                            col::TrainBestTrendAccuracy,
                                            col::ForecastDate,
                                            col::ForecastTrend,
                                            col::ForecastStrategy,
                                            col::ForecastAccuracy,
                                            col::ForecastStatus,
                                            col::TestResult,
                                            col::AccuracyAbove60,
                                            col::AccuracyAvg,
                                            col::AccuracyMin,
                                            col::AccuracyMax};

std::string TodayIso() {
    return marketdata::IsoFromRequestDate(marketdata::TodayRequestDate()).value_or("");
}

}  // namespace

ForecastOutcome RunForecast(const ForecastRequest& request, SeriesSource& source,
                            const ForecastProgress& progress, std::stop_token stop,
                            const RetryPolicy& retry) {
    // Building the tree first makes a malformed model throw before any download starts.
    const gp::TreePtr tree = gp::BuildTree(request.model);
    // A caller-given day overrides the local date, so the download ends at that day.
    const std::string today = request.today.empty() ? TodayIso() : request.today;

    marketdata::DailySeries series;
    // Each failure is reported, then either returned once the policy says the attempts are
    // exhausted, or followed by the policy's pause before the next attempt.
    for (int attempt = 1;; ++attempt) {
        if (stop.stop_requested()) return Stopped{};
        const std::optional<std::string> failure =
            source.Load(request.code, forecast::kHistoryBegin, today, series, stop);
        if (!failure) break;
        // A failure that arrives after a stop request counts as Stopped, so neither progress nor
        // the retry policy sees it.
        if (stop.stop_requested()) return Stopped{};
        LoadFailed failed{attempt, *failure};
        if (progress) progress(failed);
        if (retry.Exhausted(attempt)) return failed;
        // True here means the stop came during the pause.
        if (PauseUnlessStopped(retry, attempt, stop)) return Stopped{};
    }
    // A load that succeeded after a stop request still ends as Stopped, before any computing.
    if (stop.stop_requested()) return Stopped{};

    auto rows = forecast::BuildForecastRows(series, request.trainEndDate, request.type);
    // The unavailable rows become the outcome as they are; nothing is computed or stored.
    if (auto* unavailable = std::get_if<forecast::RowsUnavailable>(&rows)) return std::move(*unavailable);

    ForecastDone done;
    // The evaluator copies a sample's inputs to the front of a zeroed InputVars array and passes
    // on whether TryEvaluateTree succeeded.
    done.figures = forecast::ComputeForecast(std::get<forecast::ForecastRows>(rows), request.type,
                                             [&](const gp::Sample& sample, double& out) {
                                                 gp::InputVars vars{};
                                                 std::copy(sample.x.begin(), sample.x.end(), vars.begin());
                                                 return gp::TryEvaluateTree(tree.get(), vars, out);
                                             });
    done.formula = gp::ToInfix(tree.get());
    return done;
}

ForecastRequest ForecastRequestFromRow(const storage::TableView& row) {
    ForecastRequest request;
    request.code = row.GetText(col::StockCode);
    request.type = forecast::RequirePriceType(row.GetText(col::ForecastType));
    request.trainEndDate = row.GetText(col::TrainEndDate);
    // The pointer order ties Data1 .. Data5 to dataPar, data, level, lChild and rChild in turn.
    std::vector<std::string>* lists[] = {&request.model.dataPar, &request.model.data, &request.model.level,
                                         &request.model.lChild, &request.model.rChild};
    for (int i = 0; i < 5; ++i) *lists[i] = gp::TextToList(row.GetBytes(col::Data(i + 1)));
    return request;
}

namespace {

// Edit, the setters and Post form one change of the current row; each known row n fills Date n,
// Real n and Forecast n, and the Forecast column after the last known row holds forecast21.
void SaveForecast(storage::TableView& row, const forecast::ForecastFigures& f) {
    row.Edit();
    row.SetText(col::ForecastAccuracy, f.accuracyText);
    row.SetText(col::ForecastStatus, f.status);
    row.SetText(col::ForecastDate, f.forecastDate);
    row.SetText(col::ForecastTrend, f.forecastTrend);
    row.SetText(col::ForecastStrategy, f.forecastStrategy);
    for (std::size_t n = 0; n < forecast::kKnownRows; ++n) {
        const int i = static_cast<int>(n);
        row.SetText(col::Date(i), f.labels[n]);
        row.SetNumber(col::Real(i), f.reals[n]);
        row.SetNumber(col::Forecast(i), f.outputs[n]);
    }
    row.SetNumber(col::Forecast(static_cast<int>(forecast::kKnownRows)), f.forecast21);
    row.Post();
}

}  // namespace

void StoreForecast(storage::TableView& row, const forecast::ForecastFigures& f, std::string_view time) {
    // The row is saved before the record is written, the order WriteWithRecord expects; when
    // either step throws inside its own transaction, neither persists.
    WriteWithRecord(row, [&] {
        SaveForecast(row, f);
        // An empty time is taken as the current local time.
        RecordForecastDays(row, f, time.empty() ? LogTimeText() : std::string(time));
    });
}

std::string LogTimeText(const marketdata::Clock& clock) {
    const std::time_t now = std::chrono::system_clock::to_time_t(clock());
    std::tm local{};
    // localtime_r fills the local struct rather than shared static storage.
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

bool AppendForecastLog(storage::TableView& log, const storage::TableView& row, std::string_view korvaneId,
                       std::string_view updateTime) {
    // An outcome is new unless a log row matches the KorvaneID and every outcome column;
    // TestResult and the accuracy summary columns are copied to the log but do not count toward
    // that match.
    std::vector<std::string> clauses{storage::EqualsClause(col::KorvaneID, korvaneId)};
    for (const std::string_view column : kOutcomeColumns)
        clauses.push_back(storage::EqualsClause(column, row.GetText(column)));
    // The caller's filter is put back, so the view shows the same rows after the check.
    const std::string previousFilter = log.FilterText();
    log.SetFilter(storage::JoinClauses(clauses));
    const bool known = log.RecordCount() > 0;
    log.SetFilter(previousFilter);
    if (known) return false;

    // On any failure Cancel drops the half-filled appended row before the exception goes on.
    log.Append();
    try {
        log.SetText(col::KorvaneID, korvaneId);
        for (const std::string_view column : kLogColumns) log.SetText(column, row.GetText(column));
        log.SetText(col::UpdateTime, updateTime);
        log.Post();
    } catch (...) {
        log.Cancel();
        throw;
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> ForecastUploadQuery(const storage::TableView& row,
                                                                     std::string_view korvaneId,
                                                                     std::string_view updateTime) {
    // KorvaneID comes first and UpdateTime last; Forecast runs to 21, one column past Date and
    // Real.
    std::vector<std::pair<std::string, std::string>> query{
        {std::string(col::KorvaneID), std::string(korvaneId)}};
    for (const std::string_view column : kLogColumns) query.emplace_back(column, row.GetText(column));
    for (int n = 0; n <= 20; ++n) query.emplace_back(col::Date(n), row.GetText(col::Date(n)));
    for (int n = 0; n <= 20; ++n) query.emplace_back(col::Real(n), row.GetText(col::Real(n)));
    for (int n = 0; n <= 21; ++n) query.emplace_back(col::Forecast(n), row.GetText(col::Forecast(n)));
    query.emplace_back(col::UpdateTime, updateTime);
    return query;
}

// The service's reply is discarded; the header documents a CloudError throw as how this call
// reports a failure.
void UploadForecast(const CloudAccount& account,
                    const std::vector<std::pair<std::string, std::string>>& query,
                    const marketdata::HttpLimits& limits) {
    (void)RunWebService(CloudAddress(account.serviceBase, kForecastUploadPath, query), limits);
}

}  // namespace korvane::tasks
