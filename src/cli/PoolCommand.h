#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace korvane::cli {

// korvane-cli pool add|remove CODE --type 最高价|最低价: sets or clears the pool mark (IsPool) of the
// evaluated StockSelection row, as the smart selection window does, without a question: adding a risky
// grade prints a warning naming it, a row without a grade is refused. Returns the exit status (ExitStatus
// of cli/CommandLine.h): Done, Failed (no such row, no grade) or Usage.
int PoolCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace korvane::cli
