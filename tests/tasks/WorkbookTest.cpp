// The spreadsheet workbook, read back with an independent reader (Debian's python3-openpyxl).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "support/TempFolder.h"
#include "support/WorkbookReader.h"
#include "tasks/Workbook.h"

namespace korvane::tasks {
namespace {

// Each case pairs a cell text with whether it is written as a number cell. The rows show the
// accepted form: an optional minus, then digits with no leading zero unless the whole part is a
// single 0, then an optional fraction with digits on both sides of the point. So "000001", "01",
// "1.", ".5", "+5", "1e5", padded texts and the empty string all stay text.
TEST(Workbook, PlainDecimalsAreTheNumberCells) {
    const struct {
        const char* text;
        bool number;
    } cases[] = {
        {"62.5", true},
        {"-3", true},
        {"0", true},
        {"0.473970982418", true},
        {"-0.5", true},
        {"100", true},
        {"000001", false},
        {"01", false},
        {"-01", false},
        {"1.", false},
        {".5", false},
        {"1e5", false},
        {"+5", false},
        {"2024-09-19", false},
        {"", false},
        {"-", false},
        {"12 ", false},
        {" 12", false},
        {"上涨", false},
        {"1.2.3", false},
        {"sh600000", false},
        {"0x10", false},
        {"7950.7(及以上)", false},
    };
    // The streamed text names the failing input, because the table runs inside one test.
    for (const auto& c : cases) EXPECT_EQ(IsPlainDecimal(c.text), c.number) << c.text;
}

// Gives each test its own temporary folder. File() names a path inside it that does not have to
// exist yet.
class WorkbookFile : public ::testing::Test {
protected:
    std::filesystem::path File(const char* name = "list.xlsx") const { return m_folder.Path() / name; }
    korvane::testing::TempFolder m_folder;
};

// ReadWorkbook dumps the sheet names, the title, the used range with its row and column counts,
// then one line per row. Each cell is marked s: for text and n: for a number, and an empty cell
// shows as "-". A1:E4 is the caption row plus three rows across five columns.
TEST_F(WorkbookFile, ThreeRowsOfFiveColumnsFillA1ToE4WithCodesAsTextAndNumbersAsNumbers) {
    const Sheet sheet{"dbStockSelection",
                      {"股票类别", "股票代码", "股票简称", "平均准确度(%)", "训练最优适应值"},
                      {{"深证A股", "000001", "平安银行", "62.5", "0.473970982418"},
                       {"上证指数", "sh000001", "上证指数", "70", ""},
                       {"深证A股", "000002", "万科A", "-1.25", "2024-09-19"}}};
    ASSERT_TRUE(WriteWorkbook(File(), "股票评测", {sheet}));
    // "000001" and "sh000001" stay text because IsPlainDecimal rejects them, while "70" and
    // "-1.25" become numbers. The empty cell is not written, so the reader shows "-". The date
    // stays text.
    EXPECT_EQ(korvane::testing::ReadWorkbook(File()),
              "sheets: dbStockSelection\n"
              "title: 股票评测\n"
              "range: A1:E4 4 5\n"
              "s:股票类别|s:股票代码|s:股票简称|s:平均准确度(%)|s:训练最优适应值\n"
              "s:深证A股|s:000001|s:平安银行|n:62.5|n:0.473970982418\n"
              "s:上证指数|s:sh000001|s:上证指数|n:70|-\n"
              "s:深证A股|s:000002|s:万科A|n:-1.25|s:2024-09-19\n");
}

// With no rows the sheet is still written, and its range shrinks to the caption row, A1:B1, one
// row by two columns.
TEST_F(WorkbookFile, AnEmptyListGivesTheCaptionRowOnly) {
    ASSERT_TRUE(
        WriteWorkbook(File(), "股票预测日志", {{"dbSysLogForecast", {"预测日志时间", "股票代码"}, {}}}));
    EXPECT_EQ(korvane::testing::ReadWorkbook(File()),
              "sheets: dbSysLogForecast\n"
              "title: 股票预测日志\n"
              "range: A1:B1 1 2\n"
              "s:预测日志时间|s:股票代码\n");
}

// Both kinds of stop must give false rather than throw, and must leave no partial file at the
// target.
TEST_F(WorkbookFile, AStoppedWriteLeavesNoFile) {
    Sheet sheet{"dbStockForecast", {"股票代码"}, {}};
    // There are 2000 rows, so the stop at 1000 falls inside the write and not after it.
    for (int i = 0; i < 2000; ++i) sheet.rows.push_back({std::to_string(i)});
    // Stopped before it starts, and stopped half-way from its own progress report.
    std::stop_source before;
    before.request_stop();
    EXPECT_FALSE(WriteWorkbook(File(), "股票预测", {sheet}, before.get_token()));
    EXPECT_FALSE(std::filesystem::exists(File()));
    std::stop_source midway;
    std::size_t reports = 0;
    EXPECT_FALSE(WriteWorkbook(File(), "股票预测", {sheet}, midway.get_token(),
                               [&](std::size_t done, std::size_t total) {
                                   ++reports;
                                   EXPECT_EQ(total, 2000u);
                                   // The stop is asked from inside the progress callback, so the
                                   // writer has to check its token after it reports. reports
                                   // proves that at least one report arrived.
                                   if (done >= 1000) midway.request_stop();
                               }));
    EXPECT_GT(reports, 0u);
    EXPECT_FALSE(std::filesystem::exists(File()));
}

// A missing parent folder must throw std::runtime_error carrying the fixed phrase checked below,
// not return false.
TEST_F(WorkbookFile, AFileThatCannotBeWrittenIsAClearErrorAndLeavesNothing) {
    const std::filesystem::path missing = m_folder.Path() / "no-such-folder" / "list.xlsx";
    try {
        WriteWorkbook(missing, "股票预测", {{"dbStockForecast", {"股票代码"}, {{"sh600000"}}}});
        // This line is reached only if WriteWorkbook did not throw.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("无法写入电子表格文件"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    // An invalid sheet name is also refused by throwing, and nothing is left at File().
    EXPECT_THROW(WriteWorkbook(File(), "x", {{"bad[name]", {"a"}, {}}}), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(File()));
}

// What a folder holds, by name.
std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorting makes the comparison independent of the order in which the directory lists its
    // entries.
    std::sort(names.begin(), names.end());
    return names;
}

// The old file's content is replaced, but its 0640 mode must survive. The folder may still hold
// only list.xlsx, so anything written beside the file during the write must not remain.
TEST_F(WorkbookFile, AWholeWorkbookTakesThePlaceOfTheOldFileAndKeepsItsPermissions) {
    const std::filesystem::path file = m_folder.Write("list.xlsx", "old workbook");
    ::chmod(file.c_str(), 0640);
    ASSERT_TRUE(WriteWorkbook(file, "股票预测", {{"dbStockForecast", {"股票代码"}, {{"sh600000"}}}}));
    EXPECT_EQ(korvane::testing::ReadWorkbook(file),
              "sheets: dbStockForecast\ntitle: 股票预测\nrange: A1:A2 2 1\ns:股票代码\ns:sh600000\n");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits. This leaves exactly 0640.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(m_folder.Path()), std::vector<std::string>{"list.xlsx"})
        << "no new file is left beside it";
}

// Sheets the format cannot hold are refused whole, before the library sees them: a clear message, the
// old file as it was, nothing beside it and nothing from the library on standard error. The rows at the
// row limit have no cells: such a sheet costs 24 MiB and no writing.
TEST_F(WorkbookFile, ASheetTheFormatCannotHoldIsRefusedBeforeAnythingIsWritten) {
    // Exactly kMaxCellCharacters ASCII characters, the longest text that is allowed.
    const std::string longest(kMaxCellCharacters, 'x');
    std::string chinese;  // as many characters as the limit, three times as many bytes
    // The limit counts characters, not UTF-8 bytes, so this three-byte-per-character text must
    // still be accepted.
    for (std::size_t i = 0; i < kMaxCellCharacters; ++i) chinese += "涨";
    const struct {
        const char* name;
        std::vector<Sheet> sheets;
        const char* says;           // empty: written
        std::size_t emptyRows = 0;  // of the first sheet, made when the case runs
    } cases[] = {
        {"rows up to the limit with the caption row",
         {{"dbSysLogTest", {"股票代码"}, {}}},
         "",
         kMaxSheetRows - 1},
        {"one row more",
         {{"dbSysLogTest", {"股票代码"}, {}}},
         "超过了电子表格每张工作表 1048576 行的上限",
         kMaxSheetRows},
        {"a text of the longest length", {{"dbSysLogTest", {"股票代码", "股票简称"}, {{"a", longest}}}}, ""},
        {"a text of as many Chinese characters",
         {{"dbSysLogTest", {"股票代码", "股票简称"}, {{"a", chinese}}}},
         ""},
        {"a text one character longer",
         {{"dbSysLogTest", {"股票代码", "股票简称"}, {{"a", "b"}, {"a", longest + "y"}}}},
         "工作表“dbSysLogTest”第 2 条记录“股票简称”的文字超过了电子表格单元格 32767 个字符的上限"},
        {"an invalid sheet name", {{"bad[name]", {"a"}, {}}}, "工作表名称“bad[name]”含有不能用的字符"},
        {"a sheet name used twice", {{"dbList", {"a"}, {}}, {"DBLIST", {"a"}, {}}}, "工作表名称“DBLIST”重复"},
    };
    // Each case starts from a placeholder file. A refusal is proved by its bytes being unchanged,
    // and a success by them having changed.
    for (const auto& c : cases) {
        const std::filesystem::path file = m_folder.Write("list.xlsx", "old workbook");
        std::vector<Sheet> sheets = c.sheets;
        // The first sheet is padded to emptyRows rows, and max keeps any rows it already has.
        // kMaxSheetRows - 1 rows plus the caption row fill the limit exactly and are written.
        // kMaxSheetRows rows make one row too many, and the message quotes 1048576.
        sheets[0].rows.resize(std::max(sheets[0].rows.size(), c.emptyRows));
        ::testing::internal::CaptureStderr();
        std::string error;
        bool written = false;
        try {
            written = WriteWorkbook(file, "股票评测日志", sheets);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(Names(m_folder.Path()), std::vector<std::string>{"list.xlsx"}) << c.name;
        // An empty expected message means the sheets must be written and the old bytes replaced.
        if (*c.says == '\0') {
            EXPECT_TRUE(written) << c.name << ": " << error;
            EXPECT_NE(korvane::testing::ReadBytes(file), "old workbook") << c.name;
            continue;
        }
        // The long-text message names the second record, its caption and the 32767 limit, and the
        // sheet-name cases quote the offending name. In these cases the old file must stay as it
        // was.
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(korvane::testing::ReadBytes(file), "old workbook") << c.name;
    }
}

// Only folders whose name carries this program's prefix are candidates. A candidate is removed
// only if the folder and its entries are all at least the age old, and only if no lock file sits
// beside the workbook. Exactly seven days counts as old enough, and an hour short does not.
TEST(ExportFolders, OnlyThisProgramsFoldersUntouchedForTheAgeAndHeldByNoProgramAreRemoved) {
    using namespace std::chrono_literals;
    korvane::testing::TempFolder temp;
    // One shared now sets the times and is also passed to RemoveOldExportFolders, so the
    // exactly-seven-days case sits on the boundary.
    const auto now = std::filesystem::file_time_type::clock::now();
    const struct {
        const char* name;
        std::chrono::hours folderAge;
        std::chrono::hours workbookAge;  // the workbook in it
        bool locked;                     // a spreadsheet program's lock file beside the workbook
        bool removed;
    } cases[] = {
        {"korvane-export-old", 24h * 8, 24h * 8, false, true},
        {"korvane-export-just-old-enough", 24h * 7, 24h * 7, false, true},
        {"korvane-export-an-hour-short", 24h * 7 - 1h, 24h * 8, false, false},
        {"korvane-export-workbook-saved-again", 24h * 8, 24h * 2, false, false},
        {"korvane-export-open-in-a-program", 24h * 30, 24h * 30, true, false},
        {"korvane-export-new", 0h, 0h, false, false},
        {"other-export-old", 24h * 30, 24h * 30, false, false},
    };
    for (const auto& c : cases) {
        const std::filesystem::path folder = temp.Path() / c.name;
        std::filesystem::create_directory(folder);
        const std::filesystem::path workbook = folder / "股票预测.xlsx";
        korvane::testing::WriteBytes(workbook, "workbook");
        if (c.locked) korvane::testing::WriteBytes(folder / ".~lock.股票预测.xlsx#", "lock");
        // The lock file gets the workbook's age too, so only its presence keeps that folder.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            std::filesystem::last_write_time(entry.path(), now - c.workbookAge);
        // The folder's time is set last, because creating and touching entries updates the
        // folder's own modification time.
        std::filesystem::last_write_time(folder, now - c.folderAge);
    }
    // A plain file with the prefix and a thirty-day age must survive, because only folders are
    // removed.
    const std::filesystem::path file = temp.Write("korvane-export-a-file", "not a folder");
    std::filesystem::last_write_time(file, now - 24h * 30);

    // Only the two oldest unlocked folders of this program qualify, so the count is 2.
    EXPECT_EQ(RemoveOldExportFolders(temp.Path(), 24h * 7, now), 2u);
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::exists(temp.Path() / c.name), !c.removed) << c.name;
    EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace korvane::tasks
