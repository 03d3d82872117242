#include "storage/Schema.h"

#include <string>

namespace korvane::storage {

namespace {

ColumnDef Text(std::string name, int length = 50) {
    return ColumnDef{std::move(name), ColumnType::Text, length, false};
}
ColumnDef PercentText(std::string name) {
    return ColumnDef{std::move(name), ColumnType::Text, 50, true};
}
ColumnDef Double(std::string name) {
    return ColumnDef{std::move(name), ColumnType::Double, 0, false};
}
ColumnDef Integer(std::string name) {
    return ColumnDef{std::move(name), ColumnType::Integer, 0, false};
}
ColumnDef Binary(std::string name) {
    return ColumnDef{std::move(name), ColumnType::Binary, 0, false};
}

void AddAccuracySummary(std::vector<ColumnDef>& columns) {
    for (const char* name : {"AccuracyAbove60", "AccuracyAvg", "AccuracyMin", "AccuracyMax"})
        columns.push_back(Double(name));
}

TableDef StockInfo() {
    return TableDef{"StockInfo", {Text("StockType"), Text("StockCode"), Text("StockName")}, {}, {}};
}

TableDef StockSelection() {
    std::vector<ColumnDef> c = {Text("StockType"),    Text("StockCode"),  Text("StockName"),
                                Text("ForecastType"), Text("TestStatus"), Text("TestResult"),
                                Text("IsPool", 10)};
    AddAccuracySummary(c);
    for (int i = 1; i <= 10; ++i) {
        c.push_back(Text("Period" + std::to_string(i)));
        c.push_back(Double("Accuracy" + std::to_string(i)));
    }
    return TableDef{"StockSelection", std::move(c), {"StockCode", "ForecastType"}, {}};
}

TableDef StockForecast() {
    std::vector<ColumnDef> c = {Text("StockType"),    Text("StockCode"),    Text("StockName"),
                                Text("ForecastType"), Text("TrainEndDate"), Text("TrainStatus")};
    for (int i = 1; i <= 5; ++i) c.push_back(Binary("Data" + std::to_string(i)));
    c.push_back(Text("TestResult"));
    AddAccuracySummary(c);
    c.push_back(Text("TrainBestFitness"));
    c.push_back(PercentText("TrainBestTrendAccuracy"));
    c.push_back(Text("TrainBestPriceAccuracy"));
    c.push_back(Text("TrainGene"));
    c.push_back(Text("TrainUseTime"));
    c.push_back(PercentText("ForecastAccuracy"));
    for (const char* name : {"ForecastStatus", "ForecastDate", "ForecastTrend", "ForecastStrategy"})
        c.push_back(Text(name));
    for (int i = 0; i <= 20; ++i) c.push_back(Text("Date" + std::to_string(i), 10));
    for (int i = 0; i <= 20; ++i) c.push_back(Double("Real" + std::to_string(i)));
    for (int i = 0; i <= 21; ++i) c.push_back(Double("Forecast" + std::to_string(i)));
    return TableDef{"StockForecast", std::move(c), {"StockCode", "ForecastType", "TrainEndDate"}, {}};
}

TableDef SysLogTest() {
    std::vector<ColumnDef> c = {Text("KorvaneID"), Text("StockType"),    Text("StockCode"),
                                Text("StockName"), Text("ForecastType"), Text("TestResult")};
    AddAccuracySummary(c);
    c.push_back(Text("UpdateTime"));
    return TableDef{"SysLogTest", std::move(c), {}, "ID"};
}

TableDef SysLogForecast() {
    std::vector<ColumnDef> c = {Text("KorvaneID"),        Text("StockType"),
                                Text("StockCode"),        Text("StockName"),
                                Text("ForecastType"),     Text("TrainEndDate"),
                                Text("TrainBestFitness"), PercentText("TrainBestTrendAccuracy"),
                                Text("ForecastDate"),     Text("ForecastTrend"),
                                Text("ForecastStrategy"), PercentText("ForecastAccuracy"),
                                Text("ForecastStatus"),   Text("TestResult")};
    AddAccuracySummary(c);
    c.push_back(Text("UpdateTime"));
    return TableDef{"SysLogForecast", std::move(c), {}, "ID"};
}

TableDef AlgorithmSet() {
    std::vector<ColumnDef> c;
    for (const char* set : {"1", "2"}) {
        const std::string n = set;
        c.push_back(Integer("PopSize" + n));
        c.push_back(Double("PC" + n));
        c.push_back(Double("PM" + n));
        c.push_back(Integer("MaxCreatelever" + n));
        c.push_back(Integer("MaxCrosMutlever" + n));
        c.push_back(Integer("Maxgeneration" + n));
    }
    return TableDef{"AlgorithmSet", std::move(c), {}, {}};
}

char LowerAscii(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

const std::vector<TableDef>& AllTables() {
    static const std::vector<TableDef> tables = {StockInfo(),  StockSelection(), StockForecast(),
                                                 SysLogTest(), SysLogForecast(), AlgorithmSet()};
    return tables;
}

const TableDef* FindTable(std::string_view name) noexcept {
    for (const TableDef& table : AllTables())
        if (EqualsIgnoringAsciiCase(table.name, name)) return &table;
    return nullptr;
}

int FindColumn(const std::vector<ColumnDef>& columns, std::string_view name) noexcept {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (EqualsIgnoringAsciiCase(columns[i].name, name)) return static_cast<int>(i);
    return -1;
}

std::string QuoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string DeclaredType(const ColumnDef& column) {
    switch (column.type) {
        case ColumnType::Text:
            return "TEXT(" + std::to_string(column.maxLength) + ")";
        case ColumnType::Double:
            return "DOUBLE";
        case ColumnType::Integer:
            return "INTEGER";
        case ColumnType::Binary:
            return "BLOB";
    }
    return "BLOB";
}

std::string CreateTableSql(const TableDef& table) {
    std::string sql = "CREATE TABLE " + QuoteIdentifier(table.name) + " (";
    bool first = true;
    auto separate = [&] {
        if (!first) sql += ", ";
        first = false;
    };
    if (!table.autoKey.empty()) {
        separate();
        sql += QuoteIdentifier(table.autoKey) + " INTEGER PRIMARY KEY AUTOINCREMENT";
    }
    for (const ColumnDef& column : table.columns) {
        separate();
        sql += QuoteIdentifier(column.name) + " " + DeclaredType(column);
    }
    if (!table.uniqueKey.empty()) {
        sql += ", UNIQUE (";
        for (std::size_t i = 0; i < table.uniqueKey.size(); ++i) {
            if (i > 0) sql += ", ";
            sql += QuoteIdentifier(table.uniqueKey[i]);
        }
        sql += ")";
    }
    return sql + ")";
}

}  // namespace korvane::storage
