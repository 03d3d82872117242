// How long the K-line service takes to answer a full history (about 3,600 days, 2010 to 2024) of the
// bundled Shanghai composite index: the answer alone, and the whole round trip over loopback.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "marketdata/KlineFeed.h"
#include "services/kline/KlineRequestHandler.h"
#include "services/kline/KlineServer.h"
#include "support/ServerThread.h"
#include "support/TempFolder.h"

namespace {

using namespace korvane;

const services::QueryParams kFullHistory = {
    {"symbol", "sh000001"}, {"end_date", "20240919"}, {"begin_date", "20100101"}};

// A store holding the bundled bars, shared by every benchmark of the run.
struct Fixture {
    korvane::testing::TempFolder folder;
    services::KlineStore store{folder.Path()};

    Fixture() {
        std::filesystem::copy_file(std::filesystem::path(KORVANE_DATA_DIR) / "kline" / "sh000001.csv",
                                   folder.Path() / "sh000001.csv");
        (void)services::AnswerKlineRequest(store, kFullHistory);  // first read of the file
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void BM_AnswerFullHistory(benchmark::State& state) {
    const services::KlineStore& store = Shared().store;
    std::size_t bytes = 0;
    for (auto _ : state) {
        services::HttpAnswer answer = services::AnswerKlineRequest(store, kFullHistory);
        bytes = answer.body.size();
        benchmark::DoNotOptimize(answer);
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AnswerFullHistory)->Unit(benchmark::kMicrosecond);

// Request and whole reply over a loopback socket, without reading the XML: what the server and the
// transport cost per request.
void BM_HttpRoundTrip(benchmark::State& state) {
    services::KlineServer server(Shared().store);
    const int port = server.Bind("127.0.0.1", 0);
    if (port < 0) throw std::runtime_error("cannot bind a loopback port");
    korvane::testing::ServerThread running([&] { return server.Run(); }, [&] { return server.IsRunning(); },
                                           [&] { server.Stop(); });
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(state.range(0) != 0);
    for (auto _ : state) {
        const auto res = client.Get(
            "/stock/flash_hq/kline_data.php?symbol=sh000001&end_date=20240919&begin_date=20100101");
        if (!res || res->status != 200) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(res->body.data());
    }
}
BENCHMARK(BM_HttpRoundTrip)->Arg(0)->Arg(1)->ArgName("keep_alive")->Unit(benchmark::kMicrosecond);

// The application's whole load: libcurl request, reply and XML reading into the six lists.
void BM_LoadDailySeries(benchmark::State& state) {
    services::KlineServer server(Shared().store);
    const int port = server.Bind("127.0.0.1", 0);
    if (port < 0) throw std::runtime_error("cannot bind a loopback port");
    korvane::testing::ServerThread running([&] { return server.Run(); }, [&] { return server.IsRunning(); },
                                           [&] { server.Stop(); });
    const marketdata::KlineService service{"http://127.0.0.1:" + std::to_string(port)};
    marketdata::DailySeries series;
    for (auto _ : state) {
        if (!marketdata::LoadDailySeries(service, "sh000001", "20240919", "20100101", series)) {
            state.SkipWithError("load failed");
            break;
        }
    }
    state.counters["days"] = static_cast<double>(series.Size());
}
BENCHMARK(BM_LoadDailySeries)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
