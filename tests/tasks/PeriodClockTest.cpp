// The time an evaluation has run and the estimate of the time it still needs, from its finished
// periods.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "tasks/PeriodClock.h"

namespace korvane::tasks {
namespace {

using std::chrono::seconds;
using Clock = PeriodClock::Clock;

const Clock::time_point kStart{std::chrono::hours(1)};
Clock::time_point At(int second) {
    return kStart + seconds(second);
}

struct EstimateCase {
    const char* name;
    std::vector<std::pair<std::size_t, int>> finished;  // periods ended by a second
    int now;
    std::optional<seconds> left;
};

void PrintTo(const EstimateCase& c, std::ostream* out) {
    *out << c.name;
}

class PeriodClockEstimate : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(PeriodClockEstimate, leftIsTheAverageForEachPeriodNotEndedLessThePeriodUnderWay) {
    const EstimateCase& c = GetParam();
    PeriodClock clock(kStart);
    for (const auto& [count, second] : c.finished) clock.Finished(count, At(second));
    EXPECT_EQ(clock.Left(10, At(c.now)), c.left) << c.name;
    EXPECT_EQ(clock.Elapsed(At(c.now)), seconds(c.now)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeriodClockEstimate,
    ::testing::Values(
        EstimateCase{"nothing before the first period ends", {}, 500, std::nullopt},
        // 60 s a period: 30 s more for the third, 60 s for each of the seven after it.
        EstimateCase{"two ended, the third half way", {{1, 50}, {2, 120}}, 150, seconds(7 * 60 + 30)},
        EstimateCase{"the third past its average counts as about to end", {{2, 120}}, 200, seconds(7 * 60)},
        EstimateCase{"a smaller count is no new end", {{2, 120}, {1, 140}}, 120, seconds(8 * 60)},
        EstimateCase{"three ended by one view: 30 s each", {{3, 90}}, 90, seconds(7 * 30)},
        EstimateCase{"nothing once all have ended", {{10, 600}}, 600, std::nullopt}));

TEST(PeriodClockTest, aStopHoldsTheTimeAndDropsTheEstimate) {
    PeriodClock clock(kStart);
    clock.Finished(4, At(200));
    clock.Stop(At(230));
    clock.Finished(5, At(260));  // a view that was under way when the run stopped
    EXPECT_EQ(clock.Elapsed(At(900)), seconds(230));
    EXPECT_EQ(clock.Left(10, At(900)), std::nullopt);
    // A clock read before its start says that nothing went by.
    EXPECT_EQ(PeriodClock(kStart).Elapsed(kStart - seconds(5)), seconds(0));
}

TEST(PeriodClockTest, theTextNamesThePeriodTheTimeAndTheEstimateWhenThereIsOne) {
    EXPECT_EQ(PeriodClockText(3, 10, seconds(250), seconds(3725)),
              "期间 3 / 10，已用时 00:04:10，预计剩余 01:02:05");
    EXPECT_EQ(PeriodClockText(1, 10, seconds(59), std::nullopt), "期间 1 / 10，已用时 00:00:59");
}

}  // namespace
}  // namespace korvane::tasks
