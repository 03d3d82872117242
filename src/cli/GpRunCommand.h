#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace korvane::cli {

// korvane-cli gp-run: one engine run on the training samples of a CSV of
// daily bars. Returns the process exit code.
int GpRunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace korvane::cli
