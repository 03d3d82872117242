/*
 * Holds the usage line of each korvane-cli command as a compile-time string view, one per command
 * plus one for the evaluate import form. Parentheses with | mark alternatives where one must be
 * chosen, and brackets mark optional parts.
 */
#pragma once

#include <string_view>

namespace korvane::cli {

// The usage line of every command, printed by `korvane-cli COMMAND --help` and after a mistake in the
// command line.
inline constexpr std::string_view kGpRunUsage =
    "用法: korvane-cli gp-run (--csv FILE | --code CODE) --type 最高价|最低价 --end-date yyyy-mm-dd "
    "[--seed N] [--pop N] [--generations N] [--pc X] [--pm X] [--create-depth N] [--max-depth N]";
inline constexpr std::string_view kDbInitUsage = "用法: korvane-cli db init [--force]";
// The adjacent literals join into one line. --seed sits outside the parentheses, so it goes with
// either form, while --add belongs only to the single-entry form.
inline constexpr std::string_view kTrainUsage =
    "用法: korvane-cli train (--code CODE --type 最高价|最低价 --end-date yyyy-mm-dd [--add] | --all [--jobs "
    "N]) "
    "[--seed N]";
inline constexpr std::string_view kForecastUsage =
    "用法: korvane-cli forecast (--code CODE --type 最高价|最低价 [--end-date yyyy-mm-dd] | --all [--jobs "
    "N])";
// --shard K/N and --out FILE form one optional group, available only in the --all form.
inline constexpr std::string_view kEvaluateUsage =
    "用法: korvane-cli evaluate (--code CODE --type 最高价|最低价 [--add] | --all [--filter TEXT] [--jobs N] "
    "[--shard K/N --out FILE]) [--seed N]";
inline constexpr std::string_view kEvaluateImportUsage = "用法: korvane-cli evaluate import FILE...";

inline constexpr std::string_view kExportUsage =
    "用法: korvane-cli export StockSelection|StockForecast|SysLogTest|SysLogForecast --out FILE.xlsx "
    "[--filter TEXT] [--sort TEXT]";

inline constexpr std::string_view kRecordUsage =
    "用法: korvane-cli record [--code CODE --type 最高价|最低价 [--end-date yyyy-mm-dd]]";

inline constexpr std::string_view kPoolUsage = "用法: korvane-cli pool add|remove CODE --type 最高价|最低价";

}  // namespace korvane::cli
