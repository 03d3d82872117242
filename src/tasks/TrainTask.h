#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "forecast/TrainingSamples.h"
#include "gp/GpRun.h"
#include "gp/ModelPersistence.h"
#include "storage/TableView.h"
#include "tasks/Retry.h"
#include "tasks/SeriesSource.h"

namespace korvane::tasks {

// The training of one forecast entry: its model predicts the high (or low) price of `code` and learns
// from the 100 trading days that end on `endDate`.
struct TrainRequest {
    std::string code;  // "sh000001"
    forecast::PriceType type = forecast::PriceType::High;
    std::string endDate;  // "yyyy-mm-dd": the last training day
    gp::GpParams params;
    gp::GpRunOptions options;  // seed, threads, report cadence (every tenth generation by default)
};

// Progress, handed out by value so that it can cross to another thread.
struct SamplesReady {
    std::vector<std::string> dates;  // the day each training sample predicts
    std::vector<double> targets;     // its real high (or low)
};
using TrainEvent = std::variant<LoadFailed, SamplesReady, gp::RunSnapshot>;
using TrainProgress = std::function<void(const TrainEvent&)>;

// What a finished training delivers: the best model of the run, also when the run was stopped.
struct TrainedModel {
    gp::FlatTree model;  // the five stored lists
    gp::Scores scores;
    int generations = 0;
    double seconds = 0.0;
    std::string formula;  // the model in infix notation
    uint64_t seed = 0;
    uint64_t nodeEvaluations = 0;
    std::size_t treeNodes = 0;
    SamplesReady samples;
    std::vector<double> outputs;  // the model's output on every sample, 0 where it fails
};

// The history loaded does not end on the training end date (the stock did not trade that day, or the
// data do not reach it), or holds fewer than 110 days up to it: nothing can be trained for this entry,
// and loading it again would bring the same days.
struct HistoryTooShort {
    std::string lastDate;  // the last day the history holds; empty when it holds none
    std::string reason;    // for the user: what the history holds
};

// The entry's training end date is no valid date: nothing was downloaded, and trying again cannot help.
struct CannotTrain {
    std::string reason;  // for the user
};

// Stopped: the user stopped the training before the engine started.
using TrainOutcome = std::variant<TrainedModel, HistoryTooShort, CannotTrain, Stopped, LoadFailed>;

// The message of a HistoryTooShort outcome, as the training window shows it.
inline constexpr std::string_view kHistoryTooShortMessage =
    "该股票历史数据不足,无法进行模型训练!请您更改【训练日期止】后重新增加该股票!";

// Downloads the history from the first history day up to the end date, builds the 100 samples and
// runs the engine. An end date that is no valid date ends the task at once (CannotTrain), and so does a
// history that holds fewer than 110 days up to the end date or does not end on it
// (HistoryTooShort). A load that fails is repeated (LoadFailed progress)
// until it succeeds, the attempts run out (LoadFailed outcome) or `stop` is requested (Stopped). The
// source gets `stop` too, so a stop during a download ends it within about a second (Stopped, and no
// LoadFailed); so does a stop during the pause between attempts. A stop during the engine run ends it
// after the current generation and still delivers its best model.
// Throws std::invalid_argument for parameters the engine refuses.
TrainOutcome RunTraining(const TrainRequest& request, SeriesSource& source, const TrainProgress& progress,
                         std::stop_token stop, const RetryPolicy& retry = {});

// "hh:mm:ss" of a duration in seconds, whole seconds only (a training time); hours go past 24.
std::string FormatUseTime(double seconds);

// The figures of a training as the training window shows them and the forecast list stores them.
struct TrainingFigures {
    std::string fitness;        // twelve decimals, "0.871313131313"
    std::string trendAccuracy;  // a whole percentage, "62"; a half goes to the even neighbour
    std::string priceAccuracy;  // twelve decimals
    std::string generations;    // "1000"
    std::string useTime;        // "hh:mm:ss", see FormatUseTime
};
TrainingFigures FormatTrainingFigures(const gp::Scores& scores, int generations, double seconds);

// Stores a trained model in the current row of a StockForecast view: the five model lists, the
// training columns as the training window shows them, and the status "已训练". The forecast columns
// are cleared (ForecastStatus back to "未结束"): they belonged to the model replaced. The row is posted,
// and the model recorded (RecordStoredModel) as stored at `time` ("yyyy-mm-dd hh:mm:ss"; empty: now), in
// one transaction.
void StoreTrainedModel(storage::TableView& row, const TrainedModel& trained, std::string_view time = {});

}  // namespace korvane::tasks
