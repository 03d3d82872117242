#pragma once

#include <string>
#include <string_view>

// The names of the tables and columns of the database file. Code names a column only through these,
// so that a misspelt name fails to compile instead of failing at run time.
namespace korvane::storage {

namespace tbl {
inline constexpr std::string_view StockInfo = "StockInfo";
inline constexpr std::string_view StockSelection = "StockSelection";
inline constexpr std::string_view StockForecast = "StockForecast";
inline constexpr std::string_view SysLogTest = "SysLogTest";
inline constexpr std::string_view SysLogForecast = "SysLogForecast";
inline constexpr std::string_view AlgorithmSet = "AlgorithmSet";
// Uploads (of forecasts and of evaluations) the cloud service has not acknowledged yet.
inline constexpr std::string_view PendingUpload = "PendingUpload";
// Each measured evaluation period's hits beside those of two trivial rules on the same days.
inline constexpr std::string_view EvaluationBaseline = "EvaluationBaseline";
// Each evaluation run of an entry: when it started and whether it finished (stored its summary).
inline constexpr std::string_view EvaluationRun = "EvaluationRun";
// Each period a run stored: the model's and the rules' hits and the days only one of them got right.
inline constexpr std::string_view EvaluationRunPeriod = "EvaluationRunPeriod";
// Each model stored for a forecast entry, kept after the entry is retrained or deleted.
inline constexpr std::string_view ForecastModel = "ForecastModel";
// Each day after a model's training end, as its first forecast to reach the day judged it.
inline constexpr std::string_view ForecastRecord = "ForecastRecord";
}  // namespace tbl

namespace col {
// Stock identity (StockInfo, StockSelection, StockForecast and the logs).
inline constexpr std::string_view StockType = "StockType";
inline constexpr std::string_view StockCode = "StockCode";
inline constexpr std::string_view StockName = "StockName";
inline constexpr std::string_view ForecastType = "ForecastType";

// Evaluation (StockSelection) and its copies.
inline constexpr std::string_view TestStatus = "TestStatus";
inline constexpr std::string_view TestResult = "TestResult";
inline constexpr std::string_view IsPool = "IsPool";
inline constexpr std::string_view AccuracyAbove60 = "AccuracyAbove60";
inline constexpr std::string_view AccuracyAvg = "AccuracyAvg";
inline constexpr std::string_view AccuracyMin = "AccuracyMin";
inline constexpr std::string_view AccuracyMax = "AccuracyMax";
// Period1 .. Period10 and Accuracy1 .. Accuracy10.
inline std::string Period(int i) {
    return "Period" + std::to_string(i);
}
inline std::string Accuracy(int i) {
    return "Accuracy" + std::to_string(i);
}

// Forecast entries (StockForecast).
inline constexpr std::string_view TrainEndDate = "TrainEndDate";
inline constexpr std::string_view TrainStatus = "TrainStatus";
inline constexpr std::string_view TrainBestFitness = "TrainBestFitness";
inline constexpr std::string_view TrainBestTrendAccuracy = "TrainBestTrendAccuracy";
inline constexpr std::string_view TrainBestPriceAccuracy = "TrainBestPriceAccuracy";
inline constexpr std::string_view TrainGene = "TrainGene";
inline constexpr std::string_view TrainUseTime = "TrainUseTime";
inline constexpr std::string_view ForecastAccuracy = "ForecastAccuracy";
inline constexpr std::string_view ForecastStatus = "ForecastStatus";
inline constexpr std::string_view ForecastDate = "ForecastDate";
inline constexpr std::string_view ForecastTrend = "ForecastTrend";
inline constexpr std::string_view ForecastStrategy = "ForecastStrategy";
// Data1 .. Data5 (the stored model), Date0 .. Date20, Real0 .. Real20, Forecast0 .. Forecast21.
inline std::string Data(int i) {
    return "Data" + std::to_string(i);
}
inline std::string Date(int i) {
    return "Date" + std::to_string(i);
}
inline std::string Real(int i) {
    return "Real" + std::to_string(i);
}
inline std::string Forecast(int i) {
    return "Forecast" + std::to_string(i);
}

// The logs.
inline constexpr std::string_view KorvaneID = "KorvaneID";
inline constexpr std::string_view UpdateTime = "UpdateTime";
inline constexpr std::string_view LogID = "ID";

// PendingUpload: the request's path and query (percent-encoded, as sent), the log row it reports
// (of SysLogForecast or SysLogTest, as the path says) and when it was made.
inline constexpr std::string_view UploadPath = "UploadPath";
inline constexpr std::string_view UploadQuery = "UploadQuery";
inline constexpr std::string_view LogRowID = "LogRowID";
inline constexpr std::string_view MadeTime = "MadeTime";

// EvaluationBaseline (with StockCode and ForecastType): the period's number (1 .. 10) and text, its test
// days, and the days on which the model, the close rule and the momentum rule got the direction right.
inline constexpr std::string_view PeriodIndex = "Period";
inline constexpr std::string_view PeriodText = "PeriodText";
inline constexpr std::string_view TestDays = "TestDays";
inline constexpr std::string_view ModelHits = "ModelHits";
inline constexpr std::string_view CloseHits = "CloseHits";
inline constexpr std::string_view MomentumHits = "MomentumHits";

// EvaluationRun (with StockCode, ForecastType and the entry's Period1 .. Period10 texts): its number (the
// table's automatic key), when it started ("yyyy-mm-dd hh:mm:ss") and whether it finished (1) or not (0).
// EvaluationRunPeriod: the run's number, the period (PeriodIndex, PeriodText), TestDays and the hits as in
// EvaluationBaseline, and per rule the days only the model and only the rule got the direction right
// (empty when not known: results imported from a shard file written before they were recorded).
inline constexpr std::string_view RunId = "RunId";
inline constexpr std::string_view StartTime = "StartTime";
inline constexpr std::string_view Finished = "Finished";
inline constexpr std::string_view ModelOnlyVsClose = "ModelOnlyVsClose";
inline constexpr std::string_view CloseOnly = "CloseOnly";
inline constexpr std::string_view ModelOnlyVsMomentum = "ModelOnlyVsMomentum";
inline constexpr std::string_view MomentumOnly = "MomentumOnly";

// ForecastModel (with the entry's StockType, StockCode, StockName, ForecastType and TrainEndDate): its
// number (the table's automatic key), when it was stored ("yyyy-mm-dd hh:mm:ss"), a digest of its Data1 ..
// Data5 (16 hex digits) and a summary of its record, rewritten as days are added: DaysAfterEnd, ModelHits,
// CloseHits, ModelOnlyVsClose, CloseOnly, the verdict and the p value as shown.
// ForecastRecord (with ModelId, StockCode, ForecastType): the day judged ("yyyy-mm-dd"), the model's, the
// real and the close rule's trend words, and when the day was recorded.
inline constexpr std::string_view ModelId = "ModelId";
inline constexpr std::string_view ModelTime = "ModelTime";
inline constexpr std::string_view ModelDigest = "ModelDigest";
inline constexpr std::string_view DaysAfterEnd = "DaysAfterEnd";
inline constexpr std::string_view RuleVerdict = "RuleVerdict";
inline constexpr std::string_view RulePValue = "RulePValue";
inline constexpr std::string_view Day = "Day";
inline constexpr std::string_view PredictedTrend = "PredictedTrend";
inline constexpr std::string_view RealTrend = "RealTrend";
inline constexpr std::string_view RuleTrend = "RuleTrend";
inline constexpr std::string_view FrozenTime = "FrozenTime";

// AlgorithmSet: set 1 serves evaluation, set 2 training for forecasts.
inline std::string PopSize(int set) {
    return "PopSize" + std::to_string(set);
}
inline std::string PC(int set) {
    return "PC" + std::to_string(set);
}
inline std::string PM(int set) {
    return "PM" + std::to_string(set);
}
inline std::string MaxCreatelever(int set) {
    return "MaxCreatelever" + std::to_string(set);
}
inline std::string MaxCrosMutlever(int set) {
    return "MaxCrosMutlever" + std::to_string(set);
}
inline std::string Maxgeneration(int set) {
    return "Maxgeneration" + std::to_string(set);
}
}  // namespace col

}  // namespace korvane::storage
