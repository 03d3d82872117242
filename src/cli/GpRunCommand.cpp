#include "cli/GpRunCommand.h"

#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "cli/Usage.h"
#include "common/Number.h"
#include "common/SignalWatcher.h"
#include "common/Utf8.h"
#include "marketdata/DailySeries.h"
#include "marketdata/SecurityCode.h"
#include "storage/DataFolder.h"
#include "storage/Settings.h"
#include "storage/StorageError.h"
#include "tasks/RunProgress.h"
#include "tasks/SeriesSource.h"
#include "tasks/TrainTask.h"

namespace korvane::cli {

namespace {

constexpr std::string_view kUsage = kGpRunUsage;

// A mistake in the command line: reported with the usage line.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string BadNumber(const std::string& option, const std::string& text) {
    return "参数 " + option + " 的值“" + QuoteForMessage(text) + "”不是有效的数字";
}

template <typename T>
T IntegerOption(const std::string& option, const std::string& text, T low, T high) {
    const std::optional<T> value = ParseInteger<T>(text);
    if (!value) throw UsageError(BadNumber(option, text));
    if (*value < low || *value > high)
        throw UsageError("参数 " + option + " 必须在 " + std::to_string(low) + " 到 " + std::to_string(high) +
                         " 之间");
    return *value;
}

double RateOption(const std::string& option, const std::string& text) {
    const std::optional<double> value = ParseDecimal(text);
    if (!value) throw UsageError(BadNumber(option, text));
    if (*value < 0.0 || *value > 1.0) throw UsageError("参数 " + option + " 必须在 0 到 1 之间");
    return *value;
}

std::map<std::string, std::string> ParseOptions(const std::vector<std::string>& args) {
    static const char* known[] = {"--csv",  "--code",         "--type",        "--end-date",
                                  "--seed", "--pop",          "--generations", "--pc",
                                  "--pm",   "--create-depth", "--max-depth"};
    std::map<std::string, std::string> opts;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool ok = false;
        for (const char* k : known) ok = ok || a == k;
        if (!ok) throw UsageError("未知参数 " + QuoteForMessage(a));
        if (i + 1 >= args.size()) throw UsageError("参数 " + a + " 缺少取值");
        opts[a] = args[++i];
    }
    return opts;
}

tasks::TrainRequest BuildRequest(std::map<std::string, std::string>& opts) {
    if (opts.count("--csv") == opts.count("--code")) throw UsageError("请给出 --csv 或 --code 中的一个");
    for (const char* required : {"--type", "--end-date"})
        if (!opts.count(required)) throw UsageError(std::string("缺少参数 ") + required);

    tasks::TrainRequest request;
    const auto type = forecast::ParsePriceType(opts["--type"]);
    if (!type) throw UsageError("参数 --type 必须是 最高价 或 最低价");
    request.type = *type;
    request.endDate = opts["--end-date"];
    if (!marketdata::IsIsoDate(request.endDate))
        throw UsageError("参数 --end-date 的值“" + QuoteForMessage(request.endDate) +
                         "”不是 yyyy-mm-dd 格式的有效日期");
    if (opts.count("--code")) {
        request.code = opts["--code"];
        if (!marketdata::IsSecurityCode(request.code))
            throw UsageError("参数 --code 的值“" + QuoteForMessage(request.code) +
                             "”不是证券代码（sh 或 sz 加六位数字，如 sh000001）");
    }

    gp::GpParams& p = request.params;
    if (opts.count("--pop")) p.popSize = IntegerOption("--pop", opts["--pop"], 1, gp::kMaxPopulation);
    if (opts.count("--generations"))
        p.generations = IntegerOption("--generations", opts["--generations"], 0, 100'000'000);
    if (opts.count("--pc")) p.pc = RateOption("--pc", opts["--pc"]);
    if (opts.count("--pm")) p.pm = RateOption("--pm", opts["--pm"]);
    if (opts.count("--create-depth"))
        p.createDepth = IntegerOption("--create-depth", opts["--create-depth"], 1, gp::kMaxTreeDepthParam);
    if (opts.count("--max-depth"))
        p.maxDepth = IntegerOption("--max-depth", opts["--max-depth"], 1, gp::kMaxTreeDepthParam);
    if (opts.count("--seed"))
        request.options.seed =
            IntegerOption<uint64_t>("--seed", opts["--seed"], 0, std::numeric_limits<uint64_t>::max());
    return request;
}

}  // namespace

int GpRunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        std::map<std::string, std::string> opts = ParseOptions(args);
        const tasks::TrainRequest request = BuildRequest(opts);

        std::unique_ptr<tasks::SeriesSource> source;
        if (opts.count("--csv")) {
            source = std::make_unique<tasks::CsvFileSource>(opts["--csv"]);
        } else {
            // The K-line service the application uses: KlineBase of korvane.ini.
            marketdata::KlineService service;
            service.base =
                storage::Settings::Load(storage::DataFolder(storage::ExecutableFolder())).KlineBase();
            source = std::make_unique<tasks::KlineSource>(service);
        }

        // One line per engine report, as the training window shows it; the report after the loop
        // repeats the last one when the run ended on a tenth generation, and changes nothing.
        tasks::RunProgress shown(request.params.generations);
        auto progress = [&](const tasks::TrainEvent& event) {
            if (!shown.Apply(event).figures) return;
            const tasks::RunView& view = shown.View();
            err << "generation " << view.figures.generations << "/" << view.progressMaximum << "  fitness "
                << view.figures.fitness << "  trend " << view.figures.trendAccuracy << "  price "
                << view.figures.priceAccuracy << "\n";
            err.flush();
        };
        std::stop_source stop;
        tasks::TrainOutcome outcome;
        {
            // Ctrl+C ends the run after the current generation, and the best tree is still printed; during
            // the download it ends the download within a second and the command with status 130.
            const SignalWatcher interrupt({SIGINT}, [&stop] { stop.request_stop(); });
            outcome = tasks::RunTraining(request, *source, progress, stop.get_token(), {.maxAttempts = 1});
        }

        if (const auto* failed = std::get_if<tasks::LoadFailed>(&outcome)) {
            err << "错误: " << failed->reason << "\n";
            return 1;
        }
        if (const auto* tooShort = std::get_if<tasks::HistoryTooShort>(&outcome)) {
            err << "错误: " << tasks::kHistoryTooShortMessage << "（" << tooShort->reason << "）\n";
            return 1;
        }
        if (const auto* cannot = std::get_if<tasks::CannotTrain>(&outcome)) {
            err << "错误: " << cannot->reason << "\n";
            return 1;
        }
        if (std::holds_alternative<tasks::Stopped>(outcome)) {
            err << "已终止：没有训练模型\n";
            return 130;
        }
        const auto& trained = std::get<tasks::TrainedModel>(outcome);
        const double seconds = trained.seconds;
        out << "fitness: " << FormatFixed(trained.scores.fitness, 12) << "\n"
            << "trend_accuracy: " << FormatFixed(trained.scores.trendAccuracy, 0) << "\n"
            << "price_accuracy: " << FormatFixed(trained.scores.priceAccuracy, 12) << "\n"
            << "generations: " << trained.generations << "\n"
            << "seconds: " << FormatFixed(seconds, 3) << "\n"
            << "node_evals_per_second: "
            << FormatFixed(seconds > 0 ? static_cast<double>(trained.nodeEvaluations) / seconds : 0.0, 0)
            << "\n"
            << "tree_nodes: " << trained.treeNodes << "\n"
            << "seed: " << trained.seed << "\n"
            << "tree: " << trained.formula << "\n";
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
