#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "marketdata/DailySeries.h"
#include "marketdata/HttpClient.h"
#include "marketdata/KlineRequest.h"
#include "marketdata/LoadResult.h"

namespace korvane::marketdata {

// Where the K-line service is and how long a load may take. The caller owns the settings (KlineBase) and
// passes them in; the time limits keep a dead or stalled service from holding a window for long.
struct KlineService {
    std::string base{kDefaultKlineBase};             // scheme, host and port, e.g. "http://127.0.0.1:18930"
    std::chrono::milliseconds connectTimeout{5000};  // to establish the connection
    std::chrono::milliseconds totalTimeout{30000};   // for the whole request, reply included
    std::stop_token stop{};                          // a stop request ends the download within a second
                                                     // (LoadStatus::Stopped)
};

// What a load whose request got no whole reply says, by the class of the failure (cannot connect, host not
// found, timed out, a reply that is no HTTP, too large or cut off, stopped, a bad address): in Chinese,
// naming the service, with the library's own words (`reply.detail`) only as a detail in brackets after it.
// `daysKept`: the days read from the part of the reply that came, when some did.
LoadResult FailedReplyResult(const KlineService& service, const HttpOutcome& reply,
                             std::optional<std::size_t> daysKept);

// Empties `series`, then fetches the days of `code` from `beginDate` to `endDate` (both "yyyymmdd") by one
// HTTP GET and appends them in the order delivered. Values are percent-encoded into the query, so any text
// is sent as itself. On failure the result says why and `series` keeps the days read before the fault.
// Safe to call from several threads at once (each call uses its own connection).
LoadResult LoadDailySeries(const KlineService& service, std::string_view code, std::string_view endDate,
                           std::string_view beginDate, DailySeries& series);

}  // namespace korvane::marketdata
