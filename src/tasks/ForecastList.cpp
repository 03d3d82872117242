/*
 * Describes the forecast list and the add window's pool list as plain data: the grid columns with
 * captions, alignment and colour rules, the filters offered, and the sort orders.
 * ForecastListDefinition and PoolListDefinition assemble ListDefinition values from these pieces.
 * KeyOf reads from a row the five texts that name an entry in a batch.
 */
#include "tasks/ForecastList.h"

#include "common/Text.h"
#include "storage/Columns.h"
#include "storage/FilterText.h"

namespace korvane::tasks {

namespace col = storage::col;

// The sort choice picks an order by its position here. Each order after the first sorts by its
// measure descending, then breaks ties with the first order's columns, so rows with equal measures
// still follow the stock order. The first order's text is the same as kEntryOrder.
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
    // The list's order is the grid's column order. The first value is the caption shown and the
    // second the column read. The trend column and the grade column are centred and carry colour
    // rules; the strategy column is left-aligned.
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

// The texts are read untrimmed, in a fixed order: type, code, name, price type, training end date.
// Two rows with equal keys name the same entry in a batch.
EntryKey KeyOf(const storage::TableView& row) {
    return {row.GetText(col::StockType), row.GetText(col::StockCode), row.GetText(col::StockName),
            row.GetText(col::ForecastType), row.GetText(col::TrainEndDate)};
}

ListDefinition ForecastListDefinition() {
    using Offered = ListFilter::Offered;
    ListDefinition list;
    list.table = std::string(storage::tbl::StockForecast);
    list.columns = ForecastListColumns();
    // The first value is the control's name. A filter with its own list of values offers just
    // those; one with an Offered kind fills its choices from the stock types or the security codes
    // or names; the rest offer no list.
    list.filters = {
        {"cStockType", "股票类别:", std::string(col::StockType), {}, Offered::StockTypes},
        {"cStockCode", "股票代码:", std::string(col::StockCode), {}, Offered::SecurityCodes},
        {"cStockName", "股票简称:", std::string(col::StockName), {}, Offered::SecurityNames},
        {"cForecastType", "预测类别:", std::string(col::ForecastType), {"最高价", "最低价"}},
        {"cTrainEndDate", "训练日期止:", std::string(col::TrainEndDate)},
        {"cTrainStatus", "训练状态:", std::string(col::TrainStatus), {"未训练", "已训练"}},
        {"cForecastStatus", "预测任务状态:", std::string(col::ForecastStatus), {"未结束", "已结束"}},
        {"cForecastAccuracy", "预测趋势准确度(%):", std::string(col::ForecastAccuracy)},
        {"cForecastDate", "当前股票日期:", std::string(col::ForecastDate)},
        {"cForecastTrend", "下一交易日趋势预测:", std::string(col::ForecastTrend), {"上涨", "下跌", "持平"}},
    };
    // All seven orders are copied in their index order, so the list's order choices match
    // kForecastListOrders position for position.
    list.orders.assign(kForecastListOrders.begin(), kForecastListOrders.end());
    return list;
}

ListDefinition PoolListDefinition() {
    using Offered = ListFilter::Offered;
    ListDefinition list;
    list.table = std::string(storage::tbl::StockSelection);
    // The pool list reads through kPoolSelect instead of the whole table, so only rows marked as
    // in the pool appear, already sorted.
    list.select = std::string(kPoolSelect);
    list.columns = PoolColumns();
    list.filters = {
        {"cStockType", "股票类别:", std::string(col::StockType), {}, Offered::StockTypes},
        {"cStockCode", "股票代码:", std::string(col::StockCode), {}, Offered::SecurityCodes},
        {"cStockName", "股票简称:", std::string(col::StockName), {}, Offered::SecurityNames},
    };
    // Three filters per row put all three of the pool list's filters on a single row.
    list.filtersPerRow = 3;
    return list;
}

}  // namespace korvane::tasks
