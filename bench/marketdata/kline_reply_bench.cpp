// Reading a full-history K-line reply (about 3,600 days) into the six lists, without a socket.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "marketdata/KlineReply.h"

namespace {

// Builds 3,600 days with only the date and volume varying: k = 250 gives 2011-01-01, and the month
// stays within 1 to 12 and the day within 1 to 21.
std::string FullHistoryReply() {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<klines symbol=\"sh000001\">\n";
    for (int k = 0; k < 3600; ++k) {
        char day[160];
        std::snprintf(
            day, sizeof day,
            "<k d=\"%04d-%02d-%02d\" o=\"2701.35\" c=\"2717.28\" h=\"2724.11\" l=\"2689.7\" v=\"%d\"/>\n",
            2010 + k / 250, 1 + k % 250 / 21, 1 + k % 21, 247817132 + k);
        xml += day;
    }
    return xml + "</klines>\n";
}

void BM_AppendKlineDays(benchmark::State& state) {
    const std::string reply = FullHistoryReply();
    for (auto _ : state) {
        // A fresh series each pass, so appending never grows one list across iterations.
        korvane::marketdata::DailySeries series;
        if (!korvane::marketdata::AppendKlineDays(reply, series)) {
            // A rejected reply ends the run with an error instead of reporting a time for a failed
            // parse.
            state.SkipWithError("reply rejected");
            break;
        }
        benchmark::DoNotOptimize(series);
    }
    // Turns the timing into reply bytes read per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_AppendKlineDays)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
