/*
 * Runs the korvane-cloud command line, with CloudCommand dispatching on the first word. Serve
 * reads its options, opens the store, binds a CloudServer and runs it until SIGINT or SIGTERM
 * calls Stop. User validates the name, checks the account against the store, reads one password
 * line, checks it, hashes it and writes it. Argument mistakes are thrown as UsageError and other
 * failures as exceptions; CloudCommand catches both and turns them into exit status 2, adding the
 * usage text only for the former.
 */
#include "services/cloud/CloudCommand.h"

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "common/Number.h"
#include "common/SignalWatcher.h"
#include "common/Utf8.h"
#include "services/cloud/CloudProtocol.h"
#include "services/cloud/CloudServer.h"
#include "services/cloud/CloudService.h"
#include "services/cloud/CloudStore.h"
#include "services/cloud/Passwords.h"
#include "services/common/Requests.h"

namespace korvane::services::cloud {

namespace {

constexpr const char* kUsage =
    "用法:\n"
    "  korvane-cloud serve --store 文件 [--port 端口] [--bind 地址] [--open-registration]\n"
    "                      [--max-ids-per-account 个数] [--registrations-per-hour 个数]\n"
    "      提供云报表服务，默认监听 127.0.0.1:18931；数据文件不存在时新建。\n"
    "      --open-registration 允许任何能访问本服务的人注册账户（适合只供本机使用的服务）。\n"
    "      --max-ids-per-account 一个账户最多可登记的 KorvaneID 个数（默认 20）。\n"
    "      --registrations-per-hour 每个地址每小时最多注册的账户数（1 到 10000，默认 5）。\n"
    "  korvane-cloud user add 用户名 --store 文件\n"
    "      新建账户，密码从标准输入读取一行（至少 8 个字符）。\n"
    "  korvane-cloud user passwd 用户名 --store 文件\n"
    "      更改账户的密码，新密码从标准输入读取一行。\n";

// Switches off the terminal's echo for as long as it lives, when standard input is a terminal.
class HiddenInput {
public:
    HiddenInput() {
        // tcgetattr fails when standard input is not a terminal; m_active then stays false and the
        // destructor leaves the settings alone.
        if (::tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH applies the change after pending output is written and discards input not yet
        // read.
        m_active = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~HiddenInput() {
        if (m_active) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
    }
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;

private:
    termios m_saved{};
    bool m_active = false;
};

// Wipes a string holding a password when it goes out of scope.
class Secret {
public:
    Secret() = default;
    // Zeroes the characters up to the current size before the string frees its buffer; copying is
    // deleted so this class makes no second copy of the text.
    ~Secret() { sodium_memzero(m_text.data(), m_text.size()); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    std::string& Text() { return m_text; }

private:
    std::string m_text;
};

// One line of `in` into `password`, without its line end.
void ReadPassword(std::istream& in, std::ostream& err, Secret& password) {
    // Both tests are needed: a caller-supplied stream is never the terminal, even when file
    // descriptor 0 is one.
    const bool terminal = &in == &std::cin && ::isatty(STDIN_FILENO);
    if (terminal) {
        // The prompt goes to `err` so that `out` carries only the result line.
        err << "密码：" << std::flush;
        const HiddenInput hidden;
        std::getline(in, password.Text());
        // The Enter key was not echoed, so the line break is written by hand.
        err << '\n';
    } else {
        std::getline(in, password.Text());
    }
    // A failed read counts as no password only when nothing was read; an empty line still arrives
    // as text and is judged by NewPasswordProblem.
    if (in.bad() || (in.fail() && password.Text().empty()))
        throw std::runtime_error("没有从标准输入读到密码");
    std::string& text = password.Text();
    // Drops the carriage return of a line that ends in CRLF.
    if (!text.empty() && text.back() == '\r') text.pop_back();
}

struct UserArgs {
    std::string name;
    std::string store;
};

UserArgs ParseUserArgs(const std::vector<std::string>& args) {
    UserArgs parsed;
    // The first word that is not an option is the name and a second one is an error; a repeated
    // --store keeps the last file.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--store") {
            if (i + 1 >= args.size()) throw UsageError("参数 --store 缺少文件");
            parsed.store = args[++i];
        } else if (args[i].starts_with("--")) {
            throw UsageError("未知参数 " + args[i]);
        } else if (parsed.name.empty()) {
            parsed.name = args[i];
        } else {
            throw UsageError("多余的参数 " + args[i]);
        }
    }
    if (parsed.name.empty()) throw UsageError("缺少用户名");
    if (parsed.store.empty()) throw UsageError("缺少参数 --store");
    return parsed;
}

int User(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    if (args.empty() || (args[0] != "add" && args[0] != "passwd"))
        throw UsageError("user 之后应为 add 或 passwd");
    const bool add = args[0] == "add";
    const UserArgs user = ParseUserArgs({args.begin() + 1, args.end()});
    // The name is checked first, before the store is opened or a password is asked for.
    if (const std::string problem = UserIdProblem(user.name); !problem.empty()) {
        err << "korvane-cloud：" << problem << '\n';
        return 2;
    }
    CloudStore store(user.store);
    // Existence is checked before the password is read, so nobody types a password for an account
    // that cannot be added or changed.
    if (add && store.PasswordHashOf(user.name)) {
        err << "korvane-cloud：用户名“" << user.name << "”已存在\n";
        return 2;
    }
    if (!add && !store.PasswordHashOf(user.name)) {
        err << "korvane-cloud：没有用户“" << user.name << "”\n";
        return 2;
    }
    Secret password;
    ReadPassword(in, err, password);
    if (const std::string problem = NewPasswordProblem(password.Text()); !problem.empty()) {
        err << "korvane-cloud：" << problem << '\n';
        return 2;
    }
    const std::string hash = HashPassword(password.Text());
    // The store is asked again when writing; if the account appeared or vanished since the check
    // above, its answer decides the message.
    if (add ? store.AddAccount(user.name, hash) != CloudStore::Added::Yes
            : !store.SetPasswordHash(user.name, hash)) {
        err << "korvane-cloud：用户“" << user.name << "”" << (add ? "已存在" : "不存在") << '\n';
        return 2;
    }
    out << (add ? "已新建用户“" : "已更改用户“") << user.name << (add ? "”\n" : "”的密码\n");
    return 0;
}

int Serve(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string storeFile;
    std::string bind = "127.0.0.1";
    int port = kDefaultCloudPort;
    bool openRegistration = false;
    std::int64_t maxIds = CloudServerOptions().maxKorvaneIdsPerAccount;
    RegistrationLimit::Limits registrations;
    // Each option except --open-registration takes the next word as its value; a repeated option
    // keeps its last value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--open-registration") {
            openRegistration = true;
            continue;
        }
        if (a != "--store" && a != "--port" && a != "--bind" && a != "--max-ids-per-account" &&
            a != "--registrations-per-hour")
            throw UsageError("未知参数 " + a);
        if (i + 1 >= args.size()) throw UsageError("参数 " + a + " 缺少取值");
        const std::string& value = args[++i];
        if (a == "--store") storeFile = value;
        if (a == "--port") port = ParsePort(value);
        if (a == "--bind") bind = value;
        if (a == "--max-ids-per-account") {
            const std::optional<std::int64_t> count = ParseInteger<std::int64_t>(value);
            if (!count || *count < 1 || *count > 1'000'000)
                throw UsageError("参数 --max-ids-per-account 应为 1 到 1000000 之间的整数");
            maxIds = *count;
        }
        if (a == "--registrations-per-hour") {
            const std::optional<int> count = ParseInteger<int>(value);
            if (!count || *count < 1 || *count > 10'000)
                throw UsageError("参数 --registrations-per-hour 应为 1 到 10000 之间的整数，收到的是“" +
                                 QuoteForMessage(value) + "”");
            // Only the count can be set; the window is always one hour.
            registrations = {.count = *count, .window = std::chrono::hours(1)};
        }
    }
    if (storeFile.empty()) throw UsageError("缺少参数 --store");

    CloudStore store(storeFile);
    std::mutex logMutex;
    CloudServerOptions options;
    options.openRegistration = openRegistration;
    options.maxKorvaneIdsPerAccount = maxIds;
    options.registrationLimits = registrations;
    // The mutex keeps lines from different serving threads whole. It and `out` are declared before
    // the server, so they outlive it and the references this lambda holds.
    options.log = [&out, &logMutex](const std::string& line) {
        const std::lock_guard lock(logMutex);
        out << line << '\n' << std::flush;
    };
    // Silent connections cost a file descriptor each; the limits, not the default of 1024, bound them.
    RaiseOpenFileLimit();
    CloudServer server(store, std::move(options));
    // A negative result means nothing is listening; otherwise the result is what the start-up line
    // prints as the port.
    const int bound = server.Bind(bind, port);
    if (bound < 0) {
        err << "无法在 " << bind << ":" << port << " 上监听：地址无效或端口已被占用\n";
        return 2;
    }
    if (bind != "127.0.0.1" && bind != "localhost" && bind != "::1")
        err << "注意：正在监听 " << bind
            << "，本机以外的计算机也可能访问云报表服务；密码以明文经 HTTP 传输，请只在可信的网络中使用\n";
    if (openRegistration) err << "注意：已开放注册，任何能访问本服务的人都可以新建账户\n";
    {
        // Takes the same lock the log uses, so writes to `out` stay whole.
        const std::lock_guard lock(logMutex);
        out << "korvane-cloud：在 http://" << bind << ":" << bound << " 提供云报表服务，数据文件 "
            << storeFile << "（Ctrl+C 停止）" << std::endl;
    }

    // Ctrl+C and termination stop the server cleanly. The watcher comes before Run starts the threads
    // that serve, so they inherit its mask.
    const SignalWatcher stopSignals({SIGINT, SIGTERM}, [&server] { server.Stop(); });
    const bool served = server.Run();
    return served ? 0 : 2;
}

}  // namespace

int CloudCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err) {
    try {
        // With no arguments the usage goes to `err` with status 2; with --help or -h as the first
        // word it goes to `out` with status 0.
        if (args.empty() || args[0] == "--help" || args[0] == "-h") {
            (args.empty() ? err : out) << kUsage;
            return args.empty() ? 2 : 0;
        }
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        if (args[0] == "serve") return Serve(rest, out, err);
        if (args[0] == "user") return User(rest, in, out, err);
        throw UsageError("未知命令 " + args[0]);
    } catch (const UsageError& e) {
        err << "korvane-cloud：" << e.what() << '\n' << kUsage;
        return 2;
    } catch (const std::exception& e) {
        err << "korvane-cloud：" << e.what() << '\n';
        return 2;
    }
}

}  // namespace korvane::services::cloud
