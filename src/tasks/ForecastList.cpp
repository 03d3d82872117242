#include "tasks/ForecastList.h"

#include "common/Text.h"
#include "storage/Columns.h"
#include "storage/FilterText.h"

namespace korvane::tasks {

namespace col = storage::col;

std::string ContainsFilter(const std::vector<std::pair<std::string_view, std::string>>& texts) {
    std::vector<std::string> clauses;
    for (const auto& [column, text] : texts) {
        const std::string_view value = TrimBlanks(text);
        if (!value.empty()) clauses.push_back(storage::ContainsClause(column, value));
    }
    return storage::JoinClauses(clauses);
}

const std::array<ListOrder, 7> kForecastListOrders = {{
    {"按股票代码", "StockType ASC,StockCode ASC,TrainEndDate ASC,ForecastType ASC"},
    {"按预测趋势准确度",
     "ForecastAccuracy DESC, StockType ASC,StockCode ASC,TrainEndDate ASC,ForecastType ASC"},
    {"按训练趋势准确度",
     "TrainBestTrendAccuracy DESC, StockType ASC,StockCode ASC,TrainEndDate ASC,ForecastType ASC"},
    {"按准确度超过60%的概率",
     "AccuracyAbove60 DESC, StockType ASC,StockCode ASC,TrainEndDate ASC,ForecastType ASC"},
    {"按平均准确度", "AccuracyAvg DESC, StockType ASC,StockCode ASC,TrainEndDate ASC,ForecastType ASC"},
    {"按最低准确度", "AccuracyMin DESC, StockType ASC,StockCode ASC,TrainEndDate ASC,ForecastType ASC"},
    {"按最高准确度", "AccuracyMax DESC, StockType ASC,StockCode ASC,TrainEndDate ASC,ForecastType ASC"},
}};

GridColumns ForecastListColumns() {
    return {
        {"股票类别", std::string(col::StockType)},
        {"股票代码", std::string(col::StockCode)},
        {"股票简称", std::string(col::StockName)},
        {"预测类别", std::string(col::ForecastType)},
        {"训练日期止", std::string(col::TrainEndDate)},
        {"训练状态", std::string(col::TrainStatus)},
        {"训练最优适应值", std::string(col::TrainBestFitness)},
        {"训练趋势准确度(%)", std::string(col::TrainBestTrendAccuracy)},
        {"预测任务状态", std::string(col::ForecastStatus)},
        {"预测趋势准确度(%)", std::string(col::ForecastAccuracy)},
        {"当前股票日期", std::string(col::ForecastDate)},
        {"下一交易日趋势预测", std::string(col::ForecastTrend), CellAlignment::Center, ColourRule::TrendText,
         "上涨↑  ＞12345.67"},
        {"下一交易日策略建议", std::string(col::ForecastStrategy), CellAlignment::Left, ColourRule::None,
         "卖出, 卖出价：12345.678(及以上)"},
        {"评测结果", std::string(col::TestResult), CellAlignment::Center, ColourRule::GradeBackground},
        {"准确度超过60%的概率(%)", std::string(col::AccuracyAbove60)},
        {"平均准确度(%)", std::string(col::AccuracyAvg)},
        {"最低准确度(%)", std::string(col::AccuracyMin)},
        {"最高准确度(%)", std::string(col::AccuracyMax)},
    };
}

GridColumns PoolColumns() {
    return {
        {"股票类别", std::string(col::StockType)},
        {"股票代码", std::string(col::StockCode)},
        {"股票简称", std::string(col::StockName)},
        {"预测类别", std::string(col::ForecastType)},
        {"评测结果", std::string(col::TestResult), CellAlignment::Center, ColourRule::GradeBackground},
    };
}

std::string RecordCountText(std::size_t count) {
    return "记录数：[" + std::to_string(count) + "]";
}

EntryKey KeyOf(const storage::TableView& row) {
    return {row.GetText(col::StockType), row.GetText(col::StockCode), row.GetText(col::StockName),
            row.GetText(col::ForecastType), row.GetText(col::TrainEndDate)};
}

std::optional<std::size_t> NextBatchPosition(std::size_t position, bool sameEntryStillThere,
                                             std::size_t recordCount) {
    const std::size_t next = sameEntryStillThere ? position + 1 : position;
    if (next >= recordCount) return std::nullopt;
    return next;
}

}  // namespace korvane::tasks
