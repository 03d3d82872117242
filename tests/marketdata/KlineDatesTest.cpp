/*
 * Checks the date helpers: conversion between dashed ISO dates and eight-digit request dates in
 * both directions, and rejection of impossible or badly shaped dates. It also checks chart labels
 * that drop the century, and today's request date taken from an injected clock in the local time
 * zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "marketdata/KlineDates.h"

namespace korvane::marketdata {
namespace {

TEST(KlineDates, StoredDateToRequestDateAndBack) {
    struct Case {
        const char* iso;
        std::optional<std::string> request;
    };
    // An impossible day (2023-02-29), an unpadded month, an already compact date and the empty
    // string all yield no request date.
    const Case cases[] = {
        {"2013-01-05", "20130105"},   {"2024-02-29", "20240229"},  // leap day
        {"2023-02-29", std::nullopt}, {"2013-1-05", std::nullopt},
        {"20130105", std::nullopt},   {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iso);
        EXPECT_EQ(RequestDateFromIso(c.iso), c.request);
        if (c.request) {
            // Each valid conversion must round-trip back to the same ISO text.
            EXPECT_EQ(IsoFromRequestDate(*c.request), std::string(c.iso));
        }
    }
    EXPECT_EQ(IsoFromRequestDate("20130230"), std::nullopt);
    EXPECT_EQ(IsoFromRequestDate("2013010"), std::nullopt);
    EXPECT_FALSE(IsRequestDate("2013-01-"));
}

TEST(KlineDates, ChartLabelDropsTheCentury) {
    EXPECT_EQ(ChartLabel("2013-01-05"), "13-01-05");
    EXPECT_EQ(ChartLabel("short"), "short");
}

// Today is the user's local date: just after 00:00 in Beijing it is already tomorrow there, though not in
// UTC. A fixed clock makes the instant repeatable.
TEST(KlineDates, TodayIsTheLocalDate) {
    const char* saved = std::getenv("TZ");
    const std::string savedTz = saved ? saved : "";
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    using namespace std::chrono;
    // 16:30 UTC on 29 February is 00:30 on 1 March at UTC+8, the offset that the POSIX zone string
    // "CST-8" sets, since its sign runs the other way.
    const auto instant = sys_days{2024y / February / 29} + hours(16) + minutes(30);  // 00:30 on 1 March
    const std::string today = TodayRequestDate([&] { return system_clock::time_point(instant); });
    // TZ is put back before any check, so no outcome of this test leaves the zone changed for
    // later tests.
    if (saved) {
        ::setenv("TZ", savedTz.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    EXPECT_EQ(today, "20240301");
    EXPECT_EQ(RequestDate(2013y / January / 5), "20130105");
}

}  // namespace
}  // namespace korvane::marketdata
