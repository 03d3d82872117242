#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "marketdata/DailySeries.h"
#include "services/kline/SecurityBars.h"

namespace korvane::services {

// A store file that exists but cannot be read or is damaged; the message names the file and the cause.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The market-data store: a folder with one file per security, "<code>.csv" holding
// "date,open,high,low,close,volume" lines with strictly rising dates. Files are read on first use and kept
// in memory; a file replaced since (by an import) is read again, so a running service sees new data.
class KlineStore {
public:
    explicit KlineStore(std::filesystem::path folder);

    const std::filesystem::path& Folder() const noexcept { return m_folder; }

    // The file of a security. `code` must pass marketdata::IsSecurityCode, which keeps every path inside
    // the folder; other text is a programming error and throws std::invalid_argument.
    std::filesystem::path FileOf(std::string_view code) const;

    // The bars of `code`, or null when the store has no file for it. Throws StoreError for a damaged or
    // unreadable file. Safe to call from many threads.
    std::shared_ptr<const SecurityBars> Find(std::string_view code) const;

private:
    struct FileStamp {
        std::uintmax_t inode = 0;
        std::uintmax_t size = 0;
        std::int64_t mtimeNs = 0;
        bool operator==(const FileStamp&) const = default;
    };
    struct Entry {
        FileStamp stamp;
        std::shared_ptr<const SecurityBars> bars;
    };

    std::filesystem::path m_folder;
    mutable std::mutex m_mutex;
    mutable std::map<std::string, Entry, std::less<>> m_cache;
};

// The store's text form of a series: a header line and one line per day.
std::string FormatStoreCsv(const marketdata::DailySeries& series);

}  // namespace korvane::services
