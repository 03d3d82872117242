#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace korvane::services::cloud {

// The korvane-cloud command line without the program name:
//   serve --store FILE [--port N] [--bind ADDR] [--open-registration]
//   user add NAME --store FILE      (the password is one line of `in`)
//   user passwd NAME --store FILE   (the new password is one line of `in`)
// Returns the exit status: 0 done, 2 not done (usage, store, address or account problems). Messages go
// to `err`, progress to `out`. When `in` is the terminal, the password is read without echo.
int CloudCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err);

}  // namespace korvane::services::cloud
