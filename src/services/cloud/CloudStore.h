#pragma once

#include <cstdint>
#include <filesystem>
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

// The service's own SQLite file: accounts with their password hashes, the KorvaneIDs registered to them,
// and every upload in arrival order. The file is opened through SQLCipher's library without a key, so it
// is a plain SQLite file. One connection serves all threads, one call at a time. Failures throw
// storage::StorageError with a Chinese message; a failed change leaves the file as it was.
class CloudStore {
public:
    // Opens `file`, creating it with its tables when it does not exist.
    explicit CloudStore(const std::filesystem::path& file);
    ~CloudStore();
    CloudStore(const CloudStore&) = delete;
    CloudStore& operator=(const CloudStore&) = delete;

    // Creates an account and, when `korvaneId` is not empty, registers that id to it (moving it from
    // another account). False, and nothing changed, when the name is taken.
    bool AddAccount(std::string_view userId, std::string_view passwordHash, std::string_view korvaneId = {});

    // False when there is no such account.
    bool SetPasswordHash(std::string_view userId, std::string_view passwordHash);

    std::optional<std::string> PasswordHashOf(std::string_view userId) const;

    // Registers `korvaneId` to the account, moving it from the account that held it. False, and nothing
    // changed, when there is no such account.
    bool AssignKorvaneId(std::string_view korvaneId, std::string_view userId);

    // The account a KorvaneID is registered to.
    std::optional<std::string> OwnerOf(std::string_view korvaneId) const;

    // Stores one upload; `values` follow ForecastUploadKeys() (or TestUploadKeys()) in order, `userId` is the
    // account the uploading KorvaneID belongs to and `accuracy` the ForecastAccuracy read as a number.
    void AddForecastUpload(const std::vector<std::string>& values, std::string_view userId, double accuracy);
    void AddTestUpload(const std::vector<std::string>& values, std::string_view userId);

    // The report: the newest upload of each forecast entry (KorvaneID, StockCode, ForecastType,
    // TrainEndDate), restricted to a stock type and forecast type unless these are empty, latest
    // ForecastDate first, then highest ForecastAccuracy as a number, then StockType, StockCode,
    // ForecastType and TrainEndDate ascending; at most kReportRecords. Each record holds the values of
    // ReportAttributes() in order.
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

    std::shared_ptr<storage::Connection> m_connection;
    mutable std::mutex m_mutex;
};

}  // namespace korvane::services::cloud
