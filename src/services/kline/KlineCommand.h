#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace korvane::services {

// The korvane-kline command line without the program name:
//   import --store DIR [--replace] FILE...
//   serve --store DIR [--port N] [--bind ADDR]
// Returns the exit status: 0 done; 1 every file imported, but bad records in them were skipped; 2 not done
// (usage, store or address problems); 3 some file not imported at all. Messages go to `err`, progress to
// `out`.
int KlineCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace korvane::services
