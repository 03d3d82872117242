#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "marketdata/DailySeries.h"

namespace korvane::services {

// One security's daily bars, kept ready to answer: each day's reply element is rendered once when the
// bars are loaded, so a reply is a binary search and one copy of a contiguous run of text.
class SecurityBars {
public:
    // `series` must have valid, strictly rising dates and numeric values (as the store's reader ensures):
    // values go into attributes unescaped.
    explicit SecurityBars(const marketdata::DailySeries& series);

    std::size_t Size() const noexcept { return m_dates.size(); }

    // Appends the elements of the days from `begin` to `end` inclusive (dates as yyyymmdd numbers).
    void AppendDays(std::uint32_t begin, std::uint32_t end, std::string& out) const;

private:
    std::vector<std::uint32_t> m_dates;  // yyyymmdd, rising
    std::string m_elements;              // every day's element, oldest first
    std::vector<std::size_t> m_offsets;  // start of day k in m_elements; one more entry for the end
};

// "2024-09-19" or "20240919" as the number 20240919; the text must already be a valid date.
std::uint32_t DateNumber(std::string_view date) noexcept;

}  // namespace korvane::services
