#pragma once

#include <cstddef>
#include <string>

#include "tasks/ListDefinition.h"

namespace korvane::tasks {

// What the system log window shows of the two logs, without widgets: each whole table, unfiltered,
// oldest entry first.

enum class SysLog { Evaluation, Forecast };

// The evaluation log (SysLogTest) or the forecast log (SysLogForecast), ordered by UpdateTime.
ListDefinition SysLogListDefinition(SysLog log);

// The caption of a log's group box: "股票评测日志：   -- 记录数：[12]".
std::string SysLogCaption(SysLog log, std::size_t count);

}  // namespace korvane::tasks
