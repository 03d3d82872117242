#pragma once

// What every korvane-cli command shares: its options read from a declarative table, one runner that
// turns mistakes and failures into messages and exit statuses and Ctrl-C into a stop request, and the
// loop of the --all forms over the entries of a list.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/Number.h"
#include "forecast/TrainingSamples.h"

namespace korvane::cli {

// The exit statuses of every command, the one place they are defined:
//   0   Done         the command did all it was asked;
//   1   Failed       it could not (a download gave up, a file is missing, an entry could not train, ...);
//   2   Usage        the command line is wrong: nothing was done, the usage line was printed;
//   3   NotUploaded  a forecast was stored and logged, but the cloud service did not take it (it goes
//                    with the next upload);
//   130 Interrupted  Ctrl-C ended the command (128 + SIGINT, as a shell reports a process it ended).
enum class ExitStatus : int { Done = 0, Failed = 1, Usage = 2, NotUploaded = 3, Interrupted = 130 };

constexpr int ToInt(ExitStatus status) noexcept {
    return static_cast<int>(status);
}

// The status of a batch whose entries ended with `a` and `b`: the worse one, in the order
//   Done < NotUploaded < Failed < Usage < Interrupted.
// A forecast that could not be uploaded is still stored, so it is better than a failure; an interrupted
// batch left entries untaken, which outweighs anything the taken ones report.
ExitStatus Worse(ExitStatus a, ExitStatus b) noexcept;

// A mistake in the command line. Its message (without "错误: ") goes out with the command's usage line,
// and the command exits with ExitStatus::Usage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An option's value after its check: a flag's presence, text (also a security code or a date), a whole
// number, a decimal number or a price type.
using OptionValue = std::variant<bool, std::string, std::int64_t, std::uint64_t, double, forecast::PriceType>;

// One row of a command's option table. `convert` checks the text after the option and turns it into its
// value, or throws UsageError; it is called with the option's name for the message. A flag takes no
// value and reads as true.
struct OptionSpec {
    std::string name;  // with its dashes: "--code"
    bool takesValue = true;
    std::function<OptionValue(std::string_view option, const std::string& text)> convert;
};

// The option rows the commands need. Their messages name the option and quote the text as given
// (bytes that are no UTF-8 shown as \xNN).
OptionSpec FlagOption(std::string name);
OptionSpec TextOption(std::string name);
// "sh" or "sz" and six digits.
OptionSpec SecurityCodeOption(std::string name);
// 最高价 or 最低价.
OptionSpec PriceTypeOption(std::string name);
// A calendar date as yyyy-mm-dd.
OptionSpec DateOption(std::string name);
// A decimal number from `low` to `high`.
OptionSpec DecimalOption(std::string name, double low, double high);

namespace detail {
OptionSpec SignedWholeOption(std::string name, std::int64_t low, std::int64_t high,
                             std::optional<std::int64_t> (*parse)(std::string_view));
OptionSpec UnsignedWholeOption(std::string name, std::uint64_t low, std::uint64_t high,
                               std::optional<std::uint64_t> (*parse)(std::string_view));
// The whole number of T the text is, widened for storing.
template <typename T>
std::optional<std::int64_t> ParseSignedAs(std::string_view text) {
    const std::optional<T> value = ParseInteger<T>(text);
    if (!value) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}
template <typename T>
std::optional<std::uint64_t> ParseUnsignedAs(std::string_view text) {
    const std::optional<T> value = ParseInteger<T>(text);
    if (!value) return std::nullopt;
    return static_cast<std::uint64_t>(*value);
}
}  // namespace detail

// A whole number of type T from `low` to `high`: text that is no number of T (a sign on an unsigned
// number, too many digits) is "not a number", a number of T outside the range is "out of range".
template <std::integral T>
OptionSpec WholeOption(std::string name, T low, T high) {
    if constexpr (std::is_signed_v<T>)
        return detail::SignedWholeOption(std::move(name), low, high, &detail::ParseSignedAs<T>);
    else
        return detail::UnsignedWholeOption(std::move(name), low, high, &detail::ParseUnsignedAs<T>);
}

// A command's options and the words that are no options, as given.
class ParsedOptions {
public:
    bool Has(std::string_view name) const { return m_values.find(name) != m_values.end(); }

    // The value of an option that was given, converted as its row says; nothing when the option was not
    // given. T must match the row: bool for a flag, std::string for text, a code or a date, any integral
    // type holding the whole option's range, double, forecast::PriceType.
    template <typename T>
    std::optional<T> Get(std::string_view name) const;

    // The option names given, in the table's spelling and in sorted order.
    std::vector<std::string> Given() const;

    const std::vector<std::string>& Positionals() const { return m_positionals; }

    void Set(const std::string& name, OptionValue value) { m_values.emplace(name, std::move(value)); }
    void AddPositional(std::string word) { m_positionals.push_back(std::move(word)); }

private:
    std::map<std::string, OptionValue, std::less<>> m_values;
    std::vector<std::string> m_positionals;
};

// Reads `args` against `table`. Words that are no option of the table are taken as positional words, up
// to `positionals` of them (a word starting with '-' never is one); anything else is an unknown option.
// An option of the table given twice is refused, as is an option that takes a value without one.
ParsedOptions ParseCommandLine(const std::vector<std::string>& args, const std::vector<OptionSpec>& table,
                               std::size_t positionals = 0);

// How a command is run.
struct CommandInfo {
    std::string_view usage;  // printed after a UsageError
    // Ctrl-C asks the command to stop through its stop_token instead of ending the process. A command
    // that never looks at its token (one whose work is undone by ending the process) leaves Ctrl-C to
    // the system.
    bool stopsOnCtrlC = true;
};

// Runs `body` and returns its exit status as the process's. A UsageError prints "错误: message" and the
// usage line to `err` and gives ExitStatus::Usage; any other exception prints "错误: message" and gives
// ExitStatus::Failed. While `body` runs, Ctrl-C requests the stop of the token it is given: the body
// ends early and returns ExitStatus::Interrupted (or, having finished what matters, what it did).
// Create no worker thread before calling this: Ctrl-C is blocked for threads started from here on.
int RunCommand(const CommandInfo& info, std::ostream& err,
               const std::function<ExitStatus(std::stop_token stop)>& body);

// ---- implementation of the templates ----

namespace detail {

template <typename T>
std::optional<T> NarrowWhole(const OptionValue& value) {
    if (const auto* s = std::get_if<std::int64_t>(&value)) return static_cast<T>(*s);
    if (const auto* u = std::get_if<std::uint64_t>(&value)) return static_cast<T>(*u);
    return std::nullopt;
}

}  // namespace detail

template <typename T>
std::optional<T> ParsedOptions::Get(std::string_view name) const {
    const auto found = m_values.find(name);
    if (found == m_values.end()) return std::nullopt;
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        // The row's range fits T (WholeOption<T>), so the value does too.
        if (auto whole = detail::NarrowWhole<T>(found->second)) return whole;
        throw std::logic_error("option " + std::string(name) + " is no whole number");
    } else {
        if (const auto* value = std::get_if<T>(&found->second)) return *value;
        throw std::logic_error("option " + std::string(name) + " read as another type than its row gives");
    }
}

}  // namespace korvane::cli
