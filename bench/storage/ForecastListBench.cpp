// The forecast list: 10,000 StockForecast rows of about 100 columns each, with the five model
// columns holding what a trained model really stores (a few hundred bytes of text each) or large
// models (20 KB each, which push every column after them onto overflow pages). Measures opening
// the list, reading one row by its key, and a batch of one-row reads. The large models are also
// measured in a file without the pointer map that Database::Create now asks for: there the engine
// decrypts every overflow page of the models to reach the columns after them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/Columns.h"
#include "storage/Database.h"
#include "storage/FilterText.h"
#include "storage/Statement.h"
#include "storage/Transaction.h"
#include "support/TempFolder.h"

namespace korvane::storage {
namespace {

constexpr int kRows = 10000;
constexpr const char* kTypes[] = {"上证A股", "深证A股", "上证指数", "深证指数"};

std::string StockCode(int stock) {
    return (stock % 2 ? "sh6" : "sz0") + std::to_string(100000 + stock).substr(1);
}

// A model list as training writes it: lines of numbers and operators, `size` bytes long.
std::string ModelText(std::uint32_t seed, std::size_t size) {
    std::string text;
    while (text.size() < size) {
        seed = seed * 1664525u + 1013904223u;
        text +=
            std::to_string(seed % 97) + (seed % 3 == 0 ? ",+," : ",*,") + std::to_string(seed % 13) + "\r\n";
    }
    text.resize(size);
    return text;
}

// The columns the list window shows.
const std::vector<std::string>& ListColumns() {
    static const std::vector<std::string> columns = {
        std::string(col::StockType),        std::string(col::StockCode),
        std::string(col::StockName),        std::string(col::ForecastType),
        std::string(col::TrainEndDate),     std::string(col::TrainStatus),
        std::string(col::TrainBestFitness), std::string(col::TrainBestTrendAccuracy),
        std::string(col::ForecastStatus),   std::string(col::ForecastAccuracy),
        std::string(col::ForecastDate),     std::string(col::ForecastTrend),
        std::string(col::ForecastStrategy), std::string(col::TestResult),
        std::string(col::AccuracyAbove60),  std::string(col::AccuracyAvg),
        std::string(col::AccuracyMin),      std::string(col::AccuracyMax)};
    return columns;
}

ReadOptions Shown(std::vector<std::string> columns, std::string filter = {}) {
    ReadOptions options;
    options.filter = std::move(filter);
    options.columns = std::move(columns);
    return options;
}

// One file of kRows forecast entries (5,000 stocks, both price types), every column filled.
struct ForecastFile {
    korvane::testing::TempFolder folder;
    Database database = Database::Create(folder.Path() / "ReduzUrevazu.dll", "bench");

    // Without `pointerMap` the file is rewritten without one, as files created before it had.
    ForecastFile(std::size_t modelBytes, bool pointerMap) {
        if (!pointerMap) {
            database.SharedConnection()->Execute("PRAGMA auto_vacuum = NONE", "bench");
            database.SharedConnection()->Execute("VACUUM", "bench");
        }
        const TableDef& table = *FindTable(tbl::StockForecast);
        std::string names;
        std::string marks;
        for (const ColumnDef& column : table.columns) {
            names += (names.empty() ? "" : ", ") + QuoteIdentifier(column.name);
            marks += marks.empty() ? "?" : ", ?";
        }
        Transaction transaction(database.SharedConnection());
        Statement insert(database.SharedConnection()->Handle(),
                         "INSERT INTO StockForecast (" + names + ") VALUES (" + marks + ")");
        for (int i = 0; i < kRows; ++i) {
            const int stock = i / 2;
            std::map<std::string, std::string> text = {
                {std::string(col::StockType), kTypes[stock % 4]},
                {std::string(col::StockCode), StockCode(stock)},
                {std::string(col::StockName), "股票" + std::to_string(stock)},
                {std::string(col::ForecastType), i % 2 ? "最低价" : "最高价"},
                {std::string(col::TrainEndDate), "2024-09-19"},
                {std::string(col::TrainStatus), "已训练"},
                {std::string(col::TestResult), "优良股"},
                {std::string(col::TrainBestFitness), "0.8731"},
                {std::string(col::TrainBestTrendAccuracy), std::to_string(50 + i % 50)},
                {std::string(col::TrainBestPriceAccuracy), "97.5"},
                {std::string(col::TrainGene), "12"},
                {std::string(col::TrainUseTime), "00:01:07"},
                {std::string(col::ForecastAccuracy), std::to_string(40 + i % 60)},
                {std::string(col::ForecastStatus), "已预测"},
                {std::string(col::ForecastDate), "2024-09-20"},
                {std::string(col::ForecastTrend), i % 3 ? "上涨" : "下跌"},
                {std::string(col::ForecastStrategy), "持有观望，逢低买入"}};
            int p = 0;
            for (const ColumnDef& column : table.columns) {
                ++p;
                const std::string& name = column.name;
                if (column.type == ColumnType::Binary) {
                    const std::size_t size =
                        modelBytes == 0 ? 200 + static_cast<std::size_t>(i * 7 + p) % 151 : modelBytes;
                    insert.BindBlob(p, ModelText(static_cast<std::uint32_t>(i * 5 + p), size));
                } else if (const auto found = text.find(name); found != text.end()) {
                    insert.BindText(p, found->second);
                } else if (column.type == ColumnType::Double) {
                    insert.BindDouble(p, 10.0 + (i % 1000) / 100.0 + p / 7.0);
                } else if (name.rfind("Date", 0) == 0) {
                    insert.BindText(p, "2024-08-" + std::to_string(10 + p % 20));
                } else {
                    insert.BindText(p, std::to_string(i % 100));
                }
            }
            insert.Step();
            insert.Reset();
        }
        transaction.Commit();
    }
};

// 0: real-sized models; otherwise the size of each model in bytes, negative for a file without
// the pointer map.
ForecastFile& File(std::int64_t modelBytes) {
    static std::map<std::int64_t, std::unique_ptr<ForecastFile>> files;
    auto& file = files[modelBytes];
    if (!file)
        file =
            std::make_unique<ForecastFile>(static_cast<std::size_t>(std::abs(modelBytes)), modelBytes >= 0);
    return *file;
}

std::string Label(std::int64_t modelBytes) {
    return std::string(modelBytes == 0 ? "10000 rows, 5 models of 200-350 B"
                                       : "10000 rows, 5 models of 20 KB") +
           (modelBytes < 0 ? ", no pointer map" : "");
}

// Every column of every row, as a plain OpenTable reads them.
void BM_OpenForecastListAllColumns(benchmark::State& state) {
    ForecastFile& file = File(state.range(0));
    for (auto _ : state) {
        TableView view = file.database.OpenTable(tbl::StockForecast, ViewAccess::ReadOnly);
        benchmark::DoNotOptimize(view.RecordCount());
    }
    state.SetLabel(Label(state.range(0)));
}
BENCHMARK(BM_OpenForecastListAllColumns)
    ->Arg(0)
    ->Arg(20000)
    ->Arg(-20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Only the columns the list shows; the chart columns and the models stay on disk.
void BM_OpenForecastListShownColumns(benchmark::State& state) {
    ForecastFile& file = File(state.range(0));
    for (auto _ : state) {
        TableView view =
            file.database.OpenTable(tbl::StockForecast, Shown(ListColumns()), ViewAccess::ReadOnly);
        benchmark::DoNotOptimize(view.RecordCount());
    }
    state.SetLabel(Label(state.range(0)));
}
BENCHMARK(BM_OpenForecastListShownColumns)
    ->Arg(0)
    ->Arg(20000)
    ->Arg(-20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The shown columns plus the five models' sizes (length() of each blob), to see what the sizes cost.
void BM_OpenForecastListShownColumnsAndModelSizes(benchmark::State& state) {
    ForecastFile& file = File(state.range(0));
    std::vector<std::string> columns = ListColumns();
    for (int d = 1; d <= 5; ++d) columns.push_back(col::Data(d));
    for (auto _ : state) {
        TableView view = file.database.OpenTable(tbl::StockForecast, Shown(columns), ViewAccess::ReadOnly);
        benchmark::DoNotOptimize(view.RecordCount());
    }
    state.SetLabel(Label(state.range(0)));
}
BENCHMARK(BM_OpenForecastListShownColumnsAndModelSizes)
    ->Arg(0)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The list as the main window reads it: on a reader connection, handed to a view of the writer.
void BM_ReadForecastListOnReaderAndAdopt(benchmark::State& state) {
    ForecastFile& file = File(state.range(0));
    const Database reader = file.database.OpenReader();
    for (auto _ : state) {
        RowSet rows = reader.ReadRows(tbl::StockForecast, Shown(ListColumns()));
        TableView view = file.database.OpenRows(std::move(rows), ViewAccess::ReadOnly);
        benchmark::DoNotOptimize(view.RecordCount());
    }
    state.SetLabel(Label(state.range(0)));
}
BENCHMARK(BM_ReadForecastListOnReaderAndAdopt)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

// A filter of one stock type: the engine skips the other rows.
void BM_OpenForecastListFiltered(benchmark::State& state) {
    ForecastFile& file = File(state.range(0));
    const ReadOptions options = Shown(ListColumns(), ContainsClause(col::StockType, "上证A股"));
    for (auto _ : state) {
        TableView view = file.database.OpenTable(tbl::StockForecast, options, ViewAccess::ReadOnly);
        benchmark::DoNotOptimize(view.RecordCount());
    }
    state.SetLabel(Label(state.range(0)) + ", a quarter pass");
}
BENCHMARK(BM_OpenForecastListFiltered)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

// The engine alone stepping through the shown columns, without a view: the floor for the list
// (the shown columns after the models sit on overflow pages, each of which is decrypted).
void BM_EngineStepsThroughShownColumns(benchmark::State& state) {
    ForecastFile& file = File(state.range(0));
    std::string sql;
    for (const std::string& column : ListColumns()) sql += (sql.empty() ? "SELECT " : ", ") + column;
    sql += " FROM StockForecast";
    for (auto _ : state) {
        Statement statement(file.database.SharedConnection()->Handle(), sql);
        std::size_t bytes = 0;
        while (statement.Step())
            for (int c = 0; c < statement.ColumnCount(); ++c) bytes += statement.ColumnText(c).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetLabel(Label(state.range(0)));
}
BENCHMARK(BM_EngineStepsThroughShownColumns)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

// Every row of the list asked for a chart column: each row's other columns are read on demand
// (what an export of the whole list does), against a list that read every column up front.
void BM_WalkForecastListReadingAChartColumn(benchmark::State& state) {
    ForecastFile& file = File(0);
    const bool shownOnly = state.range(0) != 0;
    for (auto _ : state) {
        TableView view = shownOnly ? file.database.OpenTable(tbl::StockForecast, Shown(ListColumns()),
                                                             ViewAccess::ReadOnly)
                                   : file.database.OpenTable(tbl::StockForecast, ViewAccess::ReadOnly);
        std::size_t bytes = 0;
        for (view.First(); !view.Eof(); view.Next()) bytes += view.GetText(col::Forecast(21)).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetLabel(shownOnly ? "shown columns, the rest per row" : "every column up front");
}
BENCHMARK(BM_WalkForecastListReadingAChartColumn)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

std::vector<std::string> Key(int row) {
    return {StockCode(row / 2), row % 2 ? "最低价" : "最高价", "2024-09-19"};
}

// One row through the key's index, then a chart value of it.
void BM_ReadOneForecastByKey(benchmark::State& state) {
    ForecastFile& file = File(state.range(0));
    int row = 0;
    for (auto _ : state) {
        TableView view = file.database.OpenRowByKey(tbl::StockForecast, Key(row), ViewAccess::ReadOnly);
        benchmark::DoNotOptimize(view.GetText(col::Forecast(21)));
        row = (row + 997) % kRows;
    }
    state.SetLabel(Label(state.range(0)));
}
BENCHMARK(BM_ReadOneForecastByKey)->Arg(0)->Arg(20000)->Arg(-20000)->Unit(benchmark::kMicrosecond);

// A batch: 100 entries read one by one, as a batch forecast reads each entry it stores.
void BM_Read100ForecastsByKey(benchmark::State& state) {
    ForecastFile& file = File(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            TableView view =
                file.database.OpenRowByKey(tbl::StockForecast, Key(i * 97 % kRows), ViewAccess::ReadOnly);
            benchmark::DoNotOptimize(view.GetText(col::Forecast(21)));
        }
    }
    state.SetLabel(Label(state.range(0)));
}
BENCHMARK(BM_Read100ForecastsByKey)->Arg(0)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ReadOneForecastByRowId(benchmark::State& state) {
    ForecastFile& file = File(state.range(0));
    std::int64_t rowId = 1;
    for (auto _ : state) {
        TableView view = file.database.OpenRow(tbl::StockForecast, rowId, ViewAccess::ReadOnly);
        benchmark::DoNotOptimize(view.GetText(col::Forecast(21)));
        rowId = (rowId + 996) % kRows + 1;
    }
    state.SetLabel(Label(state.range(0)));
}
BENCHMARK(BM_ReadOneForecastByRowId)->Arg(0)->Unit(benchmark::kMicrosecond);

std::vector<std::string> KeyClauses(int row) {
    return {EqualsClause(col::StockCode, StockCode(row / 2)),
            EqualsClause(col::ForecastType, row % 2 ? "最低价" : "最高价"),
            EqualsClause(col::TrainEndDate, "2024-09-19")};
}

// A whole-table view narrowed by a filter on the key, the way a window found one entry.
void BM_ReadOneForecastByKeyFilter(benchmark::State& state) {
    ForecastFile& file = File(state.range(0));
    int row = 0;
    for (auto _ : state) {
        TableView view = file.database.OpenTable(tbl::StockForecast, ViewAccess::ReadOnly);
        view.SetFilter(JoinClauses(KeyClauses(row)));
        benchmark::DoNotOptimize(view.GetText(col::Forecast(21)));
        row = (row + 997) % kRows;
    }
    state.SetLabel(Label(state.range(0)));
}
BENCHMARK(BM_ReadOneForecastByKeyFilter)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace korvane::storage
