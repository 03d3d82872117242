#pragma once

#include <array>
#include <string_view>

// The words the tables store, exactly as stored, and the lists the windows offer them from. Header only,
// so that the layers above storage share it without linking the database.
namespace korvane::storage::vocab {

// StockType of StockInfo, StockSelection and StockForecast, in the order the windows list them.
inline constexpr std::array<std::string_view, 6> kStockTypes = {"上证指数", "上证A股", "上证B股",
                                                                "深证指数", "深证A股", "深证B股"};
// ForecastType: the price a model predicts.
inline constexpr std::string_view HighPrice = "最高价";
inline constexpr std::string_view LowPrice = "最低价";
inline constexpr std::array<std::string_view, 2> kPriceTypes = {HighPrice, LowPrice};

// StockForecast.TrainStatus
inline constexpr std::string_view NotTrained = "未训练";
inline constexpr std::string_view Trained = "已训练";
// StockForecast.ForecastStatus
inline constexpr std::string_view ForecastOpen = "未结束";
inline constexpr std::string_view ForecastEnded = "已结束";
// StockSelection.TestStatus
inline constexpr std::string_view NotEvaluated = "未评测";
inline constexpr std::string_view Evaluated = "已评测";
// StockSelection.IsPool
inline constexpr std::string_view InPool = "√";
inline constexpr std::string_view NotInPool = " ";
// TestResult grades
inline constexpr std::string_view GradeExcellent = "优良股";
inline constexpr std::string_view GradeOrdinary = "一般股";
inline constexpr std::string_view GradeRisky = "风险股";
inline constexpr std::string_view GradeHighRisk = "高风险股";

}  // namespace korvane::storage::vocab
