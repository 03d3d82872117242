/*
 * Converts dates between the checked yyyy-mm-dd form and the eight-digit yyyymmdd form used in
 * requests, formats today's local date in the latter form, and shortens dates for chart labels.
 * Every parse goes through IsIsoDate(), so only real calendar dates pass.
 */
#include "marketdata/KlineDates.h"

#include <ctime>

#include "marketdata/DailySeries.h"

namespace korvane::marketdata {

std::optional<std::string> RequestDateFromIso(std::string_view isoDate) {
    if (!IsIsoDate(isoDate)) return std::nullopt;
    std::string out;
    out.reserve(8);
    out.append(isoDate.substr(0, 4)).append(isoDate.substr(5, 2)).append(isoDate.substr(8, 2));
    return out;
}

std::optional<std::string> IsoFromRequestDate(std::string_view requestDate) {
    // Rebuilds the dashed form and lets IsIsoDate() reject non-digits and impossible days.
    if (requestDate.size() != 8) return std::nullopt;
    std::string iso;
    iso.reserve(10);
    iso.append(requestDate.substr(0, 4)).append(1, '-').append(requestDate.substr(4, 2)).append(1, '-');
    iso.append(requestDate.substr(6, 2));
    if (!IsIsoDate(iso)) return std::nullopt;
    return iso;
}

bool IsRequestDate(std::string_view text) noexcept {
    if (text.size() != 8) return false;
    // The same check without allocating: the dashes are inserted into a stack buffer.
    char iso[10] = {text[0], text[1], text[2], text[3], '-', text[4], text[5], '-', text[6], text[7]};
    return IsIsoDate(std::string_view(iso, sizeof iso));
}

std::string RequestDate(std::chrono::year_month_day date) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return buf;
}

std::string TodayRequestDate(const Clock& clock) {
    const std::time_t now = std::chrono::system_clock::to_time_t(clock());
    std::tm local{};
    // Uses the local time zone; tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    localtime_r(&now, &local);
    using namespace std::chrono;
    return RequestDate(year_month_day{year{local.tm_year + 1900},
                                      month{static_cast<unsigned>(local.tm_mon + 1)},
                                      day{static_cast<unsigned>(local.tm_mday)}});
}

std::string ChartLabel(std::string_view isoDate) {
    // Drops the century, turning yyyy-mm-dd into yy-mm-dd; text of any other length is returned
    // unchanged.
    if (isoDate.size() != 10) return std::string(isoDate);
    return std::string(isoDate.substr(2, 8));
}

}  // namespace korvane::marketdata
