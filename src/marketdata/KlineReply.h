#pragma once

#include <string_view>

#include "marketdata/DailySeries.h"
#include "marketdata/LoadResult.h"

namespace korvane::marketdata {

// Reads a K-line reply and appends its days to `series`: every child element of the document element,
// in document order, is one day whose attributes d, o, c, h, l, v are appended verbatim. Element names are
// not examined. The encoding comes from the XML declaration (or byte-order mark).
//
// On failure the days before the fault stay appended: for a reply that breaks off, every day whose element
// was complete; for a day without one of the six attributes, the days before it. A day cut off inside its
// own tag is never appended, so a truncated value ("2024-0") cannot pass for a real one.
LoadResult AppendKlineDays(std::string_view body, DailySeries& series);

// Ok for a 2xx status; otherwise an HttpError whose message says what kind of answer it is (a refused
// request for 4xx, the service's own trouble for 5xx) with the status after it, then the first line of
// the service's reply (its reason).
LoadResult CheckHttpStatus(long status, std::string_view body);

}  // namespace korvane::marketdata
