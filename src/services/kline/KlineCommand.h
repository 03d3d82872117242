#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace korvane::services {

// The korvane-kline command line without the program name:
//   import --store DIR [--replace] FILE...
//   serve --store DIR [--port N] [--bind ADDR]
// Returns the exit status: 0 done, 1 done with bad records or files left out, 2 not done (usage, store or
// address problems). Messages go to `err`, progress to `out`.
int KlineCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace korvane::services
