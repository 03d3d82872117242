#include "cli/GpRunCommand.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "forecast/TrainingSamples.h"
#include "gp/GpRun.h"
#include "marketdata/DailySeries.h"

namespace korvane::cli {

namespace {

constexpr const char* kUsage =
    "用法: korvane-cli gp-run --csv FILE --type 最高价|最低价 --end-date yyyy-mm-dd [--seed N] "
    "[--pop N] [--generations N] [--pc X] [--pm X] [--create-depth N] [--max-depth N]";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <typename T>
T ParseNumber(const std::string& option, const std::string& text) {
    T value{};
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
        throw UsageError("参数 " + option + " 的值“" + text + "”不是有效的数字");
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) throw UsageError("参数 " + option + " 的值“" + text + "”不是有效的数字");
    }
    return value;
}

template <typename T>
void CheckRange(const std::string& option, T value, T low, T high) {
    if (value < low || value > high)
        throw UsageError("参数 " + option + " 必须在 " + std::to_string(low) + " 到 " + std::to_string(high) +
                         " 之间");
}

std::atomic<gp::GpRun*> g_activeRun{nullptr};

extern "C" void OnInterrupt(int) {
    if (gp::GpRun* run = g_activeRun.load()) run->Stop();
}

std::string Fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

}  // namespace

int GpRunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        std::map<std::string, std::string> opts;
        static const char* known[] = {"--csv",          "--type",        "--end-date", "--seed",
                                      "--pop",          "--generations", "--pc",       "--pm",
                                      "--create-depth", "--max-depth"};
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            bool ok = false;
            for (const char* k : known) ok = ok || a == k;
            if (!ok) throw UsageError("未知参数 " + a);
            if (i + 1 >= args.size()) throw UsageError("参数 " + a + " 缺少取值");
            opts[a] = args[++i];
        }
        for (const char* required : {"--csv", "--type", "--end-date"})
            if (!opts.count(required)) throw UsageError(std::string("缺少参数 ") + required);

        const auto type = forecast::ParsePriceType(opts["--type"]);
        if (!type) throw UsageError("参数 --type 必须是 最高价 或 最低价");
        const std::string endDate = opts["--end-date"];
        if (!marketdata::IsIsoDate(endDate))
            throw UsageError("参数 --end-date 的值“" + endDate + "”不是 yyyy-mm-dd 格式的有效日期");

        gp::GpParams params;
        if (opts.count("--pop")) params.popSize = ParseNumber<int>("--pop", opts["--pop"]);
        if (opts.count("--generations"))
            params.generations = ParseNumber<int>("--generations", opts["--generations"]);
        if (opts.count("--pc")) params.pc = ParseNumber<double>("--pc", opts["--pc"]);
        if (opts.count("--pm")) params.pm = ParseNumber<double>("--pm", opts["--pm"]);
        if (opts.count("--create-depth"))
            params.createDepth = ParseNumber<int>("--create-depth", opts["--create-depth"]);
        if (opts.count("--max-depth")) params.maxDepth = ParseNumber<int>("--max-depth", opts["--max-depth"]);
        CheckRange("--pop", params.popSize, 1, gp::kMaxPopulation);
        CheckRange("--generations", params.generations, 0, 100'000'000);
        CheckRange("--pc", params.pc, 0.0, 1.0);
        CheckRange("--pm", params.pm, 0.0, 1.0);
        CheckRange("--create-depth", params.createDepth, 1, gp::kMaxTreeDepthParam);
        CheckRange("--max-depth", params.maxDepth, 1, gp::kMaxTreeDepthParam);

        gp::GpRunOptions options;
        if (opts.count("--seed")) options.seed = ParseNumber<uint64_t>("--seed", opts["--seed"]);

        // The same history a training download delivers: from the first day
        // asked for up to the training end date, which must be a trading day.
        const marketdata::DailySeries all = marketdata::ReadDailyCsvFile(opts["--csv"]);
        const marketdata::DailySeries history = forecast::SliceByDate(all, forecast::kHistoryBegin, endDate);
        if (history.Size() == 0 || history.dates.back() != endDate)
            throw UsageError("日期 " + endDate + " 不在文件 " + opts["--csv"] + " 中");
        const auto training = forecast::BuildTrainingSamples(history, *type);
        if (!training)
            throw UsageError("历史数据不足：截至 " + endDate + " 只有 " + std::to_string(history.Size()) +
                             " 个交易日（自 " + std::string(forecast::kHistoryBegin) + " 起），至少需要 " +
                             std::to_string(forecast::kMinHistoryDays) + " 个");

        gp::GpRun run(params, training->samples, options);
        g_activeRun.store(&run);
        auto previous = std::signal(SIGINT, OnInterrupt);
        run.Run([&](const gp::GpRun& r) {
            const gp::Scores& s = r.BestSoFar().scores;
            err << "generation " << r.Generation() << "/" << params.generations << "  fitness "
                << Fixed(s.fitness, 12) << "  trend " << Fixed(s.trendAccuracy, 0) << "  price "
                << Fixed(s.priceAccuracy, 12) << "\n";
            err.flush();
        });
        std::signal(SIGINT, previous);
        g_activeRun.store(nullptr);

        const gp::Individual& best = run.BestSoFar();
        const double seconds = run.Seconds();
        out << "fitness: " << Fixed(best.scores.fitness, 12) << "\n"
            << "trend_accuracy: " << Fixed(best.scores.trendAccuracy, 0) << "\n"
            << "price_accuracy: " << Fixed(best.scores.priceAccuracy, 12) << "\n"
            << "generations: " << run.Generation() << "\n"
            << "seconds: " << Fixed(seconds, 3) << "\n"
            << "node_evals_per_second: "
            << Fixed(seconds > 0 ? static_cast<double>(run.NodeEvaluations()) / seconds : 0.0, 0) << "\n"
            << "tree_nodes: " << gp::CountNodes(best.tree.get()) << "\n"
            << "seed: " << run.Seed() << "\n"
            << "tree: " << gp::ToInfix(best.tree.get()) << "\n";
        return 0;
    } catch (const UsageError& e) {
        err << "错误: " << e.what() << "\n" << kUsage << "\n";
        return 2;
    } catch (const std::exception& e) {
        err << "错误: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace korvane::cli
