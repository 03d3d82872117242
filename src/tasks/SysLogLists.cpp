/*
 * Describes the two system log lists, one per SysLog: the evaluation log over SysLogTest with
 * grade and accuracy columns, and the forecast log over SysLogForecast with training, trend and
 * strategy columns. Both are sorted by update time, oldest first, and a caption gives the record
 * count.
 */
#include "tasks/SysLogLists.h"

#include "storage/Columns.h"

namespace korvane::tasks {

namespace col = storage::col;

ListDefinition SysLogListDefinition(SysLog log) {
    ListDefinition list;
    // Set before the branch so that both logs share the order.
    list.sort = std::string(col::UpdateTime) + " ASC";
    // Only SysLog::Evaluation gets the evaluation log; any other value falls through to the
    // forecast log.
    if (log == SysLog::Evaluation) {
        list.table = std::string(storage::tbl::SysLogTest);
        // Entries given in full carry an alignment, no colour rule and a sample text; the others
        // give only a heading and a column.
        list.columns = {
            {"评测日志时间", std::string(col::UpdateTime), CellAlignment::Center, ColourRule::None,
             "2024-09-19 15:30:00"},
            {"股票类别", std::string(col::StockType)},
            {"股票代码", std::string(col::StockCode)},
            {"股票简称", std::string(col::StockName)},
            {"预测类别", std::string(col::ForecastType)},
            {"评测结果", std::string(col::TestResult)},
            {"准确度超过60%的概率(%)", std::string(col::AccuracyAbove60)},
            {"平均准确度(%)", std::string(col::AccuracyAvg)},
            {"最低准确度(%)", std::string(col::AccuracyMin)},
            {"最高准确度(%)", std::string(col::AccuracyMax)},
        };
        return list;
    }
    list.table = std::string(storage::tbl::SysLogForecast);
    list.columns = {
        {"预测日志时间", std::string(col::UpdateTime), CellAlignment::Center, ColourRule::None,
         "2024-09-19 15:30:00"},
        {"股票类别", std::string(col::StockType)},
        {"股票代码", std::string(col::StockCode)},
        {"股票简称", std::string(col::StockName)},
        {"预测类别", std::string(col::ForecastType)},
        {"训练日期止", std::string(col::TrainEndDate)},
        {"训练最优适应值", std::string(col::TrainBestFitness)},
        {"训练趋势准确度(%)", std::string(col::TrainBestTrendAccuracy)},
        {"当前股票日期", std::string(col::ForecastDate)},
        {"下一交易日趋势预测", std::string(col::ForecastTrend), CellAlignment::Center, ColourRule::None,
         "上涨↑  ＞12345.67"},
        {"下一交易日策略建议", std::string(col::ForecastStrategy), CellAlignment::Left, ColourRule::None,
         "卖出, 卖出价：12345.678(及以上)"},
        {"预测趋势准确度(%)", std::string(col::ForecastAccuracy)},
        {"预测任务状态", std::string(col::ForecastStatus)},
    };
    return list;
}

// For example, the evaluation log with 12 records reads "股票评测日志：   -- 记录数：[12]"; any other log
// takes the forecast title.
std::string SysLogCaption(SysLog log, std::size_t count) {
    return std::string(log == SysLog::Evaluation ? "股票评测日志" : "股票预测日志") + "：   -- 记录数：[" +
           std::to_string(count) + "]";
}

}  // namespace korvane::tasks
