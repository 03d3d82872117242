#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace korvane::cli {

// korvane-cli record [--code CODE --type 最高价|最低价 [--end-date D]]: how the forecasts fared. Per model
// (every recorded model; with --code only the current model of the entry with the latest training end, or
// of the one --end-date names) `entry`, `days_after_training`, `model_hits`, `close_rule_hits`, `verdict`
// and `p_value`, then the totals over the models read (each stock, price type and day once, as the model
// current on that day judged it; with --code every model of that stock and price type). Reads only the
// database. Returns the exit status: Done, Failed (no record of that entry) or Usage.
int RecordCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace korvane::cli
