#pragma once

#include <map>
#include <string>

#include "services/common/Requests.h"
#include "services/kline/KlineStore.h"

namespace korvane::services {

// What the service sends back for one request; kept apart from the HTTP library so that the answer can be
// checked and measured without a socket.
struct HttpAnswer {
    int status = 200;
    std::string contentType;
    std::string body;
};

// Query parameters as decoded by the HTTP layer (a name may occur more than once).

// Answers the daily K-line request: symbol ("sh"/"sz" + six digits), end_date and begin_date
// ("yyyymmdd"). The reply is a UTF-8 XML document whose root has one element per trading day from
// begin_date to end_date inclusive, oldest first, with attributes d, o, c, h, l, v. A symbol without data
// gets a root without children. A missing, repeated or malformed parameter gets 400 and a damaged store
// file 500, each with a one-line reason. Parameter values are never echoed back, nor used as file names
// before they pass validation.
HttpAnswer AnswerKlineRequest(const KlineStore& store, const QueryParams& params);

}  // namespace korvane::services
