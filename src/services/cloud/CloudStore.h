#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::storage {
class Connection;
}

namespace korvane::services::cloud {

struct UploadKey;

// The service's own SQLite file, readable by its owner only: accounts with their password hashes, the
// KorvaneIDs registered to them, and the newest upload of each forecast and evaluation entry. The file is
// opened through SQLCipher's library without a key, so it is a plain SQLite file. One connection serves all
// threads, one call at a time. Failures throw storage::StorageError with a Chinese message; a failed change
// leaves the file as it was.
class CloudStore {
public:
    // Opens `file`, creating it with its tables when it does not exist.
    explicit CloudStore(const std::filesystem::path& file);
    ~CloudStore();
    CloudStore(const CloudStore&) = delete;
    CloudStore& operator=(const CloudStore&) = delete;

    // Creates an account and, when `korvaneId` is not empty, registers that id to it. Nothing changes when
    // the name is taken or the id registered to any account.
    enum class Added { Yes, NameTaken, IdTaken };
    Added AddAccount(std::string_view userId, std::string_view passwordHash, std::string_view korvaneId = {});

    // False when there is no such account.
    bool SetPasswordHash(std::string_view userId, std::string_view passwordHash);

    std::optional<std::string> PasswordHashOf(std::string_view userId) const;

    // Registers `korvaneId` to the account. Nothing changes when there is no such account or another
    // account holds the id, unless that account is `holder`, whose login the caller has checked (an id
    // moves only by its holder's own doing, never by another's login), nor when the id would be new to an
    // account that already has `maxIds` of them (an id it has stays its own whatever their number).
    enum class Assigned { Yes, NoAccount, HeldByOther, TooMany };
    Assigned AssignKorvaneId(std::string_view korvaneId, std::string_view userId,
                             std::optional<std::string_view> holder = std::nullopt,
                             std::int64_t maxIds = std::numeric_limits<std::int64_t>::max());

    // The account a KorvaneID is registered to.
    std::optional<std::string> OwnerOf(std::string_view korvaneId) const;

    // Stores one upload as its entry's newest: a forecast entry is (KorvaneID, StockCode, ForecastType,
    // TrainEndDate), an evaluation entry (KorvaneID, StockCode, ForecastType). `values` follow
    // ForecastUploadKeys() (or TestUploadKeys()) in order, `userId` is the account the uploading KorvaneID
    // belongs to and `accuracy` the ForecastAccuracy read as a number (nothing when it is empty). False,
    // and nothing stored, when the upload would be a new entry of an account that has `maxEntries` of them.
    bool PutForecastUpload(const std::vector<std::string>& values, std::string_view userId,
                           std::optional<double> accuracy, std::int64_t maxEntries);
    bool PutTestUpload(const std::vector<std::string>& values, std::string_view userId,
                       std::int64_t maxEntries);

    // The report: the forecast entries, restricted to a stock type and forecast type unless these are
    // empty, latest ForecastDate first, then highest ForecastAccuracy as a number (an empty one last), then
    // StockType, StockCode, ForecastType, TrainEndDate and KorvaneID ascending; at most kReportRecords.
    // Read off an index in that order. Each record holds the values of ReportAttributes() in order.
    std::vector<std::vector<std::string>> Report(std::optional<std::string_view> stockType,
                                                 std::optional<std::string_view> forecastType) const;

    struct Counts {
        std::int64_t accounts = 0;
        std::int64_t korvaneIds = 0;
        std::int64_t forecastUploads = 0;
        std::int64_t testUploads = 0;
    };
    Counts Count() const;

private:
    void CreateOrCheckSchema(const std::filesystem::path& file);
    // The KorvaneIDs registered to the account; the caller holds m_mutex.
    std::int64_t IdCount(std::string_view userId) const;
    bool Put(const std::string& table, const std::vector<UploadKey>& keys, std::string_view entry,
             const std::string& sql, const std::vector<std::string>& values, std::string_view userId,
             std::optional<double> accuracy, std::int64_t maxEntries);

    std::shared_ptr<storage::Connection> m_connection;
    mutable std::mutex m_mutex;
};

}  // namespace korvane::services::cloud
