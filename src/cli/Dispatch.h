#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace korvane::cli {

// korvane-cli COMMAND [ARGS...]: runs the command the first word names. `--help` (or -h) anywhere after a
// command prints that command's usage and exits 0; without a command it lists the commands. Returns the
// process exit status (ExitStatus of cli/CommandLine.h): Usage for an unknown command or a mistake in the
// command line.
int Dispatch(std::vector<std::string> args, std::ostream& out, std::ostream& err);

}  // namespace korvane::cli
