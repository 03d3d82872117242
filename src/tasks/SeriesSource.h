#pragma once

#include <filesystem>
#include <optional>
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
    // After a failure `series` holds what arrived before it, which callers must not use.
    [[nodiscard]] virtual std::optional<std::string> Load(std::string_view code, std::string_view beginDate,
                                                          std::string_view endDate,
                                                          marketdata::DailySeries& series) = 0;
};

// The K-line service named by the KlineBase setting.
class KlineSource final : public SeriesSource {
public:
    explicit KlineSource(marketdata::KlineService service) : m_service(std::move(service)) {}
    std::optional<std::string> Load(std::string_view code, std::string_view beginDate,
                                    std::string_view endDate, marketdata::DailySeries& series) override;

private:
    marketdata::KlineService m_service;
};

// A CSV file of daily bars ("date,open,high,low,close,volume", oldest first); the code is not used.
class CsvFileSource final : public SeriesSource {
public:
    explicit CsvFileSource(std::filesystem::path file) : m_file(std::move(file)) {}
    std::optional<std::string> Load(std::string_view code, std::string_view beginDate,
                                    std::string_view endDate, marketdata::DailySeries& series) override;

private:
    std::filesystem::path m_file;
};

}  // namespace korvane::tasks
