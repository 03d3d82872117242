/*
 * Tests ImportBarFile, which brings daily bars from a CSV file or a file of 32-byte binary records
 * into a store folder of one CSV per code, together with the import command and ParseBarFileName.
 * Each test writes its input into a TempFolder and imports into that folder's "store" subfolder.
 * It then checks the ImportOutcome (written or not, error, located problems, read and stored
 * counts, code) and the exact bytes of the store file. Bad records are skipped with a reason while
 * the rest are written; a failed import leaves the store file as it was and no stray file. Merge
 * combines with the stored days and Replace discards them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "services/kline/BarImport.h"
#include "services/kline/KlineCommand.h"
#include "support/TempFolder.h"

namespace korvane::services {
namespace {

// Reads in binary mode so that the comparison with expected text is byte-exact.
std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Names of everything in a folder, so that a left-over temporary file shows up.
std::vector<std::string> Listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // The filename path converts implicitly to std::string here.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    // directory_iterator yields entries in no set order; sorting makes the comparison with an
    // expected list stable.
    std::sort(names.begin(), names.end());
    return names;
}

// Low byte first: 0x01020304 is appended as 04 03 02 01.
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One 32-byte daily-bar record, little-endian, as broker terminals write it.
std::string DayRecord(std::uint32_t date, std::int32_t open, std::int32_t high, std::int32_t low,
                      std::int32_t close, std::uint32_t volume) {
    // Eight 4-byte fields: date as YYYYMMDD, open, high, low, close in hundredths, a float amount,
    // the volume, and a zero word. The expected CSV shows prices divided by 100, so 1234 becomes
    // 12.34.
    std::string r;
    PutU32(r, date);
    // Casting a negative price to uint32 keeps its two's-complement bits, so -150 reads back as
    // -1.5.
    for (std::int32_t price : {open, high, low, close}) PutU32(r, static_cast<std::uint32_t>(price));
    const float amount = 123456.0f;
    std::uint32_t amountBits;
    // memcpy copies the float's bit pattern into an integer without breaking aliasing rules. The
    // amount never shows up in the stored CSV.
    std::memcpy(&amountBits, &amount, sizeof amountBits);
    PutU32(r, amountBits);
    PutU32(r, volume);
    PutU32(r, 0);
    return r;
}

// The fixture does not create the "store" subfolder; successful imports create it, and the failure
// test makes it itself.
class BarImportTest : public ::testing::Test {
protected:
    std::filesystem::path Store() const { return m_folder.Path() / "store"; }
    korvane::testing::TempFolder m_folder;
};

TEST_F(BarImportTest, CsvBadLinesAreReportedWithFileAndLineAndSkipped) {
    const auto file = m_folder.Write("sh600000.csv",
                                     "date,open,high,low,close,volume\n"
                                     "2024-01-02,9.1,9.3,9.0,9.2,1000\n"
                                     "2024-01-03,9.2,abc,9.1,9.3,1100\n"
                                     "2024-01-04,9.3,9.5,9.2,9.4,1200\n"
                                     "2024-13-05,9.4,9.6,9.3,9.5,1300\n"
                                     "2024-01-08,9.5,9.7,9.4,9.6,1400\n");
    const ImportOutcome outcome = ImportBarFile(Store(), file, ImportMode::Merge);
    ASSERT_TRUE(outcome.Written()) << outcome.error;
    ASSERT_EQ(outcome.problems.size(), 2u);
    EXPECT_NE(outcome.problems[0].find("sh600000.csv 第 3 行"), std::string::npos) << outcome.problems[0];
    EXPECT_NE(outcome.problems[1].find("sh600000.csv 第 5 行"), std::string::npos) << outcome.problems[1];
    EXPECT_EQ(outcome.read, 3u);
    EXPECT_EQ(ReadText(Store() / "sh600000.csv"),
              "date,open,high,low,close,volume\n"
              "2024-01-02,9.1,9.3,9.0,9.2,1000\n"
              "2024-01-04,9.3,9.5,9.2,9.4,1200\n"
              "2024-01-08,9.5,9.7,9.4,9.6,1400\n");
    // Only the final file may exist, which shows that no temporary file was left behind.
    EXPECT_EQ(Listing(Store()), std::vector<std::string>{"sh600000.csv"});
}

TEST_F(BarImportTest, CsvNumbersTakeOneSignAtMost) {
    const auto file = m_folder.Write("sh600001.csv",
                                     "date,open,high,low,close,volume\n"
                                     "2024-01-02,9.1,9.3,9.0,9.2,1000\n"
                                     "2024-01-03,+-9.2,9.4,9.1,9.3,1100\n"
                                     "2024-01-04,9.3,9.5,9.2,--9.4,1200\n"
                                     "2024-01-05,+9.4,9.6,9.3,+9.5,1300\n");
    const ImportOutcome outcome = ImportBarFile(Store(), file, ImportMode::Merge);
    ASSERT_TRUE(outcome.Written()) << outcome.error;
    ASSERT_EQ(outcome.problems.size(), 2u);
    EXPECT_NE(outcome.problems[0].find("第 3 行"), std::string::npos) << outcome.problems[0];
    EXPECT_NE(outcome.problems[1].find("第 4 行"), std::string::npos) << outcome.problems[1];
    EXPECT_EQ(outcome.read, 2u);
}

// Records are numbered from 1. Records 2, 4, 5 and 6 are refused, and the 10-byte torn tail is a
// fifth problem. A volume of 4000000000 exceeds int32 but is kept. The uppercase file name gives
// the lowercase code, and trailing zeros are dropped from prices (1250 becomes 12.5, 1200 becomes
// 12).
TEST_F(BarImportTest, DayRecordsAreDecodedAndCorruptOnesSkipped) {
    std::string bytes = DayRecord(20240102, 1234, 1250, 1200, 1230, 4000000000u);
    bytes += DayRecord(20241345, 1234, 1250, 1200, 1230, 5);  // impossible date
    bytes += DayRecord(20240103, 1200, 1290, 1190, 1201, 7);
    bytes += DayRecord(20240104, 1200, 1100, 1190, 1201, 7);  // high below low
    bytes += DayRecord(20240105, 0, 1290, 1190, 1201, 7);     // no open price
    // Records 4 and 5 were refused, so the previous record kept is record 3 with the same date;
    // the repeat is refused.
    bytes += DayRecord(20240103, 1200, 1290, 1190, 1201, 7);  // date not after the previous one
    bytes += "0123456789";                                    // torn tail
    const auto file = m_folder.Write("SZ000001.DAY", bytes);

    const ImportOutcome outcome = ImportBarFile(Store(), file, ImportMode::Merge);
    ASSERT_TRUE(outcome.Written()) << outcome.error;
    EXPECT_EQ(outcome.code, "sz000001");
    ASSERT_EQ(outcome.problems.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        // Maps problem index i to its record number: index 0 is record 2, and so on up to record
        // 6.
        const std::string expected = "第 " + std::to_string(std::array{2, 4, 5, 6}[i]) + " 条记录";
        EXPECT_NE(outcome.problems[i].find("SZ000001.DAY " + expected), std::string::npos)
            << outcome.problems[i];
    }
    EXPECT_NE(outcome.problems[4].find("10 字节"), std::string::npos) << outcome.problems[4];
    EXPECT_EQ(ReadText(Store() / "sz000001.csv"),
              "date,open,high,low,close,volume\n"
              "2024-01-02,12.34,12.5,12,12.3,4000000000\n"
              "2024-01-03,12,12.9,11.9,12.01,7\n");
}

// Values no trading day can have; the line's neighbours, the edges of the ranges among them, stay.
TEST_F(BarImportTest, CsvBarsThatCannotBeAreRefusedEachWithItsReason) {
    struct Case {
        const char* line;
        const char* reason;
    };
    const Case cases[] = {
        {"2024-01-03,0,9.4,9.1,9.3,1100", "2024-01-03 的开盘价 0 不是正数"},
        {"2024-01-04,9.3,9.5,-9.2,9.4,1200", "2024-01-04 的最低价 -9.2 不是正数"},
        {"2024-01-05,9.3,9.5,9.2,-0,1200", "2024-01-05 的收盘价 -0 不是正数"},
        {"2024-01-08,9.2,9.1,9.2,9.2,1200", "2024-01-08 的最高价 9.1 低于最低价 9.2"},
        {"2024-01-09,9.0,9.5,9.2,9.4,1200", "2024-01-09 的开盘价 9.0 不在最低价 9.2 到最高价 9.5 之间"},
        {"2024-01-10,9.3,9.5,9.2,9.51,1200", "2024-01-10 的收盘价 9.51 不在最低价 9.2 到最高价 9.5 之间"},
        {"2024-01-11,9.3,9.5,9.2,9.4,-1", "2024-01-11 的成交量 -1 是负数"},
        {"2024-01-02,9.3,9.5,9.2,9.4,5", "日期 2024-01-02 与第 2 行重复，保留第 2 行"},
    };
    std::string csv = "date,open,high,low,close,volume\n2024-01-02,9.1,9.3,9.0,9.2,1000\n";
    for (const Case& c : cases) csv += std::string(c.line) + "\n";
    csv += "2024-01-12,9.2,9.5,9.2,9.5,0\n";  // open at the low, close at the high, no volume: a real bar
    const auto file = m_folder.Write("sh600000.csv", csv);

    const ImportOutcome outcome = ImportBarFile(Store(), file, ImportMode::Merge);
    ASSERT_TRUE(outcome.Written()) << outcome.error;
    ASSERT_EQ(outcome.problems.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The whole message is pinned: the full path as given, the line number, a full-width
        // colon, then the reason.
        EXPECT_EQ(outcome.problems[i],
                  file.string() + " 第 " + std::to_string(i + 3) + " 行：" + cases[i].reason);
    }
    EXPECT_EQ(ReadText(Store() / "sh600000.csv"),
              "date,open,high,low,close,volume\n"
              "2024-01-02,9.1,9.3,9.0,9.2,1000\n"
              "2024-01-12,9.2,9.5,9.2,9.5,0\n");
}

// The binary counterpart of the CSV refusals. Reasons quote prices already divided by 100 (-150 as
// -1.5, 1199 as 11.99), and the duplicate is reported against record 1.
TEST_F(BarImportTest, DayBarsThatCannotBeAreRefusedEachWithItsReason) {
    struct Case {
        std::string record;
        const char* reason;
    };
    const Case cases[] = {
        {DayRecord(20240103, -150, 1250, 1200, 1230, 7), "2024-01-03 的开盘价 -1.5 不是正数"},
        {DayRecord(20240104, 1234, 0, 1200, 1230, 7), "2024-01-04 的最高价 0 不是正数"},
        {DayRecord(20240105, 1200, 1190, 1200, 1200, 7), "2024-01-05 的最高价 11.9 低于最低价 12"},
        {DayRecord(20240108, 1199, 1250, 1200, 1230, 7),
         "2024-01-08 的开盘价 11.99 不在最低价 12 到最高价 12.5 之间"},
        {DayRecord(20240109, 1234, 1250, 1200, 1251, 7),
         "2024-01-09 的收盘价 12.51 不在最低价 12 到最高价 12.5 之间"},
        {DayRecord(20240102, 1234, 1250, 1200, 1230, 7),
         "日期 2024-01-02 与第 1 条记录重复，保留第 1 条记录"},
    };
    // Record 1 is the only bar that should survive; its volume of 4 identifies it in the expected
    // output.
    std::string bytes = DayRecord(20240102, 1234, 1250, 1200, 1230, 4);
    for (const Case& c : cases) bytes += c.record;
    const auto file = m_folder.Write("sz000001.day", bytes);

    const ImportOutcome outcome = ImportBarFile(Store(), file, ImportMode::Merge);
    ASSERT_TRUE(outcome.Written()) << outcome.error;
    ASSERT_EQ(outcome.problems.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // i + 2 because the base record is record 1.
        EXPECT_EQ(outcome.problems[i],
                  file.string() + " 第 " + std::to_string(i + 2) + " 条记录：" + cases[i].reason);
    }
    EXPECT_EQ(ReadText(Store() / "sz000001.csv"),
              "date,open,high,low,close,volume\n"
              "2024-01-02,12.34,12.5,12,12.3,4\n");
}

// A newest-first file with one far-future date among its days: sorted, every day kept, even when the
// file replaces a longer history.
TEST_F(BarImportTest, RecordsInAnyDateOrderAreSortedAndAllKept) {
    // This file has no header row, and headerless CSV is accepted. Its three 2023 days must vanish
    // once a later file is imported with Replace.
    const auto older =
        m_folder.Write("sh600000.csv", "2023-12-27,1,1,1,1,1\n2023-12-28,1,1,1,1,1\n2023-12-29,1,1,1,1,1\n");
    ASSERT_TRUE(ImportBarFile(Store(), older, ImportMode::Merge).Written());
    const std::string expected =
        "date,open,high,low,close,volume\n"
        "2024-01-02,12.34,12.5,12,12.3,2\n"
        "2024-01-03,12.34,12.5,12,12.3,3\n"
        "2024-01-04,12.34,12.5,12,12.3,4\n"
        "2204-01-05,12.34,12.5,12,12.3,5\n";
    // A separate subfolder lets a second file named sh600000.csv sit beside the first.
    std::filesystem::create_directories(m_folder.Path() / "new");
    const std::string csv =
        "date,open,high,low,close,volume\n"
        "2024-01-04,12.34,12.5,12,12.3,4\n"
        "2204-01-05,12.34,12.5,12,12.3,5\n"
        "2024-01-03,12.34,12.5,12,12.3,3\n"
        "2024-01-02,12.34,12.5,12,12.3,2\n";
    std::string day;
    for (std::uint32_t date : {20240104u, 22040105u, 20240103u, 20240102u})
        day += DayRecord(date, 1234, 1250, 1200, 1230, date % 10);
    for (const auto& file :
         {m_folder.Write("new/sh600000.csv", csv), m_folder.Write("new/sh600000.day", day)}) {
        SCOPED_TRACE(file.filename().string());
        // The second pass replaces what the first pass wrote, so both passes must leave identical
        // bytes. The year-2204 day is kept and sorted last.
        const ImportOutcome outcome = ImportBarFile(Store(), file, ImportMode::Replace);
        ASSERT_TRUE(outcome.Written()) << outcome.error;
        EXPECT_EQ(outcome.problems, std::vector<std::string>{});
        EXPECT_EQ(outcome.read, 4u);
        EXPECT_EQ(outcome.stored, 4u);
        EXPECT_EQ(ReadText(Store() / "sh600000.csv"), expected);
    }
}

// Scripts tell a clean import, one that skipped bad records and one that left a file out by the status.
TEST_F(BarImportTest, CommandStatusTellsSkippedRecordsFromFilesLeftOut) {
    // The cases show the exit code: 0 when everything is clean, 1 when records were skipped, and 3
    // whenever any file was left out, whatever the order. The "unusable" file has no good record
    // at all.
    const std::string clean = m_folder.Write("sh600000.csv", "2024-01-02,1,1,1,1,1\n").string();
    const std::string skips =
        m_folder.Write("sh600001.csv", "2024-01-02,1,1,1,1,1\n2024-01-03,0,1,1,1,1\n").string();
    const std::string unusable = m_folder.Write("sh600002.csv", "2024-01-02,x,1,1,1,1\n").string();
    struct Case {
        std::vector<std::string> files;
        int status;
    };
    const Case cases[] = {
        {{clean}, 0},
        {{clean, skips}, 1},
        {{unusable, skips}, 3},
        {{skips, unusable, clean}, 3},
    };
    for (const Case& c : cases) {
        // Arguments take the form import --store <folder> followed by the files.
        std::vector<std::string> args = {"import", "--store", Store().string()};
        args.insert(args.end(), c.files.begin(), c.files.end());
        std::ostringstream out, err;
        EXPECT_EQ(KlineCommand(args, out, err), c.status) << err.str();
    }
}

// On the first import, 01-02 and 01-04 are stored. Merging the second file adds 01-03 and lets its
// 01-04 bar win, giving 3 stored days. Replace with the first file then brings back exactly its
// two days.
TEST_F(BarImportTest, MergeKeepsOtherDaysAndTakesTheNewBarOfADate) {
    const auto first = m_folder.Write("sh600000.csv", "2024-01-02,1,1,1,1,1\n2024-01-04,2,2,2,2,2\n");
    ASSERT_TRUE(ImportBarFile(Store(), first, ImportMode::Merge).Written());
    std::filesystem::create_directories(m_folder.Path() / "more");
    const auto second = m_folder.Write("more/sh600000.csv", "2024-01-03,3,3,3,3,3\n2024-01-04,4,4,4,4,4\n");

    ImportOutcome merged = ImportBarFile(Store(), second, ImportMode::Merge);
    ASSERT_TRUE(merged.Written()) << merged.error;
    EXPECT_EQ(merged.stored, 3u);
    EXPECT_EQ(ReadText(Store() / "sh600000.csv"),
              "date,open,high,low,close,volume\n"
              "2024-01-02,1,1,1,1,1\n"
              "2024-01-03,3,3,3,3,3\n"
              "2024-01-04,4,4,4,4,4\n");

    ASSERT_TRUE(ImportBarFile(Store(), first, ImportMode::Replace).Written());
    EXPECT_EQ(ReadText(Store() / "sh600000.csv"),
              "date,open,high,low,close,volume\n"
              "2024-01-02,1,1,1,1,1\n"
              "2024-01-04,2,2,2,2,2\n");
}

// Whatever goes wrong, the store file stays byte for byte as it was and no temporary file is left.
TEST_F(BarImportTest, FailedImportsLeaveTheStoreAsItWas) {
    // The store file is damaged by hand, with a second line of only three fields. A merge onto it
    // must fail rather than overwrite it, and every other case must fail without touching it.
    std::filesystem::create_directories(Store());
    const std::string damaged = "date,open,high,low,close,volume\n2024-01-02,1,1\n";
    const auto storeFile = Store() / "sh600000.csv";
    { std::ofstream(storeFile, std::ios::binary) << damaged; }
    struct Case {
        const char* why;
        const char* name;
        const char* content;
    };
    const Case cases[] = {
        {"store file damaged", "sh600000.csv", "2024-01-05,1,1,1,1,1\n"},
        {"no good record", "sh600000.csv", "2024-01-05,x,1,1,1,1\n"},
        {"name is not a code", "shanghai.csv", "2024-01-05,1,1,1,1,1\n"},
        {"dots before the code", "..sh600000.csv", "2024-01-05,1,1,1,1,1\n"},
        {"unknown kind", "sh600000.txt", "2024-01-05,1,1,1,1,1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto file = m_folder.Write(c.name, c.content);
        const ImportOutcome outcome = ImportBarFile(Store(), file, ImportMode::Merge);
        EXPECT_FALSE(outcome.Written());
        EXPECT_FALSE(outcome.error.empty());
        EXPECT_EQ(ReadText(storeFile), damaged);
        EXPECT_EQ(Listing(Store()), std::vector<std::string>{"sh600000.csv"});
    }
    // A source file that does not exist is also a failed import.
    EXPECT_FALSE(
        ImportBarFile(Store(), m_folder.Path() / "sh600002.csv", ImportMode::Merge).Written());  // absent
}

// The code comes from the file name alone, with directories ignored, and is lowercased. It needs a
// two-letter prefix, six digits and a csv or day extension in either case. Five digits, a "bj"
// prefix, an extra extension or no extension are all refused.
TEST(BarFileName, TakesTheCodeFromTheFileNameOnly) {
    struct Case {
        const char* path;
        const char* code;  // empty when the name is refused
    };
    const Case cases[] = {
        {"/data/vipdoc/sh/lday/sh600000.day", "sh600000"},
        {"SZ000001.CSV", "sz000001"},
        {"../sz399001.csv", "sz399001"},
        {"sh60000.csv", ""},
        {"bj430047.day", ""},
        {"sh600000.csv.bak", ""},
        {"sh600000", ""},
    };
    for (const Case& c : cases) {
        const auto name = ParseBarFileName(c.path);
        // A refused name yields an empty result, which compares as "".
        EXPECT_EQ(name ? name->code : "", c.code) << c.path;
    }
}

}  // namespace
}  // namespace korvane::services
