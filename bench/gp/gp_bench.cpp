// Runs full default trainings with the engine and with the plain tree walker
// side by side, seed by seed, and checks that both end with the same model.
//
//   gp_bench [--seeds A-B] [--csv FILE] [--end-date D] [--fast-only] [--pop N] [--generations N]
//            [--threads N] [--cache-mb N] [--runs N [--repeat K]]
//
// Prints one line per seed and the median and worst speed-up. The engine's
// time per seed is the median of three runs; the walker runs once. Both take
// the progress reports a training window takes (every tenth generation), so
// the cost of the snapshots is part of the time.
//
// With --runs N it measures processor time instead, as an evaluation spends
// it: N engine runs (seeds A .. A+N-1; an evaluation makes ten) one after the
// other, the batch repeated K times (3 unless told). It prints every run's
// processor seconds (the median of its K tries) with a digest of the model it
// ended with, then one default run's and the whole batch's processor seconds
// (medians; the least batch too, which other work on the machine disturbs least). The digests change whenever
// a model does: comparing them before and after a change to the engine shows that the models stayed the same.

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ReferenceWalker.h"
#include "forecast/TrainingSamples.h"
#include "gp/GpRun.h"
#include "marketdata/DailySeries.h"

using namespace korvane;

namespace {

struct Outcome {
    double seconds = 0;
    double cpuSeconds = 0;  // of the whole process: a helper thread counts too
    uint64_t nodeEvals = 0;
    gp::Scores scores;
    std::string tree;
    int generations = 0;
    std::size_t cachePeak = 0;
};

int g_threads = 0;
std::size_t g_cacheBytes = gp::GpRunOptions{}.cacheBytes;

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Outcome RunOnce(const gp::GpParams& params, const gp::SampleSet& samples, uint64_t seed, bool fast) {
    gp::GpRunOptions options;
    options.threads = g_threads;
    options.cacheBytes = g_cacheBytes;
    options.seed = seed;
    options.fastPath = fast;
    if (!fast) options.walker = gp::reference::WalkCaught;
    gp::GpRun run(params, samples, options);
    gp::RunSnapshot last;  // a window keeps a copy of each report to draw it
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ProcessCpuSeconds();
    run.Run({}, [&](const gp::RunSnapshot& snapshot) { last = snapshot; });
    Outcome o;
    o.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.nodeEvals = run.NodeEvaluations();
    o.scores = run.BestSoFar().scores;
    o.tree = gp::ToInfix(run.BestSoFar().tree.get());
    o.generations = run.Generation();
    if (last.generation != o.generations) std::fprintf(stderr, "the last progress report is missing\n");
    o.cachePeak = run.CachePeakBytes();
    return o;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// FNV-1a over the model's formula, its three scores and the generation it ended in.
uint64_t Digest(const Outcome& o) {
    uint64_t h = 0xcbf29ce484222325ull;
    auto add = [&h](uint64_t byte) { h = (h ^ byte) * 0x100000001b3ull; };
    for (char c : o.tree) add(static_cast<unsigned char>(c));
    for (double d : {o.scores.fitness, o.scores.trendAccuracy, o.scores.priceAccuracy})
        for (int k = 0; k < 64; k += 8) add((std::bit_cast<uint64_t>(d) >> k) & 0xFF);
    add(static_cast<uint64_t>(o.generations));
    return h;
}

// The --runs mode: processor time of a batch of engine runs.
int CpuBatch(const gp::GpParams& params, const gp::SampleSet& samples, int firstSeed, int runs, int repeat) {
    std::vector<std::vector<double>> perRun(static_cast<std::size_t>(runs));
    std::vector<double> batches;
    std::vector<uint64_t> digests(static_cast<std::size_t>(runs), 0);
    bool stable = true;
    for (int k = 0; k < repeat; ++k) {
        double batch = 0;
        for (int r = 0; r < runs; ++r) {
            const Outcome o = RunOnce(params, samples, static_cast<uint64_t>(firstSeed + r), true);
            const auto i = static_cast<std::size_t>(r);
            perRun[i].push_back(o.cpuSeconds);
            batch += o.cpuSeconds;
            const uint64_t d = Digest(o);
            if (k > 0 && d != digests[i]) stable = false;
            digests[i] = d;
        }
        batches.push_back(batch);
    }
    std::printf("%5s %10s %18s\n", "seed", "cpu_s", "model_digest");
    uint64_t all = 0xcbf29ce484222325ull;
    std::vector<double> medians;
    for (int r = 0; r < runs; ++r) {
        const auto i = static_cast<std::size_t>(r);
        medians.push_back(Median(perRun[i]));
        all = (all ^ digests[i]) * 0x100000001b3ull;
        std::printf("%5d %10.3f   %016llx\n", firstSeed + r, medians.back(),
                    static_cast<unsigned long long>(digests[i]));
    }
    std::printf("one run (median over the seeds): %.3f s CPU\n", Median(medians));
    std::printf("batch of %d runs (median of %d): %.3f s CPU, least %.3f s\n", runs, repeat, Median(batches),
                *std::min_element(batches.begin(), batches.end()));
    std::printf("models digest: %016llx%s\n", static_cast<unsigned long long>(all),
                stable ? "" : " (NOT STABLE: a seed gave two models)");
    return stable ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int firstSeed = 1, lastSeed = 20;
    std::string csv = KORVANE_DATA_DIR "/kline/sh000001.csv";
    std::string endDate = "2024-09-19";
    bool fastOnly = false;
    int runs = 0;
    int repeat = 3;
    gp::GpParams params;  // the defaults: 30, 0.8, 0.1, 10, 20, 1000
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value for %s\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--seeds") {
            const std::string s = next();
            const auto dash = s.find('-');
            firstSeed = std::stoi(s.substr(0, dash));
            lastSeed = dash == std::string::npos ? firstSeed : std::stoi(s.substr(dash + 1));
        } else if (a == "--csv") {
            csv = next();
        } else if (a == "--end-date") {
            endDate = next();
        } else if (a == "--fast-only") {
            fastOnly = true;
        } else if (a == "--pop") {
            params.popSize = std::stoi(next());
        } else if (a == "--cache-mb") {
            g_cacheBytes = std::stoul(next()) << 20;
        } else if (a == "--threads") {
            g_threads = std::stoi(next());
        } else if (a == "--generations") {
            params.generations = std::stoi(next());
        } else if (a == "--runs") {
            runs = std::stoi(next());
        } else if (a == "--repeat") {
            repeat = std::max(1, std::stoi(next()));
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }

    const auto series = forecast::SliceByDate(marketdata::ReadDailyCsvFile(csv), "2010-01-01", endDate);
    const auto training = forecast::BuildTrainingSamples(series, forecast::PriceType::High);
    if (!training) {
        std::fprintf(stderr, "not enough history\n");
        return 1;
    }
    if (runs > 0) return CpuBatch(params, training->samples, firstSeed, runs, repeat);

    std::printf("%5s %10s %10s %9s %14s %10s %12s %s\n", "seed", "walker_s", "engine_s", "speedup",
                "node_evals/s", "nodes/tree", "cache_peak", "same_model");
    std::vector<double> speedups, rates;
    bool allSame = true;
    for (int seed = firstSeed; seed <= lastSeed; ++seed) {
        // A run of the engine takes well under a second, where scheduling noise
        // weighs more: take the median of three runs (they give the same model).
        std::vector<Outcome> tries;
        for (int k = 0; k < 3; ++k)
            tries.push_back(RunOnce(params, training->samples, static_cast<uint64_t>(seed), true));
        std::sort(tries.begin(), tries.end(),
                  [](const Outcome& a, const Outcome& b) { return a.seconds < b.seconds; });
        const Outcome& fast = tries[1];
        const double rate = static_cast<double>(fast.nodeEvals) / fast.seconds;
        const double nodesPerTree =
            static_cast<double>(fast.nodeEvals) /
            (static_cast<double>(training->samples.size()) * params.popSize * (fast.generations + 1));
        rates.push_back(rate);
        if (fastOnly) {
            std::printf("%5d %10s %10.3f %9s %14.3e %10.1f %12zu %s\n", seed, "-", fast.seconds, "-", rate,
                        nodesPerTree, fast.cachePeak, "-");
            std::fflush(stdout);
            continue;
        }
        const Outcome slow = RunOnce(params, training->samples, static_cast<uint64_t>(seed), false);
        const bool same = slow.tree == fast.tree && slow.scores.fitness == fast.scores.fitness &&
                          slow.scores.trendAccuracy == fast.scores.trendAccuracy &&
                          slow.scores.priceAccuracy == fast.scores.priceAccuracy &&
                          slow.generations == fast.generations;
        allSame = allSame && same;
        const double speedup = slow.seconds / fast.seconds;
        speedups.push_back(speedup);
        std::printf("%5d %10.3f %10.3f %8.1fx %14.3e %10.1f %12zu %s\n", seed, slow.seconds, fast.seconds,
                    speedup, rate, nodesPerTree, fast.cachePeak, same ? "yes" : "NO");
        std::fflush(stdout);
    }
    std::printf("median node evaluations per second: %.3e\n", Median(rates));
    if (!speedups.empty()) {
        std::printf("median speed-up: %.1fx\n", Median(speedups));
        std::printf("worst speed-up: %.1fx\n", *std::min_element(speedups.begin(), speedups.end()));
        std::printf("identical models: %s\n", allSame ? "all" : "NOT ALL");
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return allSame ? 0 : 1;
}
