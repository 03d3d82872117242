#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "storage/TableView.h"
#include "tasks/ChartPoints.h"
#include "tasks/CloudClient.h"

namespace korvane::tasks {

// The dashboard of the main window: twenty forecasts, four to a page, from the local StockForecast
// table or from the cloud report.

// One forecast as a panel shows it.
struct DashboardRecord {
    std::string stockCode, stockName, stockType, forecastType;
    std::string forecastAccuracy;  // as stored, e.g. "65"
    double accuracy = 0.0;         // the same, read as a number
    std::string forecastDate, forecastTrend, forecastStrategy, forecastStatus;
    std::array<std::string, 21> dates{};  // "yy-mm-dd", oldest first
    std::array<double, 21> reals{};
    std::array<double, 22> forecasts{};  // [21]: the next trading day
    // The entry's current model against the close rule on the days after its training end, as the record
    // of how the forecasts fared holds them (AfterTrainingLine); "—" for a cloud record, whose report
    // carries no such days.
    std::string afterTraining;
};

// A record that cannot be shown: an attribute missing or a number that does not read. The message
// names the record and the value. The record readers throw it rather than return an error value:
// the dashboard reads a page's records inside a guarded handler, where any failure ends the page with
// its message, as a storage error from the same read does.
class DashboardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int kPanelsPerPage = 4;
inline constexpr int kPages = 5;

// The local filter for the two selector values: only trained rows with a forecast date take part.
std::string LocalDashboardFilter(std::string_view stockType, std::string_view forecastType);

// Latest forecast date first, then forecast accuracy (as a number), highest first.
inline constexpr std::string_view kDashboardSort =
    "ForecastDate DESC, ForecastAccuracy DESC, StockType ASC,StockCode ASC,ForecastType ASC,TrainEndDate ASC";

// The record of the current row of a StockForecast view, with the after-training line of its current
// model read through the view's connection. Empty numbers read as 0. Throws DashboardError when
// ForecastAccuracy is not a number.
DashboardRecord RecordFromRow(const storage::TableView& view);

// The record of one report record of the cloud service. Throws DashboardError.
DashboardRecord RecordFromReport(const ReportRecord& record);

// Which of the page buttons p1 .. p5 a list of n records enables.
std::array<bool, kPages> PageButtons(std::size_t n);

// The 0-based positions (ranks - 1) that page `page` (1 .. 5) shows in panels a .. d.
std::array<std::size_t, kPanelsPerPage> PagePositions(int page);

// The colours the info boxes take.
enum class SignalColour { Unchanged, Lime, Red, Yellow };
// The accuracy box: lime from 50 on, red below.
SignalColour AccuracyColour(double accuracy);
// The trend box by the trend word at the start of the text; other text keeps its colour.
SignalColour TrendColour(std::string_view trend);

// Real and forecast prices of a panel's chart, labelled "yy-mm-dd" (and "下一交易日" for the last point
// of an open forecast).
struct ChartLines {
    std::vector<ChartPoint> real;      // 21 points
    std::vector<ChartPoint> forecast;  // 21 points, or 22 while the forecast is open
};
ChartLines LinesOf(const DashboardRecord& record);

// The series titles and readout wording of a chart, chosen by its forecast type.
struct SeriesWording {
    std::string realTitle, forecastTitle;  // "真实最高价", "预测最高价" (or 最低价)
};
SeriesWording WordingFor(std::string_view forecastType);

// "股票日期:" + label + ", 真实最高价:" + value with at most three decimals (or 预测, 最低价).
std::string ReadoutText(const ChartPoint& point, bool realSeries, std::string_view forecastType);

}  // namespace korvane::tasks
