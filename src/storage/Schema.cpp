/*
 * Describes the database's tables as ColumnDef and TableDef values and turns those descriptions
 * into SQL text. Small local builders create each kind of column with its defaults, and one
 * builder per table puts together its column order, unique key, numbered key and plain indexes.
 * AllTables and AddedTables each build their list once, on first call, and return the same vector
 * from then on, so the pointers that FindTable hands out stay valid for the rest of the program.
 * CreateTableSql, CreateIndexSql and ColumnSql turn a definition into statement text, and
 * QuoteIdentifier double-quotes every name they write.
 */
#include "storage/Schema.h"

#include <string>

#include "storage/Columns.h"

namespace korvane::storage {

namespace {

// A plain text column, 50 characters long unless a length is given; DeclaredType writes it as
// TEXT(50), or for example TEXT(10) for the short date and flag columns.
ColumnDef Text(std::string_view name, int length = 50) {
    return ColumnDef{std::string(name), ColumnType::Text, length, false};
}
// Marks the text column as holding percentages, so a descending sort puts "100" before "95" rather
// than comparing the digits as characters.
ColumnDef PercentText(std::string_view name) {
    return ColumnDef{std::string(name), ColumnType::Text, 50, true};
}
// Numeric and binary columns carry maxLength 0; DeclaredType ignores the length for every type but
// Text.
ColumnDef Double(std::string_view name) {
    return ColumnDef{std::string(name), ColumnType::Double, 0, false};
}
ColumnDef Integer(std::string_view name) {
    return ColumnDef{std::string(name), ColumnType::Integer, 0, false};
}
ColumnDef Binary(std::string_view name) {
    return ColumnDef{std::string(name), ColumnType::Binary, 0, false};
}

// Appends the same four Double summary columns in the same order, and the two stock tables and
// both log tables call it.
void AddAccuracySummary(std::vector<ColumnDef>& columns) {
    for (std::string_view name : {col::AccuracyAbove60, col::AccuracyAvg, col::AccuracyMin, col::AccuracyMax})
        columns.push_back(Double(name));
}

TableDef StockInfo() {
    return TableDef{std::string(tbl::StockInfo),
                    {Text(col::StockType), Text(col::StockCode), Text(col::StockName)},
                    {},
                    {}};
}

// 7 leading columns, 4 summaries and then ten interleaved pairs (Period(1), Accuracy(1),
// Period(2), ...) give 31 columns; the unique key allows one row per code and forecast type.
TableDef StockSelection() {
    std::vector<ColumnDef> c = {Text(col::StockType),    Text(col::StockCode),  Text(col::StockName),
                                Text(col::ForecastType), Text(col::TestStatus), Text(col::TestResult),
                                Text(col::IsPool, 10)};
    AddAccuracySummary(c);
    for (int i = 1; i <= 10; ++i) {
        c.push_back(Text(col::Period(i)));
        c.push_back(Double(col::Accuracy(i)));
    }
    return TableDef{std::string(tbl::StockSelection),
                    std::move(c),
                    {std::string(col::StockCode), std::string(col::ForecastType)},
                    {}};
}

// 26 fixed columns followed by 21 dates, 21 real values and 22 forecast values (indices 0..21, one
// more than the dates) give 90 columns, unique per code, forecast type and training end date.
TableDef StockForecast() {
    std::vector<ColumnDef> c = {Text(col::StockType),    Text(col::StockCode),    Text(col::StockName),
                                Text(col::ForecastType), Text(col::TrainEndDate), Text(col::TrainStatus)};
    for (int i = 1; i <= 5; ++i) c.push_back(Binary(col::Data(i)));
    c.push_back(Text(col::TestResult));
    AddAccuracySummary(c);
    c.push_back(Text(col::TrainBestFitness));
    c.push_back(PercentText(col::TrainBestTrendAccuracy));
    c.push_back(Text(col::TrainBestPriceAccuracy));
    c.push_back(Text(col::TrainGene));
    c.push_back(Text(col::TrainUseTime));
    c.push_back(PercentText(col::ForecastAccuracy));
    for (std::string_view name :
         {col::ForecastStatus, col::ForecastDate, col::ForecastTrend, col::ForecastStrategy})
        c.push_back(Text(name));
    for (int i = 0; i <= 20; ++i) c.push_back(Text(col::Date(i), 10));
    for (int i = 0; i <= 20; ++i) c.push_back(Double(col::Real(i)));
    for (int i = 0; i <= 21; ++i) c.push_back(Double(col::Forecast(i)));
    return TableDef{
        std::string(tbl::StockForecast),
        std::move(c),
        {std::string(col::StockCode), std::string(col::ForecastType), std::string(col::TrainEndDate)},
        {}};
}

// Both log tables have no unique key, so every insert adds a row; LogID becomes their first
// physical column through CreateTableSql.
TableDef SysLogTest() {
    std::vector<ColumnDef> c = {Text(col::KorvaneID), Text(col::StockType),    Text(col::StockCode),
                                Text(col::StockName), Text(col::ForecastType), Text(col::TestResult)};
    AddAccuracySummary(c);
    c.push_back(Text(col::UpdateTime));
    return TableDef{std::string(tbl::SysLogTest), std::move(c), {}, std::string(col::LogID)};
}

TableDef SysLogForecast() {
    std::vector<ColumnDef> c = {Text(col::KorvaneID),        Text(col::StockType),
                                Text(col::StockCode),        Text(col::StockName),
                                Text(col::ForecastType),     Text(col::TrainEndDate),
                                Text(col::TrainBestFitness), PercentText(col::TrainBestTrendAccuracy),
                                Text(col::ForecastDate),     Text(col::ForecastTrend),
                                Text(col::ForecastStrategy), PercentText(col::ForecastAccuracy),
                                Text(col::ForecastStatus),   Text(col::TestResult)};
    AddAccuracySummary(c);
    c.push_back(Text(col::UpdateTime));
    return TableDef{std::string(tbl::SysLogForecast), std::move(c), {}, std::string(col::LogID)};
}

// Two sets of six parameters give twelve columns and no key.
TableDef AlgorithmSet() {
    std::vector<ColumnDef> c;
    for (int set : {1, 2}) {
        c.push_back(Integer(col::PopSize(set)));
        c.push_back(Double(col::PC(set)));
        c.push_back(Double(col::PM(set)));
        c.push_back(Integer(col::MaxCreatelever(set)));
        c.push_back(Integer(col::MaxCrosMutlever(set)));
        c.push_back(Integer(col::Maxgeneration(set)));
    }
    return TableDef{std::string(tbl::AlgorithmSet), std::move(c), {}, {}};
}

TableDef PendingUpload() {
    // A query holds about a hundred values, the Chinese ones percent-encoded.
    std::vector<ColumnDef> c = {Text(col::UploadPath, 100), Text(col::UploadQuery, 16000),
                                Integer(col::LogRowID), Text(col::MadeTime)};
    return TableDef{std::string(tbl::PendingUpload), std::move(c), {}, std::string(col::LogID)};
}

TableDef EvaluationBaseline() {
    // Each period gets its own row, keyed by PeriodIndex; the four counts are stored as integers.
    std::vector<ColumnDef> c = {Text(col::StockCode), Text(col::ForecastType), Integer(col::PeriodIndex),
                                Text(col::PeriodText)};
    for (std::string_view name : {col::TestDays, col::ModelHits, col::CloseHits, col::MomentumHits})
        c.push_back(Integer(name));
    // One record per period of an entry: measuring the period again replaces it.
    return TableDef{
        std::string(tbl::EvaluationBaseline),
        std::move(c),
        {std::string(col::StockCode), std::string(col::ForecastType), std::string(col::PeriodIndex)},
        {}};
}

// RunId is numbered by the engine; EvaluationRunPeriod holds an Integer column of the same name.
TableDef EvaluationRun() {
    std::vector<ColumnDef> c = {Text(col::StockCode), Text(col::ForecastType)};
    for (int i = 1; i <= 10; ++i) c.push_back(Text(col::Period(i)));
    c.push_back(Text(col::StartTime));
    c.push_back(Integer(col::Finished));
    TableDef table{std::string(tbl::EvaluationRun), std::move(c), {}, std::string(col::RunId)};
    // The runs of one entry are read by its code and price type.
    table.indexes = {{std::string(col::StockCode), std::string(col::ForecastType)}};
    return table;
}

// 3 leading columns and 8 counts give 11 integer-or-text columns per period row.
TableDef EvaluationRunPeriod() {
    std::vector<ColumnDef> c = {Integer(col::RunId), Integer(col::PeriodIndex), Text(col::PeriodText)};
    for (std::string_view name :
         {col::TestDays, col::ModelHits, col::CloseHits, col::MomentumHits, col::ModelOnlyVsClose,
          col::CloseOnly, col::ModelOnlyVsMomentum, col::MomentumOnly})
        c.push_back(Integer(name));
    // A run stores each period once; the key's index also finds a run's periods.
    return TableDef{std::string(tbl::EvaluationRunPeriod),
                    std::move(c),
                    {std::string(col::RunId), std::string(col::PeriodIndex)},
                    {}};
}

// The index over code, type and training end is not unique, so several models may share one
// training end; ModelId tells them apart.
TableDef ForecastModel() {
    std::vector<ColumnDef> c = {Text(col::StockType),    Text(col::StockCode),    Text(col::StockName),
                                Text(col::ForecastType), Text(col::TrainEndDate), Text(col::ModelTime),
                                Text(col::ModelDigest)};
    for (std::string_view name :
         {col::DaysAfterEnd, col::ModelHits, col::CloseHits, col::ModelOnlyVsClose, col::CloseOnly})
        c.push_back(Integer(name));
    c.push_back(Text(col::RuleVerdict));
    c.push_back(Text(col::RulePValue));
    TableDef table{std::string(tbl::ForecastModel), std::move(c), {}, std::string(col::ModelId)};
    // The models of one entry are read by its code, price type and training end.
    table.indexes = {
        {std::string(col::StockCode), std::string(col::ForecastType), std::string(col::TrainEndDate)}};
    return table;
}

TableDef ForecastRecord() {
    std::vector<ColumnDef> c = {Integer(col::ModelId),         Text(col::StockCode),
                                Text(col::ForecastType),       Text(col::Day, 10),
                                Text(col::PredictedTrend, 10), Text(col::RealTrend, 10),
                                Text(col::RuleTrend, 10),      Text(col::FrozenTime)};
    // A model records each day once; the key's index also finds a model's days.
    TableDef table{std::string(tbl::ForecastRecord),
                   std::move(c),
                   {std::string(col::ModelId), std::string(col::Day)},
                   {}};
    table.indexes = {{std::string(col::ModelId)}};
    return table;
}

// Only A to Z are folded; every other byte, including each byte of a multibyte UTF-8 character,
// must match exactly.
char LowerAscii(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// The length check comes first, so the loop never reads past either view; "stockcode" and
// "StockCode" compare equal.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// A function-local static is built once, on first call, with C++'s thread-safe initialization, and
// the reference stays valid until the program ends.
const std::vector<TableDef>& AllTables() {
    static const std::vector<TableDef> tables = {StockInfo(),  StockSelection(), StockForecast(),
                                                 SysLogTest(), SysLogForecast(), AlgorithmSet()};
    return tables;
}

const std::vector<TableDef>& AddedTables() {
    static const std::vector<TableDef> tables = {PendingUpload(), EvaluationBaseline(),
                                                 EvaluationRun(), EvaluationRunPeriod(),
                                                 ForecastModel(), ForecastRecord()};
    return tables;
}

// Searches the delivered tables before the added ones, and the first case-insensitive match wins;
// the pointer refers into one of the static vectors.
const TableDef* FindTable(std::string_view name) noexcept {
    for (const auto* tables : {&AllTables(), &AddedTables()})
        for (const TableDef& table : *tables)
            if (EqualsIgnoringAsciiCase(table.name, name)) return &table;
    return nullptr;
}

// Returns the position of the first match in `columns`, so with two names equal but for case, the
// earlier one is found.
int FindColumn(const std::vector<ColumnDef>& columns, std::string_view name) noexcept {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (EqualsIgnoringAsciiCase(columns[i].name, name)) return static_cast<int>(i);
    return -1;
}

// Doubles each embedded double quote: a"b becomes "a""b".
std::string QuoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The parentheses keep a derived expression one operand within the select list, whatever operators
// it contains.
std::string ColumnSql(const ColumnDef& column) {
    return column.IsDerived() ? "(" + column.expression + ")" : QuoteIdentifier(column.name);
}

// Only Text carries its length; the return after the switch covers a value outside the four
// enumerators.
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

// The numbered key comes before every other column, and `separate` puts a comma before each item
// except the first. The unique key is added as a table constraint after the columns, and its
// leading ", " assumes at least one column came before it.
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

// Names each index after the table and its columns joined by underscores: table "T" with columns A
// and B gives CREATE INDEX "T_A_B" ON "T" ("A", "B"). The statement has no IF NOT EXISTS, so
// running it against a file that already has the index fails in the engine.
std::vector<std::string> CreateIndexSql(const TableDef& table) {
    std::vector<std::string> statements;
    for (const std::vector<std::string>& columns : table.indexes) {
        std::string name = table.name;
        std::string list;
        for (const std::string& column : columns) {
            name += "_" + column;
            list += (list.empty() ? "" : ", ") + QuoteIdentifier(column);
        }
        statements.push_back("CREATE INDEX " + QuoteIdentifier(name) + " ON " + QuoteIdentifier(table.name) +
                             " (" + list + ")");
    }
    return statements;
}

}  // namespace korvane::storage
