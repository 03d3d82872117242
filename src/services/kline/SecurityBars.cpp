/*
 * Renders each day of a series once as a `<k .../>` element into a single string, recording each
 * day's start offset and its date as a number. AppendDays can then answer a date range with two
 * binary searches and one substring copy. DateNumber gives the yyyymmdd number that stored and
 * requested dates are compared as.
 */
#include "services/kline/SecurityBars.h"

#include <algorithm>

namespace korvane::services {

// Non-digits are skipped, so "2024-09-19" and "20240919" both give 20240919; an empty string gives
// 0.
std::uint32_t DateNumber(std::string_view date) noexcept {
    std::uint32_t n = 0;
    for (char c : date)
        if (c >= '0' && c <= '9') n = n * 10 + static_cast<std::uint32_t>(c - '0');
    return n;
}

SecurityBars::SecurityBars(const marketdata::DailySeries& series) {
    const std::size_t n = series.Size();
    m_dates.reserve(n);
    // The one extra offset marks the end, so day k's text always runs from m_offsets[k] to
    // m_offsets[k + 1], the last day included.
    m_offsets.reserve(n + 1);
    m_elements.reserve(n * 80);
    for (std::size_t k = 0; k < n; ++k) {
        m_dates.push_back(DateNumber(series.dates[k]));
        m_offsets.push_back(m_elements.size());
        m_elements.append("<k d=\"").append(series.dates[k]);
        m_elements.append("\" o=\"").append(series.opens[k]);
        m_elements.append("\" c=\"").append(series.closes[k]);
        m_elements.append("\" h=\"").append(series.highs[k]);
        m_elements.append("\" l=\"").append(series.lows[k]);
        m_elements.append("\" v=\"").append(series.volumes[k]);
        m_elements.append("\"/>\n");
    }
    m_offsets.push_back(m_elements.size());
}

void SecurityBars::AppendDays(std::uint32_t begin, std::uint32_t end, std::string& out) const {
    if (begin > end) return;
    // `first` is the first day not before begin, and `last` is one past the last day not after
    // end. With dates 20240102, 20240103, 20240105 and the range 20240103..20240104, first is 1
    // and last is 2, so only 20240103 is copied.
    const auto first = std::lower_bound(m_dates.begin(), m_dates.end(), begin) - m_dates.begin();
    const auto last = std::upper_bound(m_dates.begin(), m_dates.end(), end) - m_dates.begin();
    // A range falling between two trading days gives first == last.
    if (first >= last) return;
    out.append(m_elements, m_offsets[static_cast<std::size_t>(first)],
               m_offsets[static_cast<std::size_t>(last)] - m_offsets[static_cast<std::size_t>(first)]);
}

}  // namespace korvane::services
