/*
 * Loads daily bars either by download through the K-line service, after both dates are checked, or
 * from a CSV file read whole and cut to the date range. Each load empties `series` first and
 * returns a user message only on failure.
 */
#include "tasks/SeriesSource.h"

#include <fstream>
#include <system_error>

#include "common/Utf8.h"
#include "forecast/TrainingSamples.h"
#include "marketdata/KlineDates.h"

namespace korvane::tasks {

std::optional<std::string> KlineSource::Load(std::string_view code, std::string_view beginDate,
                                             std::string_view endDate, marketdata::DailySeries& series,
                                             std::stop_token stop) {
    series.Clear();
    const auto end = marketdata::RequestDateFromIso(endDate);
    const auto begin = marketdata::RequestDateFromIso(beginDate);
    // When both dates are bad, the message names the end date, since that is the one tested first.
    if (!end || !begin)
        return "日期“" + QuoteForMessage(end ? beginDate : endDate) + "”不是 yyyy-mm-dd 格式的有效日期";
    // A copy per load, so a stop token set here never stays behind in m_service for the next load.
    marketdata::KlineService service = m_service;
    if (stop.stop_possible()) service.stop = std::move(stop);
    const marketdata::LoadResult result = marketdata::LoadDailySeries(service, code, *end, *begin, series);
    if (!result) return result.message;
    return std::nullopt;
}

std::optional<std::string> CsvFileSource::Load(std::string_view, std::string_view beginDate,
                                               std::string_view endDate, marketdata::DailySeries& series,
                                               std::stop_token) {
    series.Clear();
    const std::string name = QuoteForMessage(m_file.string(), 200);
    std::error_code ec;
    const auto status = std::filesystem::status(m_file, ec);
    if (!std::filesystem::exists(status)) return "文件“" + name + "”不存在";
    if (std::filesystem::is_directory(status)) return "“" + name + "”是一个文件夹，不是日线文件";
    marketdata::DailySeries all;
    try {
        all = marketdata::ReadDailyCsvFile(m_file.string());
    } catch (const marketdata::CsvError& e) {
        return e.what();
    }
    // Only an empty file fails; a range with no bars in it still succeeds with an empty series.
    if (all.Size() == 0) return "文件“" + name + "”中没有任何日线";
    series = forecast::SliceByDate(all, beginDate, endDate);
    return std::nullopt;
}

}  // namespace korvane::tasks
