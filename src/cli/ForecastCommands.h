#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/EntryContext.h"

namespace korvane::cli {

// korvane-cli train (--code CODE --type 最高价|最低价 --end-date D [--add] | --all) [--seed N]: trains the
// StockForecast entry (or every entry, in the forecast list's order) with parameter set 2 and stores
// the model. Progress goes to `err`, the stored results to `out`. Returns the exit status (ExitStatus of
// cli/CommandLine.h): Done, Failed, Usage or Interrupted; a batch the worst of its entries'.
int TrainCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const CommandEnvironment& env = {});

// korvane-cli forecast (--code CODE --type 最高价|最低价 [--end-date D] | --all): forecasts the trained
// entry (or every trained entry), stores the forecast, logs a new outcome and uploads it to the cloud
// service, after the uploads that failed before (printed as pending_uploads_sent). Returns the exit status
// (ExitStatus of cli/CommandLine.h): Done, Failed, Usage, NotUploaded (stored and logged but not
// uploaded) or Interrupted; a batch the worst of its entries'.
int ForecastCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const CommandEnvironment& env = {});

}  // namespace korvane::cli
