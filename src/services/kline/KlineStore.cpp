/*
 * Maps a security code to its CSV file in the store folder and caches the parsed bars per code,
 * stamped with the file's inode, size and modification time. Find stats the file on every call. It
 * returns the cached SecurityBars while the stamp still matches, and rereads the file and replaces
 * the entry when it has changed. A missing file drops any cached entry and yields null; other stat
 * failures and parse errors become StoreError. FormatStoreCsv writes the form the reader parses.
 */
#include "services/kline/KlineStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "marketdata/SecurityCode.h"

namespace korvane::services {

KlineStore::KlineStore(std::filesystem::path folder) : m_folder(std::move(folder)) {}

std::filesystem::path KlineStore::FileOf(std::string_view code) const {
    // The check runs before any path is built, so no text that failed it ever becomes a path.
    if (!marketdata::IsSecurityCode(code)) throw std::invalid_argument("not a security code");
    return m_folder / (std::string(code) + ".csv");
}

std::shared_ptr<const SecurityBars> KlineStore::Find(std::string_view code) const {
    const std::filesystem::path file = FileOf(code);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        // ENOENT and ENOTDIR both mean there is no file for this code. Erasing the cached entry
        // keeps a deleted file from being served from memory.
        if (errno == ENOENT || errno == ENOTDIR) {
            std::lock_guard lock(m_mutex);
            if (auto it = m_cache.find(code); it != m_cache.end()) m_cache.erase(it);
            return nullptr;
        }
        throw StoreError("无法读取行情库文件 " + file.string() + "：" + std::strerror(errno));
    }
    // Nanoseconds count too, so a same-size rewrite within one second still changes the stamp; for
    // example, tv_sec 1000 and tv_nsec 5 give 1000000000005.
    const FileStamp stamp{static_cast<std::uintmax_t>(st.st_ino), static_cast<std::uintmax_t>(st.st_size),
                          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_cache.find(code); it != m_cache.end() && it->second.stamp == stamp)
            return it->second.bars;
    }

    // Read outside the lock: other securities keep being served meanwhile. Two threads missing the same
    // file at once both read it; the later one simply replaces an equal entry.
    marketdata::DailySeries series;
    try {
        series = marketdata::ReadDailyCsvFile(file.string());
    } catch (const marketdata::CsvError& e) {
        throw StoreError("行情库文件已损坏：" + std::string(e.what()));
    }
    // Callers share the bars, so a reply in progress keeps using the old ones after the entry is
    // replaced.
    auto bars = std::make_shared<const SecurityBars>(series);
    std::lock_guard lock(m_mutex);
    m_cache[std::string(code)] = Entry{stamp, bars};
    return bars;
}

// Each line takes index k from every column, so all columns must have Size() entries; 64 bytes per
// line is a size guess.
std::string FormatStoreCsv(const marketdata::DailySeries& series) {
    std::string text = "date,open,high,low,close,volume\n";
    text.reserve(series.Size() * 64 + text.size());
    for (std::size_t k = 0; k < series.Size(); ++k) {
        text.append(series.dates[k]).append(1, ',').append(series.opens[k]).append(1, ',');
        text.append(series.highs[k]).append(1, ',').append(series.lows[k]).append(1, ',');
        text.append(series.closes[k]).append(1, ',').append(series.volumes[k]).append(1, '\n');
    }
    return text;
}

}  // namespace korvane::services
