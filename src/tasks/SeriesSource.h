#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "marketdata/DailySeries.h"
#include "marketdata/KlineFeed.h"

namespace korvane::tasks {

// Where a task's daily bars come from.
class SeriesSource {
public:
    virtual ~SeriesSource() = default;

    // Fills `series` (emptied first) with the days of `code` from `beginDate` to `endDate`
    // (both "yyyy-mm-dd"), oldest first. Nothing when it loaded; otherwise why not, for the user.
    // After a failure `series` holds what arrived before it, which callers must not use. A stop
    // request on `stop` ends a load that waits on something (a download) within about a second, as
    // a failure.
    [[nodiscard]] virtual std::optional<std::string> Load(std::string_view code, std::string_view beginDate,
                                                          std::string_view endDate,
                                                          marketdata::DailySeries& series,
                                                          std::stop_token stop) = 0;
};

// The K-line service named by the KlineBase setting. The load's stop token, when it can be
// stopped, takes the place of the service's own.
class KlineSource final : public SeriesSource {
public:
    explicit KlineSource(marketdata::KlineService service) : m_service(std::move(service)) {}
    std::optional<std::string> Load(std::string_view code, std::string_view beginDate,
                                    std::string_view endDate, marketdata::DailySeries& series,
                                    std::stop_token stop) override;

private:
    marketdata::KlineService m_service;
};

// A CSV file of daily bars ("date,open,high,low,close,volume", oldest first); the code is not used.
// Reading a file waits on nothing, so the stop token is not consulted.
class CsvFileSource final : public SeriesSource {
public:
    explicit CsvFileSource(std::filesystem::path file) : m_file(std::move(file)) {}
    std::optional<std::string> Load(std::string_view code, std::string_view beginDate,
                                    std::string_view endDate, marketdata::DailySeries& series,
                                    std::stop_token stop) override;

private:
    std::filesystem::path m_file;
};

}  // namespace korvane::tasks
