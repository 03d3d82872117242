/*
 * Each option factory returns an OptionSpec whose convert lambda either checks the text and wraps
 * it in an OptionValue or throws UsageError with a message naming the option. ParseCommandLine
 * walks the words, matches each against the table, stores converted values and collects
 * positionals. RunCommand runs a command body with a stop token, turns SIGINT into a stop request
 * when asked to, and maps exceptions to exit statuses. Worse ranks statuses through Severity
 * rather than their numeric values.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <csignal>
#include <optional>
#include <ostream>

#include "common/Number.h"
#include "common/SignalWatcher.h"
#include "common/Utf8.h"
#include "marketdata/DailySeries.h"
#include "marketdata/SecurityCode.h"

namespace korvane::cli {

namespace {

// The rank of a status in a batch; see Worse.
int Severity(ExitStatus status) noexcept {
    // The rank differs from the numeric value: NotUploaded (3) ranks below Failed (1), and
    // Interrupted ranks highest.
    switch (status) {
        case ExitStatus::Done:
            return 0;
        case ExitStatus::NotUploaded:
            return 1;
        case ExitStatus::Failed:
            return 2;
        case ExitStatus::Usage:
            return 3;
        case ExitStatus::Interrupted:
            return 4;
    }
    // A value outside the enumerators, reachable only by a cast, ranks like Failed.
    return 2;
}

std::string NotANumber(std::string_view option, const std::string& text) {
    return "参数 " + std::string(option) + " 的值“" + QuoteForMessage(text) + "”不是有效的数字";
}

std::string OutOfRange(std::string_view option, const std::string& low, const std::string& high) {
    return "参数 " + std::string(option) + " 必须在 " + low + " 到 " + high + " 之间";
}

}  // namespace

ExitStatus Worse(ExitStatus a, ExitStatus b) noexcept {
    // Ties keep a. Worse(Failed, NotUploaded) compares rank 1 against 2 and keeps Failed.
    return Severity(b) > Severity(a) ? b : a;
}

OptionSpec FlagOption(std::string name) {
    // The text is ignored, and ParseCommandLine passes an empty string for flags.
    return {std::move(name), false, [](std::string_view, const std::string&) { return OptionValue(true); }};
}

OptionSpec TextOption(std::string name) {
    return {std::move(name), true,
            [](std::string_view, const std::string& text) { return OptionValue(text); }};
}

OptionSpec SecurityCodeOption(std::string name) {
    return {std::move(name), true, [](std::string_view option, const std::string& text) {
                if (!marketdata::IsSecurityCode(text))
                    throw UsageError("参数 " + std::string(option) + " 的值“" + QuoteForMessage(text) +
                                     "”不是证券代码（sh 或 sz 加六位数字，如 sh000001）");
                return OptionValue(text);
            }};
}

OptionSpec PriceTypeOption(std::string name) {
    return {std::move(name), true, [](std::string_view option, const std::string& text) {
                const std::optional<forecast::PriceType> type = forecast::ParsePriceType(text);
                if (!type) throw UsageError("参数 " + std::string(option) + " 必须是 最高价 或 最低价");
                return OptionValue(*type);
            }};
}

OptionSpec DateOption(std::string name) {
    return {std::move(name), true, [](std::string_view option, const std::string& text) {
                if (!marketdata::IsIsoDate(text))
                    throw UsageError("参数 " + std::string(option) + " 的值“" + QuoteForMessage(text) +
                                     "”不是 yyyy-mm-dd 格式的有效日期");
                return OptionValue(text);
            }};
}

OptionSpec DecimalOption(std::string name, double low, double high) {
    return {std::move(name), true, [low, high](std::string_view option, const std::string& text) {
                const std::optional<double> value = ParseDecimal(text);
                if (!value) throw UsageError(NotANumber(option, text));
                // Both bounds are inclusive. With low 0 and high 1, "1" is accepted and "1.5" is
                // refused as out of range.
                if (*value < low || *value > high)
                    throw UsageError(OutOfRange(option, FormatShortest(low), FormatShortest(high)));
                return OptionValue(*value);
            }};
}

namespace detail {

OptionSpec SignedWholeOption(std::string name, std::int64_t low, std::int64_t high,
                             std::optional<std::int64_t> (*parse)(std::string_view)) {
    return {std::move(name), true, [low, high, parse](std::string_view option, const std::string& text) {
                // The type-specific parser decides "not a number", so text too large for T fails
                // here instead of reaching the range check. The value is then stored widened to 64
                // bits.
                const std::optional<std::int64_t> value = parse(text);
                if (!value) throw UsageError(NotANumber(option, text));
                if (*value < low || *value > high)
                    throw UsageError(OutOfRange(option, std::to_string(low), std::to_string(high)));
                return OptionValue(*value);
            }};
}

OptionSpec UnsignedWholeOption(std::string name, std::uint64_t low, std::uint64_t high,
                               std::optional<std::uint64_t> (*parse)(std::string_view)) {
    return {std::move(name), true, [low, high, parse](std::string_view option, const std::string& text) {
                const std::optional<std::uint64_t> value = parse(text);
                if (!value) throw UsageError(NotANumber(option, text));
                if (*value < low || *value > high)
                    throw UsageError(OutOfRange(option, std::to_string(low), std::to_string(high)));
                return OptionValue(*value);
            }};
}

}  // namespace detail

std::vector<std::string> ParsedOptions::Given() const {
    std::vector<std::string> names;
    // m_values is a sorted map, so the names come out in sorted order, not in the order given.
    for (const auto& [name, value] : m_values) names.push_back(name);
    return names;
}

ParsedOptions ParseCommandLine(const std::vector<std::string>& args, const std::vector<OptionSpec>& table,
                               std::size_t positionals) {
    ParsedOptions parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        const auto spec =
            std::find_if(table.begin(), table.end(), [&](const OptionSpec& s) { return s.name == word; });
        if (spec == table.end()) {
            // A word that matches a table name is never positional. With positionals 1, the
            // arguments "sh000001 x" keep the first word and reject "x" as an unknown option.
            if (!word.starts_with('-') && parsed.Positionals().size() < positionals) {
                parsed.AddPositional(word);
                continue;
            }
            throw UsageError("未知参数 " + QuoteForMessage(word));
        }
        // A second value would silently override the first; the user meant one of them.
        if (parsed.Has(word)) throw UsageError("参数 " + word + " 重复给出");
        if (!spec->takesValue) {
            parsed.Set(word, spec->convert(word, ""));
            continue;
        }
        // The next word is taken as the value even if it starts with '-'. In "--code --force", the
        // text "--force" goes to the code's convert and is refused there.
        if (i + 1 >= args.size()) throw UsageError("参数 " + word + " 缺少取值");
        // The pre-increment consumes the value word, so the loop resumes after it.
        parsed.Set(word, spec->convert(word, args[++i]));
    }
    return parsed;
}

int RunCommand(const CommandInfo& info, std::ostream& err,
               const std::function<ExitStatus(std::stop_token stop)>& body) {
    try {
        std::stop_source stop;
        // The watcher is declared after stop, so it is destroyed first and its callback never
        // outlives the stop_source. It lives only for the try block, which means Ctrl-C handling
        // ends when the body returns or throws.
        std::optional<SignalWatcher> interrupt;
        if (info.stopsOnCtrlC)
            interrupt.emplace(std::initializer_list<int>{SIGINT}, [&stop] { stop.request_stop(); });
        return ToInt(body(stop.get_token()));
    } catch (const UsageError& e) {
        err << "错误: " << e.what() << "\n" << info.usage << "\n";
        return ToInt(ExitStatus::Usage);
    } catch (const std::exception& e) {
        err << "错误: " << e.what() << "\n";
        return ToInt(ExitStatus::Failed);
    }
}

}  // namespace korvane::cli
