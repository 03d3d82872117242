/*
 * Parses the korvane-kline command line and runs one of two subcommands. `import` passes each
 * named file through ImportBarFile and folds the outcomes into one exit status. `serve` opens a
 * KlineStore on a folder and runs a KlineServer over it until SIGINT or SIGTERM stops it.
 * KlineCommand picks the subcommand from the first argument. A UsageError becomes its message plus
 * the usage text and status 2; any other exception becomes its message and status 2.
 */
#include "services/kline/KlineCommand.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "common/Number.h"
#include "common/SignalWatcher.h"
#include "common/Utf8.h"
#include "marketdata/KlineRequest.h"
#include "services/common/LimitedServer.h"
#include "services/common/Requests.h"
#include "services/kline/BarImport.h"
#include "services/kline/KlineServer.h"
#include "services/kline/KlineStore.h"

namespace korvane::services {

namespace {

// Printed after every usage error and for --help, so its list of exit codes must stay in step with
// the statuses Import and Serve return.
constexpr const char* kUsage =
    "用法:\n"
    "  korvane-kline import --store 文件夹 [--replace] 文件...\n"
    "      导入 CSV（date,open,high,low,close,volume）或行情软件的 .day 日线文件；\n"
    "      证券代码取自文件名，如 sh600000.csv、sz000001.day。默认与库中已有的日线合并\n"
    "      （同一日期以新文件为准），--replace 则以文件内容替换该证券的全部日线。\n"
    "      记录不必按日期排列，导入时按日期排序；坏记录（格式不对、价格不是正数、最高价低于最低价、\n"
    "      开盘价或收盘价不在最低价与最高价之间、成交量为负、日期重复）逐条报告并跳过，其余照常导入。\n"
    "  korvane-kline serve --store 文件夹 [--port 端口] [--bind 地址]\n"
    "      提供 K 线服务，默认监听 127.0.0.1:18930。\n"
    "退出码：0 完成；1 文件都已导入，但跳过了坏记录；2 未执行（参数、行情库或地址有误）；3 "
    "有文件未能导入。\n";

// Options and file names may come in any order. Any word starting with "--" other than the two
// known options is a usage error, so a file whose name starts with "--" cannot be given.
int Import(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string store;
    ImportMode mode = ImportMode::Merge;
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--store") {
            // The bounds check comes before ++i, so a trailing --store throws instead of reading
            // past the end; a repeated --store keeps the last folder.
            if (i + 1 >= args.size()) throw UsageError("参数 --store 缺少文件夹");
            store = args[++i];
        } else if (args[i] == "--replace") {
            mode = ImportMode::Replace;
        } else if (args[i].starts_with("--")) {
            throw UsageError("未知参数 " + args[i]);
        } else {
            files.emplace_back(args[i]);
        }
    }
    if (store.empty()) throw UsageError("缺少参数 --store");
    if (files.empty()) throw UsageError("没有给出要导入的文件");

    // The status only rises. A file that was not written sets 3, and a later file with skipped
    // records keeps it at 3 through std::max. For example, file A written with 2 bad records and
    // then file B not written gives 1, then 3.
    int status = 0;
    for (const auto& file : files) {
        const ImportOutcome outcome = ImportBarFile(store, file, mode);
        // Skipped records are reported even for a file that was not written, ahead of its error
        // line.
        for (const std::string& problem : outcome.problems) err << "跳过坏记录 " << problem << '\n';
        if (!outcome.Written()) {
            err << "未导入 " << file.string() << "：" << outcome.error << '\n';
            status = 3;
            // One file that could not be imported does not stop the ones after it.
            continue;
        }
        if (!outcome.problems.empty()) status = std::max(status, 1);
        out << file.string() << "：导入 " << outcome.read << " 天";
        if (!outcome.problems.empty()) out << "，跳过 " << outcome.problems.size() << " 条坏记录";
        out << "；行情库中 " << outcome.code << " 现有 " << outcome.stored << " 天\n";
    }
    return status;
}

// Unlike import, every option here takes a value, and a bare word is a usage error.
int Serve(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string store;
    std::string bind = "127.0.0.1";
    int port = kDefaultKlinePort;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a != "--store" && a != "--port" && a != "--bind") throw UsageError("未知参数 " + a);
        if (i + 1 >= args.size()) throw UsageError("参数 " + a + " 缺少取值");
        const std::string& value = args[++i];
        if (a == "--store") store = value;
        if (a == "--port") port = ParsePort(value);
        if (a == "--bind") bind = value;
    }
    if (store.empty()) throw UsageError("缺少参数 --store");
    std::error_code ec;
    // The error_code overload makes a stat failure return false instead of throwing, so a folder
    // that cannot be checked is reported like a missing one, with status 2.
    if (!std::filesystem::is_directory(store, ec)) {
        err << "行情库文件夹 " << store << " 不存在或不是文件夹；请先用 korvane-kline import 导入日线\n";
        return 2;
    }

    // Constructing the store only records the folder; each security's file is read when a request
    // first needs it.
    const KlineStore kline(store);
    // Silent connections cost a file descriptor each; the limits, not the default of 1024, bound them.
    RaiseOpenFileLimit();
    KlineServer server(kline);
    // `bound` is the port actually listened on, which differs from `port` when 0 was given.
    const int bound = server.Bind(bind, port);
    if (bound < 0) {
        err << "无法在 " << bind << ":" << port << " 上监听：地址无效或端口已被占用\n";
        return 2;
    }
    // Only these exact spellings count as local; any other text, even another form of a loopback
    // address, gets the warning.
    if (bind != "127.0.0.1" && bind != "localhost" && bind != "::1")
        err << "注意：正在监听 " << bind << "，本机以外的计算机也可能访问 K 线服务\n";
    // std::endl flushes, so this line is visible before Run blocks.
    out << "korvane-kline：在 http://" << bind << ":" << bound << " 提供 " << store
        << " 中的日线数据（Ctrl+C 停止）" << std::endl;

    // Ctrl+C and termination stop the server cleanly. The watcher comes before Run starts the threads
    // that serve, so they inherit its mask.
    const SignalWatcher stopSignals({SIGINT, SIGTERM}, [&server] { server.Stop(); });
    // Run blocks until the watcher's callback calls Stop. stopSignals is declared after server, so
    // it is destroyed first and its callback cannot reach a destroyed server.
    const bool served = server.Run();
    return served ? 0 : 2;
}

}  // namespace

// With no arguments the usage goes to err with status 2; --help or -h as the first argument prints
// it to out with status 0.
int KlineCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        if (args.empty() || args[0] == "--help" || args[0] == "-h") {
            (args.empty() ? err : out) << kUsage;
            return args.empty() ? 2 : 0;
        }
        // The subcommand's own arguments, without the subcommand word.
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        if (args[0] == "import") return Import(rest, out, err);
        if (args[0] == "serve") return Serve(rest, out, err);
        throw UsageError("未知命令 " + args[0]);
    } catch (const UsageError& e) {
        err << "korvane-kline：" << e.what() << '\n' << kUsage;
        return 2;
    } catch (const std::exception& e) {
        err << "korvane-kline：" << e.what() << '\n';
        return 2;
    }
}

}  // namespace korvane::services
