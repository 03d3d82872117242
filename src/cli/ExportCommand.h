#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace korvane::cli {

// korvane-cli export TABLE --out FILE.xlsx [--filter TEXT] [--sort TEXT]: the workbook the export command
// of the list window of TABLE writes (StockSelection: the evaluation list; StockForecast: the forecast
// list; SysLogTest and SysLogForecast: the logs), for every row that passes the filter, in the list's
// order or the one given.
int ExportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace korvane::cli
