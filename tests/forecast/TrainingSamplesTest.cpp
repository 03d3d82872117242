// Training samples against bars read by hand from the bundled file, and the 110-day boundary.
#include <gtest/gtest.h>

#include <cstdio>

#include "forecast/TrainingSamples.h"

namespace korvane::forecast {
namespace {

marketdata::DailySeries Bundled() {
    static const marketdata::DailySeries series = [] {
        return SliceByDate(marketdata::ReadDailyCsvFile(KORVANE_DATA_DIR "/kline/sh000001.csv"),
                           kHistoryBegin, "2024-09-19");
    }();
    return series;
}

// `days` trading days with distinct, recognisable values: day i closes at 1000 + i, its high is
// 2000 + i, its low 500 + i and its volume 7000 + i.
marketdata::DailySeries Synthetic(int days) {
    marketdata::DailySeries s;
    for (int i = 0; i < days; ++i) {
        char date[16];
        std::snprintf(date, sizeof date, "2015-%02d-%02d", 1 + i / 28, 1 + i % 28);
        s.Append(date, "1", std::to_string(1000 + i), std::to_string(2000 + i), std::to_string(500 + i),
                 std::to_string(7000 + i));
    }
    return s;
}

TEST(TrainingSamples, TheLastSampleTakesItsInputsFromTheFourDaysBefore) {
    // The tail of the file, read by hand (date,open,high,low,close,volume):
    //   2024-09-11,2732.73,2732.73,2710.62,2721.8,242264900
    //   2024-09-12,2722.14,2734.68,2716.56,2717.12,240084315
    //   2024-09-13,2718.99,2728.78,2703.37,2704.09,251270038
    //   2024-09-18,2705.35,2724.11,2689.7,2717.28,247817132
    //   2024-09-19,2723.21,2747.74,2697.78,2736.02,315208389
    struct Case {
        PriceType type;
        double target;
    };
    for (const Case c : {Case{PriceType::High, 2747.74}, Case{PriceType::Low, 2697.78}}) {
        const auto set = BuildTrainingSamples(Bundled(), c.type);
        ASSERT_TRUE(set);
        ASSERT_EQ(set->samples.size(), 100u);
        EXPECT_EQ(set->dates.back(), "2024-09-19");
        const gp::Sample& last = set->samples.back();
        const std::array<double, 9> expected = {2717.28, 2704.09, 2717.12, 2721.8,   2724.11,
                                                2728.78, 2689.7,  2703.37, 247817132};
        for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(last.x[k], expected[k]) << "x" << k + 1;
        EXPECT_EQ(last.y, c.target);
    }
}

TEST(TrainingSamples, NeedAHundredAndTenDaysAndUseTheLastHundred) {
    EXPECT_FALSE(BuildTrainingSamples(Synthetic(109), PriceType::High)) << "109 days build nothing";

    const auto set = BuildTrainingSamples(Synthetic(110), PriceType::High);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->samples.size(), 100u);
    // The first sample predicts day 10 (the 100th-last) and reaches back to day 6, the 104th-last.
    const gp::Sample& first = set->samples.front();
    EXPECT_EQ(set->dates.front(), Synthetic(110).dates[10]);
    EXPECT_EQ(first.y, 2010);
    EXPECT_EQ(first.x[0], 1009);  // close of day 9
    EXPECT_EQ(first.x[3], 1006);  // close of day 6
    EXPECT_EQ(first.x[5], 2008);  // high of day 8
    EXPECT_EQ(first.x[7], 508);   // low of day 8
    EXPECT_EQ(first.x[8], 7009);  // volume of day 9
    EXPECT_EQ(set->samples.back().y, 2109);
}

TEST(TrainingSamples, AValueThatIsNoNumberNamesItsDay) {
    marketdata::DailySeries s = Synthetic(110);
    s.lows[107] = "1.2.3";
    try {
        (void)BuildTrainingSamples(s, PriceType::Low);
        ADD_FAILURE() << "built";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(s.dates[107]), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace korvane::forecast
