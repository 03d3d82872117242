#pragma once

// Forecast entries with a record of how their forecasts fared, for the record's tests: models stored and
// forecasts made with trend lines of the test's choosing, through the tasks that store them.

#include <string>
#include <vector>

#include "forecast/ForecastComputation.h"
#include "storage/Columns.h"
#include "storage/Database.h"
#include "storage/TableView.h"
#include "tasks/ForecastTask.h"
#include "tasks/TrainTask.h"

namespace korvane::testing {

// One day after the training end: the day and the model's, the real and the close rule's trend words.
struct RecordLine {
    std::string day, predicted, real, rule;
};

// Figures whose last lines (of 1 .. 20) judge the days `after`; the others are in sample and judge days
// the record must never hold.
inline forecast::ForecastFigures RecordFigures(const std::vector<RecordLine>& after) {
    forecast::ForecastFigures f;
    const std::size_t first = forecast::kCheckedDays - after.size();
    for (std::size_t k = 0; k < forecast::kCheckedDays; ++k) {
        forecast::TrendLine& line = f.lines[k];
        if (k < first) {
            line = {"", "上涨", "上涨", "正确", "持股", "2020-01-" + std::to_string(10 + k), "上涨", true};
            continue;
        }
        const RecordLine& l = after[k - first];
        line.day = l.day;
        line.predicted = l.predicted;
        line.real = l.real;
        line.rule = l.rule;
        line.inSample = false;
    }
    f.lines[forecast::kCheckedDays].day = std::string(forecast::kNextTradingDay);
    f.lines[forecast::kCheckedDays].real = std::string(forecast::kUnknown);
    f.status = "未结束";
    f.forecastDate = after.empty() ? "2020-01-29" : after.back().day;
    f.accuracyText = "50";
    return f;
}

// A model whose lists differ by `constant` (no tree the engine would grow; only stored and compared).
inline tasks::TrainedModel RecordModel(const std::string& constant) {
    tasks::TrainedModel trained;
    trained.model.dataPar = {"0"};
    trained.model.data = {constant};
    trained.model.level = {"1"};
    trained.model.lChild = {"0"};
    trained.model.rChild = {"0"};
    return trained;
}

// Appends a StockForecast entry and leaves `view` on it.
inline void AddRecordEntry(storage::TableView& view, const std::string& code, const std::string& name,
                           const std::string& type, const std::string& trainEnd) {
    namespace col = storage::col;
    view.Append();
    view.SetText(col::StockType, code.starts_with("sh") ? "上证A股" : "深证A股");
    view.SetText(col::StockCode, code);
    view.SetText(col::StockName, name);
    view.SetText(col::ForecastType, type);
    view.SetText(col::TrainEndDate, trainEnd);
    view.Post();
}

// Five days after a training end of 2024-09-20: model only, rule only, both, model only, neither.
inline std::vector<RecordLine> RecordWeek() {
    return {{"2024-09-23", "上涨", "上涨", "下跌"},
            {"2024-09-24", "下跌", "上涨", "上涨"},
            {"2024-09-25", "上涨", "上涨", "上涨"},
            {"2024-09-26", "下跌", "下跌", "上涨"},
            {"2024-09-27", "上涨", "下跌", "上涨"}};
}

// The record the command's and the window's tests read. sh600000 high: an older entry (two days, both only
// the model right), the latest entry's first model (the week's first three days) and its retrain (all
// five); sz000001 low: one day.
inline void AddSampleRecord(const storage::Database& database) {
    storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
    const std::vector<RecordLine> week = RecordWeek();
    AddRecordEntry(view, "sh600000", "浦发银行", "最高价", "2024-08-20");
    tasks::StoreTrainedModel(view, RecordModel("1"), "2024-08-20 20:00:00");
    tasks::StoreForecast(
        view, RecordFigures({{"2024-08-21", "上涨", "上涨", "下跌"}, {"2024-08-22", "下跌", "下跌", "上涨"}}),
        "2024-08-22 18:00:00");
    AddRecordEntry(view, "sh600000", "浦发银行", "最高价", "2024-09-20");
    tasks::StoreTrainedModel(view, RecordModel("2"), "2024-09-20 20:00:00");
    tasks::StoreForecast(view, RecordFigures({week[0], week[1], week[2]}), "2024-09-25 18:00:00");
    tasks::StoreTrainedModel(view, RecordModel("3"), "2024-09-25 19:00:00");
    tasks::StoreForecast(view, RecordFigures(week), "2024-09-27 18:00:00");
    AddRecordEntry(view, "sz000001", "平安银行", "最低价", "2024-09-20");
    tasks::StoreTrainedModel(view, RecordModel("4"), "2024-09-20 20:00:00");
    tasks::StoreForecast(view, RecordFigures({week[1]}), "2024-09-24 18:00:00");
}

}  // namespace korvane::testing
