// What a list window does on every keystroke of a filter box: re-filter and
// re-sort a view of 10,000 StockSelection rows. Also the cost of opening such
// a view, and of opening a forecast list whose rows carry large model blobs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/Database.h"
#include "storage/FilterText.h"
#include "storage/Transaction.h"
#include "support/TempFolder.h"

namespace korvane::storage {
namespace {

// Password for every file these benchmarks create with Database::Create.
constexpr const char* kPassword = "bench";

using BenchFolder = korvane::testing::TempFolder;

// Picked by stock % 6. Only the two "A股" entries match the "A股" clause of TypingFilters, so that
// clause alone passes a third of the stocks.
const char* const kTypes[] = {"上证指数", "上证A股", "上证B股", "深证指数", "深证A股", "深证B股"};
const char* const kGrades[] = {"优良股", "一般股", "风险股", "高风险股", ""};

// One shared file of 10,000 evaluated stocks (5,000 codes, both price types).
struct SelectionFixture {
    // Declared before `database` so that the folder is built first and destroyed last, after the
    // database file is closed.
    BenchFolder folder;
    Database database = Database::Create(folder.Path() / "ReduzUrevazu.dll", kPassword);

    // All 10,000 rows are appended inside one transaction and committed once at the end.
    SelectionFixture() {
        Transaction transaction(database.SharedConnection());
        TableView view = database.OpenTable("StockSelection");
        // A fixed-seed linear congruential generator gives every run the same data. Evaluated rows
        // draw more numbers than unevaluated ones, so changing the order of next() calls changes
        // every later value.
        std::uint32_t seed = 12345;
        auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
        for (int i = 0; i < 10000; ++i) {
            const int stock = i / 2;
            view.Append();
            view.SetText("StockType", kTypes[stock % 6]);
            // E.g. stock 0 is even: "sz0" + "100000".substr(1) gives "sz000000". Stock 7 is odd:
            // "sh6" + "00007" gives "sh600007".
            view.SetText("StockCode", (stock % 2 ? "sh6" : "sz0") + std::to_string(100000 + stock).substr(1));
            view.SetText("StockName", "股票" + std::to_string(stock));
            view.SetText("ForecastType", i % 2 ? "最低价" : "最高价");
            // About three rows in four count as evaluated.
            const bool evaluated = next() % 4 != 0;
            view.SetText("TestStatus", evaluated ? "已评测" : "未评测");
            view.SetText("IsPool", next() % 5 == 0 ? "√" : " ");
            // Unevaluated rows leave the result, accuracy, period and per-period accuracy columns
            // unset.
            if (evaluated) {
                view.SetText("TestResult", kGrades[next() % 4]);
                // Multiples of ten from 0 to 100, since next() % 11 ranges over 0 to 10.
                view.SetNumber("AccuracyAbove60", static_cast<double>(next() % 11 * 10));
                view.SetNumber("AccuracyAvg", static_cast<double>(40 + next() % 50));
                view.SetNumber("AccuracyMin", static_cast<double>(next() % 50));
                view.SetNumber("AccuracyMax", static_cast<double>(50 + next() % 51));
                for (int p = 1; p <= 10; ++p) {
                    view.SetText("Period" + std::to_string(p), "2024-01-02--2024-01-30");
                    view.SetNumber("Accuracy" + std::to_string(p), static_cast<double>(next() % 101));
                }
            }
            // Post stores the appended row before the next Append.
            view.Post();
        }
        transaction.Commit();
    }
};

// A function-local static, built on the first call and then shared by every benchmark in this
// file.
SelectionFixture& Selection() {
    static SelectionFixture fixture;
    return fixture;
}

// The filters a user produces while typing into the code and grade boxes.
std::vector<std::string> TypingFilters() {
    // Six code-box states plus a final cleared box: seven filters, cycled in order. E.g. "600"
    // joins a StockCode contains "600" clause with the type and status clauses.
    std::vector<std::string> filters;
    for (const char* code : {"6", "60", "600", "6001", "", "0"}) {
        std::vector<std::string> clauses;
        // An empty code box adds no code clause at all, leaving only the type and status clauses.
        if (*code != '\0') clauses.push_back(ContainsClause("StockCode", code));
        clauses.push_back(ContainsClause("StockType", "A股"));
        clauses.push_back(ContainsClause("TestStatus", "已评测"));
        filters.push_back(JoinClauses(clauses));
    }
    // The empty filter, as when the boxes are cleared, so each cycle also returns the view to all
    // rows.
    filters.push_back("");
    return filters;
}

void BM_RefilterAndResort10000Selections(benchmark::State& state) {
    // The view is opened once outside the timed loop, so each iteration times only one refilter
    // and one resort.
    TableView view = Selection().database.OpenTable("StockSelection");
    const std::vector<std::string> filters = TypingFilters();
    const char* sort = "AccuracyAbove60 DESC, StockType ASC,StockCode ASC,ForecastType ASC,TestStatus ASC";
    std::size_t i = 0;
    std::size_t shown = 0;
    for (auto _ : state) {
        view.SetFilter(filters[i++ % filters.size()]);
        view.SetSort(sort);
        // Summing the visible counts keeps the filter and sort work from being optimized away.
        shown += view.RecordCount();
    }
    benchmark::DoNotOptimize(shown);
    state.counters["rows"] = 10000;
}
BENCHMARK(BM_RefilterAndResort10000Selections)->Unit(benchmark::kMillisecond);

void BM_ResortAllRowsByCode(benchmark::State& state) {
    TableView view = Selection().database.OpenTable("StockSelection");
    // Two orders alternate so that every SetSort really reorders the rows.
    const char* sorts[] = {"StockType ASC,StockCode ASC,ForecastType ASC,TestStatus ASC",
                           "AccuracyAvg DESC, StockType ASC,StockCode ASC,ForecastType ASC,TestStatus ASC"};
    std::size_t i = 0;
    for (auto _ : state) view.SetSort(sorts[i++ % 2]);
}
BENCHMARK(BM_ResortAllRowsByCode)->Unit(benchmark::kMillisecond);

void BM_Open10000SelectionsView(benchmark::State& state) {
    for (auto _ : state) {
        // Each iteration opens, counts and discards a whole view of the shared table.
        TableView view = Selection().database.OpenTable("StockSelection");
        benchmark::DoNotOptimize(view.RecordCount());
    }
}
BENCHMARK(BM_Open10000SelectionsView)->Unit(benchmark::kMillisecond);

// Forecast rows whose five blobs hold 1 MB each: opening the list reads only
// their sizes, so it costs about what the same rows without blobs cost.
void BM_OpenForecastListWithLargeBlobs(benchmark::State& state) {
    // Arg 0 stores the same 40 rows without blobs, as the baseline the blob case is compared with.
    const bool withBlobs = state.range(0) != 0;
    BenchFolder folder;
    Database database = Database::Create(folder.Path() / "ReduzUrevazu.dll", kPassword);
    {
        // 1 << 20 bytes each. 40 rows times 5 blobs of 1 MiB make the 200 MB of the label.
        const std::string blob(1 << 20, '7');
        Transaction transaction(database.SharedConnection());
        TableView view = database.OpenTable("StockForecast");
        for (int i = 0; i < 40; ++i) {
            view.Append();
            view.SetText("StockCode", "sh" + std::to_string(600000 + i));
            view.SetText("TrainEndDate", "2024-09-19");
            if (withBlobs)
                for (int d = 1; d <= 5; ++d) view.SetBytes("Data" + std::to_string(d), blob);
            view.Post();
        }
        transaction.Commit();
    }
    // Only the open and count are timed; the file is built before the loop.
    for (auto _ : state) {
        TableView view = database.OpenTable("StockForecast");
        benchmark::DoNotOptimize(view.RecordCount());
    }
    state.SetLabel(withBlobs ? "40 rows, 200 MB of blobs" : "40 rows, no blobs");
}
BENCHMARK(BM_OpenForecastListWithLargeBlobs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane::storage

// Supplies main(), which runs every registered benchmark.
BENCHMARK_MAIN();
