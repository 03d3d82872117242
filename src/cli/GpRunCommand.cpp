/*
 * Trains one model from a CSV file or from the K-line service and prints its scores and tree. It
 * opens no database and stores nothing. OptionTable fixes the allowed ranges. BuildRequest checks
 * that exactly one of --csv and --code is given, plus --type and --end-date, and replaces GpParams
 * defaults only for options given. The body picks the series source, runs RunTraining with a
 * single download attempt, and prints each engine report through RunProgress. It then maps each
 * outcome to an exit status.
 */
#include "cli/GpRunCommand.h"

#include <limits>
#include <memory>
#include <optional>
#include <ostream>

#include "cli/CommandLine.h"
#include "cli/Usage.h"
#include "common/Number.h"
#include "storage/DataFolder.h"
#include "storage/Settings.h"
#include "storage/StorageError.h"
#include "tasks/RunProgress.h"
#include "tasks/SeriesSource.h"
#include "tasks/TrainTask.h"

namespace korvane::cli {

namespace {

const std::vector<OptionSpec>& OptionTable() {
    // Built once on first call. Ranges: --pop from 1 to kMaxPopulation, --generations from 0 to
    // 100,000,000, --pc and --pm from 0.0 to 1.0, tree depths from 1 to kMaxTreeDepthParam.
    static const std::vector<OptionSpec> table{
        TextOption("--csv"),
        SecurityCodeOption("--code"),
        PriceTypeOption("--type"),
        DateOption("--end-date"),
        WholeOption<uint64_t>("--seed", 0, std::numeric_limits<uint64_t>::max()),
        WholeOption<decltype(gp::GpParams::popSize)>("--pop", 1, gp::kMaxPopulation),
        WholeOption<decltype(gp::GpParams::generations)>("--generations", 0, 100'000'000),
        DecimalOption("--pc", 0.0, 1.0),
        DecimalOption("--pm", 0.0, 1.0),
        WholeOption<decltype(gp::GpParams::createDepth)>("--create-depth", 1, gp::kMaxTreeDepthParam),
        WholeOption<decltype(gp::GpParams::maxDepth)>("--max-depth", 1, gp::kMaxTreeDepthParam),
    };
    return table;
}

tasks::TrainRequest BuildRequest(const ParsedOptions& given) {
    // Equal answers mean both were given or neither was; either way the usage error follows.
    if (given.Has("--csv") == given.Has("--code")) throw UsageError("请给出 --csv 或 --code 中的一个");
    for (const char* required : {"--type", "--end-date"})
        if (!given.Has(required)) throw UsageError(std::string("缺少参数 ") + required);

    tasks::TrainRequest request;
    // The checks above mean both values are present here.
    request.type = *given.Get<forecast::PriceType>("--type");
    request.endDate = *given.Get<std::string>("--end-date");
    // The code stays empty with --csv, as the file supplies the series.
    request.code = given.Get<std::string>("--code").value_or("");

    gp::GpParams& p = request.params;
    // Each value_or keeps the GpParams default when its option was not given.
    p.popSize = given.Get<decltype(p.popSize)>("--pop").value_or(p.popSize);
    p.generations = given.Get<decltype(p.generations)>("--generations").value_or(p.generations);
    p.pc = given.Get<double>("--pc").value_or(p.pc);
    p.pm = given.Get<double>("--pm").value_or(p.pm);
    p.createDepth = given.Get<decltype(p.createDepth)>("--create-depth").value_or(p.createDepth);
    p.maxDepth = given.Get<decltype(p.maxDepth)>("--max-depth").value_or(p.maxDepth);
    if (const auto seed = given.Get<uint64_t>("--seed")) request.options.seed = *seed;
    return request;
}

}  // namespace

int GpRunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Ctrl+C ends the run after the current generation, and the best tree is still printed; during the
    // download it ends the download within a second and the command with status 130.
    return RunCommand({.usage = kGpRunUsage}, err, [&](std::stop_token stop) {
        const ParsedOptions given = ParseCommandLine(args, OptionTable());
        const tasks::TrainRequest request = BuildRequest(given);

        // A pointer, because the source is either of two types chosen at run time.
        std::unique_ptr<tasks::SeriesSource> source;
        if (const auto csv = given.Get<std::string>("--csv")) {
            source = std::make_unique<tasks::CsvFileSource>(*csv);
        } else {
            // The K-line service the application uses: KlineBase of korvane.ini.
            marketdata::KlineService service;
            // The service base is read from the settings in the executable's data folder.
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
        const tasks::TrainOutcome outcome =
            tasks::RunTraining(request, *source, progress, stop, {.maxAttempts = 1});

        if (const auto* failed = std::get_if<tasks::LoadFailed>(&outcome)) {
            err << "错误: " << failed->reason << "\n";
            return ExitStatus::Failed;
        }
        // A too-short history prints the standard message with the reason in brackets, as the
        // forecast commands do.
        if (const auto* tooShort = std::get_if<tasks::HistoryTooShort>(&outcome)) {
            err << "错误: " << tasks::kHistoryTooShortMessage << "（" << tooShort->reason << "）\n";
            return ExitStatus::Failed;
        }
        if (const auto* cannot = std::get_if<tasks::CannotTrain>(&outcome)) {
            err << "错误: " << cannot->reason << "\n";
            return ExitStatus::Failed;
        }
        // A stop before any model exists, such as during the download, ends with Interrupted.
        if (std::holds_alternative<tasks::Stopped>(outcome)) {
            err << "已终止：没有训练模型\n";
            return ExitStatus::Interrupted;
        }
        const auto& trained = std::get<tasks::TrainedModel>(outcome);
        const double seconds = trained.seconds;
        // Fitness and price accuracy are printed with 12 decimals, trend accuracy with none.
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
        // A Ctrl-C during the engine run still gives its best tree: the run did what was asked of it.
        return ExitStatus::Done;
    });
}

}  // namespace korvane::cli
