#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace korvane::cli {

// korvane-cli db init [--force]: creates the database file with every table,
// the bundled securities list and the default algorithm settings, in the
// folder named by KORVANE_HOME or else the folder of this executable.
// `args` are the words after "db". Returns the exit status (ExitStatus of cli/CommandLine.h).
int DbInitCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace korvane::cli
