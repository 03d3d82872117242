#include <gtest/gtest.h>

#include <sstream>

#include "marketdata/DailySeries.h"

namespace korvane::marketdata {
namespace {

// The strict reader (models are trained on what it reads) stops at the first line that is out of order or
// of bad form, naming file and line; the import reader takes every line of good form, in any order.
TEST(DailyCsv, StrictReaderStopsAtTheFirstFaultImportReaderGoesOn) {
    struct Case {
        const char* why;
        const char* third;               // the third line, after the header and 2024-01-03
        const char* reason;              // what the strict reader says about it
        std::vector<std::size_t> lines;  // the lines the import reader takes
    };
    const Case cases[] = {
        {"earlier date", "2024-01-02,1,1,1,1,1", "日期 2024-01-02 不晚于上一行的 2024-01-03", {2, 3, 4}},
        {"same date", "2024-01-03,1,1,1,1,1", "日期 2024-01-03 不晚于上一行的 2024-01-03", {2, 3, 4}},
        {"not a number", "2024-01-04,1,1,\x01x,1,1", "“\\x01x”不是数字", {2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string text = std::string("date,open,high,low,close,volume\n2024-01-03,1,1,1,1,1\n") +
                                 c.third + "\n2024-01-05,1,1,1,1,1\n";
        std::istringstream strict(text);
        try {
            (void)ReadDailyCsv(strict, "a.csv");
            ADD_FAILURE() << "no error";
        } catch (const CsvError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("a.csv 第 3 行：") + c.reason);
        }

        std::istringstream lenient(text);
        const DailyCsvRecords read = ReadDailyCsvRecords(lenient, "a.csv");
        std::vector<std::size_t> lines;
        for (const DailyCsvRecord& r : read.records) lines.push_back(r.line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(read.problems.size(), 3 - c.lines.size());  // three lines after the header
    }
}

// A day that traded at one price only (high equal to low, a limit-locked day or a suspension) is a real
// day for both readers.
TEST(DailyCsv, ADayWhoseHighEqualsItsLowIsRead) {
    const std::string text =
        "date,open,high,low,close,volume\n2024-01-03,5,6,4,5,10\n2024-01-04,5.5,5.5,5.5,5.5,0\n";
    std::istringstream strict(text);
    const DailySeries series = ReadDailyCsv(strict, "a.csv");
    ASSERT_EQ(series.Size(), 2u);
    EXPECT_EQ(series.highs[1], "5.5");
    EXPECT_EQ(series.lows[1], "5.5");
    std::istringstream lenient(text);
    const DailyCsvRecords read = ReadDailyCsvRecords(lenient, "a.csv");
    EXPECT_EQ(read.records.size(), 2u);
    EXPECT_TRUE(read.problems.empty());
}

}  // namespace
}  // namespace korvane::marketdata
