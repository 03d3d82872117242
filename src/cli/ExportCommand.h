#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <stop_token>
#include <string>
#include <vector>

namespace korvane::cli {

// korvane-cli export TABLE --out FILE.xlsx [--filter TEXT] [--sort TEXT]: the workbook the export command
// of the list window of TABLE writes (StockSelection: the evaluation list; StockForecast: the forecast
// list; SysLogTest and SysLogForecast: the logs), for every row that passes the filter, in the list's
// order or the one given. The workbook takes the place of what stood at --out only once it is whole:
// a mistake, a failure or Ctrl-C leaves that as it was.
int ExportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// What the command shows of its writing: its stop token, the rows written so far and the total, first
// before the first row. A test interrupts the command at a row of its choice from here.
using ExportWatch = std::function<void(std::stop_token stop, std::size_t done, std::size_t total)>;
int ExportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  const ExportWatch& watch);

}  // namespace korvane::cli
