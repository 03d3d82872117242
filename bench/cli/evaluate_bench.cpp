// What grading the whole market costs, with the default evaluation parameters.
//
//   evaluate_bench market [--jobs N] [--limit N] [--report-every N]
//                                      80 evaluations that vary the data as the market would: the bundled
//                                      series, both price types, at ten end dates spread over the last ten
//                                      years, run as `evaluate --all` runs them (single-thread engines, N
//                                      at once, default 2); the wall time per evaluation extrapolated to
//                                      the market: 5,000 securities, both price types.
//   evaluate_bench jobs [--rounds N]   `korvane-cli evaluate --all` over 24 entries (the bundled series,
//                                      and each cut at two earlier end dates under other codes) with
//                                      --jobs 1 and --jobs 2, each a process of its own against the
//                                      K-line and cloud services on loopback: wall time, speed-up and
//                                      the peak memory of each process; the two alternate N times
//                                      (default 3) and the least time of each counts.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "forecast/Evaluation.h"
#include "forecast/TrainingSamples.h"
#include "marketdata/DailySeries.h"
#include "storage/Columns.h"
#include "storage/FilterText.h"
#include "storage/Settings.h"
#include "support/LocalCloud.h"
#include "support/LocalKline.h"
#include "support/TempFolder.h"
#include "tasks/DatabaseSetup.h"
#include "tasks/EvaluationEntries.h"
#include "tasks/EvaluationTask.h"
#include "tasks/ParallelBatch.h"

namespace {

using namespace korvane;

constexpr const char* kCodes[] = {"sh000001", "sh000300", "sz000001", "sz399001"};
constexpr double kMarketEvaluations = 5000.0 * 2;

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The bundled bars of each code, sliced to the dates asked for as the K-line service would.
class BundledBars final : public tasks::SeriesSource {
public:
    BundledBars() {
        for (const char* code : kCodes)
            m_series[code] =
                marketdata::ReadDailyCsvFile(std::string(KORVANE_DATA_DIR) + "/kline/" + code + ".csv");
    }
    std::optional<std::string> Load(std::string_view code, std::string_view begin, std::string_view end,
                                    marketdata::DailySeries& series, std::stop_token) override {
        series = forecast::SliceByDate(m_series.at(std::string(code)), begin, end);
        return std::nullopt;
    }
    const marketdata::DailySeries& Of(const std::string& code) const { return m_series.at(code); }

private:
    std::map<std::string, marketdata::DailySeries> m_series;
};

int Market(int jobs, std::size_t limit, int reportEvery) {
    BundledBars bars;
    const gp::GpParams params;  // the default evaluation parameter set
    std::vector<tasks::EvaluationRequest> requests;
    for (const char* code : kCodes) {
        const marketdata::DailySeries& all = bars.Of(code);
        // Ten end dates, one in the middle of each of the last ten years of the data.
        for (int year = 2015; year <= 2024; ++year) {
            const std::string end = std::to_string(year) + "-06-30";
            std::vector<std::string> days;
            for (const std::string& d : all.dates)
                if (d <= end) days.push_back(d);
            const auto periods = forecast::EvaluationPeriods(days);
            if (!periods) continue;
            for (const auto type : {forecast::PriceType::High, forecast::PriceType::Low}) {
                tasks::EvaluationRequest request;
                request.code = code;
                request.type = type;
                request.periods = *periods;
                request.params = params;
                request.seed = 1;
                request.options.threads = 1;
                request.options.reportEvery = reportEvery;
                requests.push_back(request);
            }
        }
    }
    if (requests.size() > limit) requests.resize(limit);
    std::printf("market: %zu evaluations, %d jobs, population %d, %d generations\n", requests.size(), jobs,
                params.popSize, params.generations);
    std::vector<BundledBars> sources(static_cast<std::size_t>(jobs));
    std::vector<double> seconds;
    std::vector<std::pair<double, std::string>> slowest;
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    tasks::ParallelBatch<tasks::EvaluationRequest, double>::Run(
        requests.size(), jobs, {},
        [&](std::size_t i) -> std::optional<tasks::EvaluationRequest> { return requests[i]; },
        [&](tasks::EvaluationRequest& request, int worker, std::stop_token stop) {
            const auto t0 = std::chrono::steady_clock::now();
            const tasks::EvaluationRun run = tasks::RunEvaluation(
                request, sources[static_cast<std::size_t>(worker)], [](const tasks::RunEvent&) {}, {}, stop);
            if (run.end != tasks::EvaluationRun::End::Complete) std::abort();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        },
        [&](std::size_t, tasks::EvaluationRequest& request, auto& outcome) {
            seconds.push_back(std::get<double>(outcome));
            const char* type = request.type == forecast::PriceType::High ? " 最高价 " : " 最低价 ";
            slowest.emplace_back(seconds.back(), request.code + type + request.periods.back());
        });
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = ProcessCpuSeconds() - cpu0;
    std::sort(seconds.begin(), seconds.end());
    const double n = static_cast<double>(requests.size());
    std::printf("wall %.1f s, processor %.1f s: %.3f s of processor time per evaluation\n", wall, cpu,
                cpu / n);
    std::printf(
        "one evaluation: median %.2f s, fastest %.2f s, slowest %.2f s (wall, beside the other jobs)\n",
        seconds[seconds.size() / 2], seconds.front(), seconds.back());
    std::sort(slowest.rbegin(), slowest.rend());
    for (std::size_t i = 0; i < slowest.size() && i < 5; ++i)
        std::printf("  slow: %.2f s %s\n", slowest[i].first, slowest[i].second.c_str());
    const double market = wall / n * kMarketEvaluations;
    std::printf("the market (%.0f evaluations) at this pace: %.2f hours (goal: under 2)\n",
                kMarketEvaluations, market / 3600);
    return 0;
}

struct ChildRun {
    int status = -1;
    double wall = 0.0;
    double cpu = 0.0;
    long maxRssKiB = 0;
};

ChildRun RunCli(const std::filesystem::path& cli, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(cli.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);  // or the child would print what is buffered once more
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The results go nowhere: only the time and memory are of interest.
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execv(cli.c_str(), argv.data());
        _exit(127);
    }
    ChildRun run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.maxRssKiB = usage.ru_maxrss;
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return run;
}

// Bars of a bundled series up to `end`, written as a bar file of another code.
std::filesystem::path WriteCutSeries(const std::filesystem::path& folder, const std::string& from,
                                     const std::string& code, const std::string& end) {
    std::ifstream in(std::string(KORVANE_DATA_DIR) + "/kline/" + from + ".csv");
    const std::filesystem::path file = folder / (code + ".csv");
    std::ofstream out(file);
    std::string line;
    std::getline(in, line);
    out << line << '\n';
    while (std::getline(in, line))
        if (line.substr(0, 10) <= end) out << line << '\n';
    return file;
}

int Jobs(int rounds) {
    // Besides the eight bundled entries, sixteen more that vary the data as the market batch does:
    // each bundled series cut at two earlier end dates, served under codes of the securities list.
    // Twenty-four entries of 1 to 3 s leave less of the batch's end to one job than eight would.
    korvane::testing::TempFolder cut;
    korvane::testing::TempFolder home;
    std::vector<std::pair<std::string, std::string>> standIns;  // code, bar file's source
    std::vector<std::filesystem::path> cutFiles;
    {
        const storage::Database database = tasks::OpenOrCreateDatabase(home.Path());
        storage::TableView info = database.OpenTable(storage::tbl::StockInfo, storage::ViewAccess::ReadOnly);
        info.SetFilter(storage::EqualsClause(storage::col::StockType, "上证A股"));
        for (const char* end : {"2018-06-29", "2021-06-30"})
            for (const char* from : kCodes) {
                if (info.Eof()) {
                    std::fprintf(stderr, "too few stocks in the securities list\n");
                    return 1;
                }
                const std::string code = tasks::SecurityFromRow(info).stockCode;
                info.Next();
                cutFiles.push_back(WriteCutSeries(cut.Path(), from, code, end));
                standIns.emplace_back(code, from);
            }
    }
    korvane::testing::LocalKline kline(cutFiles);
    korvane::testing::LocalCloud cloud(true);
    storage::Settings::Update(home.Path(), [&](storage::Settings& s) {
        s.Set(storage::setting::KlineBase, kline.Base());
        s.Set(storage::setting::ServiceBase, cloud.Base());
    });
    std::size_t entries = 0;
    {
        // Each entry with the ten periods up to the last day of its bars.
        const storage::Database database = tasks::OpenOrCreateDatabase(home.Path());
        storage::TableView selections = database.OpenTable(storage::tbl::StockSelection);
        std::vector<std::pair<std::string, std::filesystem::path>> all;
        for (const char* code : kCodes)
            all.emplace_back(code, std::string(KORVANE_DATA_DIR) + "/kline/" + code + ".csv");
        for (std::size_t i = 0; i < standIns.size(); ++i) all.emplace_back(standIns[i].first, cutFiles[i]);
        for (const auto& [code, file] : all) {
            storage::TableView info =
                database.OpenTable(storage::tbl::StockInfo, storage::ViewAccess::ReadOnly);
            info.SetFilter(storage::EqualsClause(storage::col::StockCode, code));
            if (info.Eof()) {
                std::fprintf(stderr, "%s is not in the securities list\n", code.c_str());
                return 1;
            }
            const marketdata::DailySeries bars = marketdata::ReadDailyCsvFile(file.string());
            const auto periods = forecast::EvaluationPeriods(bars.dates);
            for (const char* type : {"最高价", "最低价"}) {
                tasks::AddEvaluationEntry(selections, tasks::SecurityFromRow(info), type, *periods);
                ++entries;
            }
        }
    }
    setenv("KORVANE_HOME", home.Path().c_str(), 1);
    const std::filesystem::path cli =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "korvane-cli";
    std::printf("jobs: korvane-cli evaluate --all over %zu entries, default parameters\n", entries);
    // The two alternate, `rounds` times each; the least time of each is the one other work on the
    // machine disturbed least.
    ChildRun least[2];
    bool ok = true;
    for (int round = 1; round <= rounds; ++round)
        for (int jobs = 1; jobs <= 2; ++jobs) {
            const ChildRun r =
                RunCli(cli, {"evaluate", "--all", "--jobs", std::to_string(jobs), "--seed", "1"});
            std::printf("--jobs %d: %.1f s, processor %.1f s, peak memory %.1f MiB, exit status %d\n", jobs,
                        r.wall, r.cpu, static_cast<double>(r.maxRssKiB) / 1024.0, r.status);
            ok = ok && r.status == 0;
            ChildRun& l = least[jobs - 1];
            if (round == 1 || r.wall < l.wall) l = r;
        }
    std::printf(
        "least of %d: --jobs 1 %.1f s, --jobs 2 %.1f s: speed-up %.2fx (goal: at least 1.8x on 2 cores); "
        "peak memory goal: under 200 MiB\n",
        rounds, least[0].wall, least[1].wall, least[0].wall / least[1].wall);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "market") {
        int jobs = 2, reportEvery = 0;
        std::size_t limit = 1000;
        for (int i = 2; i + 1 < argc; i += 2) {
            const std::string option = argv[i];
            const int value = std::max(0, std::atoi(argv[i + 1]));
            if (option == "--jobs") jobs = std::max(1, value);
            if (option == "--limit") limit = static_cast<std::size_t>(value);
            if (option == "--report-every") reportEvery = value;
        }
        return Market(jobs, limit, reportEvery);
    }
    if (mode == "jobs") {
        int rounds = 3;
        for (int i = 2; i + 1 < argc; i += 2)
            if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        return Jobs(rounds);
    }
    std::fprintf(
        stderr,
        "usage: evaluate_bench market [--jobs N] [--limit N] [--report-every N] | jobs [--rounds N]\n");
    return 2;
}
