/*
 * Turns a local StockForecast row or a cloud report record into the same DashboardRecord, then
 * serves the panels: which page buttons to enable, which ranks a page shows, box colours, chart
 * lines and readout text. Local rows read empty numbers as 0 and fail only on a non-numeric
 * accuracy; cloud records must carry every attribute and every number must read.
 */
#include "tasks/Dashboard.h"

#include "common/CloudPaths.h"
#include "common/Number.h"
#include "common/Text.h"
#include "common/Utf8.h"
#include "forecast/TrainingSamples.h"
#include "storage/Columns.h"
#include "storage/FilterText.h"
#include "storage/Vocabulary.h"
#include "tasks/ForecastRecord.h"

namespace korvane::tasks {

namespace {

namespace col = storage::col;

// Label of the 22nd forecast point, shown only while a forecast is open.
constexpr std::string_view kNextTradingDay = "下一交易日";

// Blanks are trimmed before parsing, so " 65 " reads as 65; empty text throws with the stock code
// and the text.
double Accuracy(const std::string& text, const std::string& code) {
    if (const auto value = ParseDecimal(TrimBlanks(text))) return *value;
    throw DashboardError("股票 " + QuoteForMessage(code) + " 的预测趋势准确度“" + QuoteForMessage(text) +
                         "”不是数字");
}

}  // namespace

std::string LocalDashboardFilter(std::string_view stockType, std::string_view forecastType) {
    std::vector<std::string> clauses;
    // kAllValues adds no clause; the trained and dated clauses always follow, so the filter is
    // never empty.
    if (stockType != kAllValues)
        clauses.push_back(storage::EqualsClause(col::StockType, TrimBlanks(stockType)));
    if (forecastType != kAllValues)
        clauses.push_back(storage::EqualsClause(col::ForecastType, TrimBlanks(forecastType)));
    clauses.push_back(storage::EqualsClause(col::TrainStatus, storage::vocab::Trained));
    clauses.push_back(storage::NotEmptyClause(col::ForecastDate));
    return storage::JoinClauses(clauses);
}

DashboardRecord RecordFromRow(const storage::TableView& view) {
    DashboardRecord r;
    r.stockCode = view.GetText(col::StockCode);
    r.stockName = view.GetText(col::StockName);
    r.stockType = view.GetText(col::StockType);
    r.forecastType = view.GetText(col::ForecastType);
    r.forecastAccuracy = view.GetText(col::ForecastAccuracy);
    // Parsed after the text is kept, so the error quotes the stored value.
    r.accuracy = Accuracy(r.forecastAccuracy, r.stockCode);
    r.forecastDate = view.GetText(col::ForecastDate);
    r.forecastTrend = view.GetText(col::ForecastTrend);
    r.forecastStrategy = view.GetText(col::ForecastStrategy);
    r.forecastStatus = view.GetText(col::ForecastStatus);
    // Days 0 .. 20 fill the 21 dates and reals; forecasts have one more slot, [21], for the next
    // trading day.
    for (int i = 0; i <= 20; ++i) {
        r.dates[i] = view.GetText(col::Date(i));
        r.reals[i] = view.GetNumber(col::Real(i)).value_or(0.0);
    }
    for (int i = 0; i <= 21; ++i) r.forecasts[i] = view.GetNumber(col::Forecast(i)).value_or(0.0);
    r.afterTraining = AfterTrainingLine(view);
    return r;
}

DashboardRecord RecordFromReport(const ReportRecord& record) {
    const auto code = record.find(std::string(col::StockCode));
    // Errors name the stock when its code attribute exists, otherwise a generic record.
    const std::string which = code == record.end() ? "一条云端记录" : "股票 " + QuoteForMessage(code->second);
    // Returns a reference into `record`, which must outlive the copies made from it.
    auto text = [&](const std::string& name) -> const std::string& {
        const auto found = record.find(name);
        if (found == record.end()) throw DashboardError(which + " 缺少 " + name);
        return found->second;
    };
    auto number = [&](const std::string& name) {
        const std::string& value = text(name);
        if (const auto parsed = ParseDecimal(TrimBlanks(value))) return *parsed;
        throw DashboardError(which + " 的 " + name + "“" + QuoteForMessage(value) + "”不是数字");
    };
    DashboardRecord r;
    r.stockCode = text(std::string(col::StockCode));
    r.stockName = text(std::string(col::StockName));
    r.stockType = text(std::string(col::StockType));
    r.forecastType = text(std::string(col::ForecastType));
    r.forecastAccuracy = text(std::string(col::ForecastAccuracy));
    r.accuracy = number(std::string(col::ForecastAccuracy));
    r.forecastDate = text(std::string(col::ForecastDate));
    r.forecastTrend = text(std::string(col::ForecastTrend));
    r.forecastStrategy = text(std::string(col::ForecastStrategy));
    r.forecastStatus = text(std::string(col::ForecastStatus));
    for (int i = 0; i <= 20; ++i) {
        r.dates[i] = text(col::Date(i));
        r.reals[i] = number(col::Real(i));
    }
    for (int i = 0; i <= 21; ++i) r.forecasts[i] = number(col::Forecast(i));
    // Cloud records carry no after-training line, so they show the no-figure mark.
    r.afterTraining = std::string(forecast::kNoFigure);
    return r;
}

std::array<bool, kPages> PageButtons(std::size_t n) {
    std::array<bool, kPages> enabled{};
    // Button k+1 is enabled when more than 4k records exist: n=5 enables p1 and p2, n=0 none, n=20
    // and n=25 all five.
    for (int k = 0; k < kPages; ++k) enabled[k] = n > static_cast<std::size_t>(kPanelsPerPage * k);
    return enabled;
}

std::array<std::size_t, kPanelsPerPage> PagePositions(int page) {
    std::array<std::size_t, kPanelsPerPage> positions{};
    for (int i = 0; i < kPanelsPerPage; ++i)
        positions[i] = static_cast<std::size_t>(kPanelsPerPage * (page - 1) + i);
    return positions;
}

SignalColour AccuracyColour(double accuracy) {
    // Exactly 50 counts as lime.
    return accuracy >= 50.0 ? SignalColour::Lime : SignalColour::Red;
}

SignalColour TrendColour(std::string_view trend) {
    // Prefix tests, so text after the trend word does not matter.
    if (trend.starts_with("上涨↑")) return SignalColour::Lime;
    if (trend.starts_with("下跌↓")) return SignalColour::Red;
    if (trend.starts_with("持平")) return SignalColour::Yellow;
    return SignalColour::Unchanged;
}

ChartLines LinesOf(const DashboardRecord& record) {
    ChartLines lines;
    for (int i = 0; i <= 20; ++i) {
        lines.real.push_back({static_cast<double>(i), record.reals[i], record.dates[i]});
        lines.forecast.push_back({static_cast<double>(i), record.forecasts[i], record.dates[i]});
    }
    // The 22nd point appears only when the status equals ForecastOpen.
    if (record.forecastStatus == storage::vocab::ForecastOpen)
        lines.forecast.push_back({21.0, record.forecasts[21], std::string(kNextTradingDay)});
    return lines;
}

SeriesWording WordingFor(std::string_view forecastType) {
    // Any type other than the high price, empty included, gets the low-price wording.
    if (TrimBlanks(forecastType) == forecast::kHighPrice) return {"真实最高价", "预测最高价"};
    return {"真实最低价", "预测最低价"};
}

std::string ReadoutText(const ChartPoint& point, bool realSeries, std::string_view forecastType) {
    const SeriesWording wording = WordingFor(forecastType);
    return "股票日期:" + point.label + ", " + (realSeries ? wording.realTitle : wording.forecastTitle) + ":" +
           FormatUpToDecimals(point.y, 3);
}

}  // namespace korvane::tasks
