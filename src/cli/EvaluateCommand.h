#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/EntryContext.h"

namespace korvane::cli {

// korvane-cli evaluate (--code CODE --type 最高价|最低价 [--add] | --all [--filter TEXT]) [--seed N]:
// evaluates the StockSelection entry (or every entry the filter leaves, in the evaluation list's order)
// with parameter set 1: ten periods, each stored as it is measured, then the summary, grade, log row and
// upload. --add first adds the entry from the securities list with its ten periods. Progress goes to
// `err`, the results (each period beside the two rules, the summary, the grade) to `out`. Returns the
// exit status (ExitStatus of cli/CommandLine.h): Done, Failed, Usage, NotUploaded or Interrupted; a
// batch the worst of its entries'.
int EvaluateCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const CommandEnvironment& env = {});

}  // namespace korvane::cli
