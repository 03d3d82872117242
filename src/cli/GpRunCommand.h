#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace korvane::cli {

// korvane-cli gp-run: one engine run on the training samples of a CSV of
// daily bars or of the K-line service. Returns the exit status (ExitStatus of cli/CommandLine.h).
int GpRunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace korvane::cli
