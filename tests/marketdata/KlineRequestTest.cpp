/*
 * Checks the two helpers that build the K-line request. PercentEncode leaves only unreserved bytes
 * as they are, so a symbol can neither add a query parameter nor change the path. BuildKlineUrl
 * joins the base and the fixed path with exactly one slash.
 */
#include <gtest/gtest.h>

#include "marketdata/KlineRequest.h"

namespace korvane::marketdata {
namespace {

TEST(KlineRequest, PercentEncodesEverythingButUnreservedBytes) {
    struct Case {
        const char* value;
        const char* encoded;
    };
    const Case cases[] = {
        {"sh000001", "sh000001"},
        {"a b&c=d", "a%20b%26c%3Dd"},            // cannot add a parameter
        {"../etc/passwd", "..%2Fetc%2Fpasswd"},  // cannot change the path
        {"100%", "100%25"},
        {"上证", "%E4%B8%8A%E8%AF%81"},  // UTF-8 bytes
        {"-._~", "-._~"},
    };
    for (const Case& c : cases) EXPECT_EQ(PercentEncode(c.value), c.encoded) << c.value;
}

TEST(KlineRequest, UrlJoinsBaseAndPathWithOneSlash) {
    const std::string expected =
        "http://127.0.0.1:9/stock/flash_hq/"
        "kline_data.php?symbol=sh000001&end_date=20240919&begin_date=20100101";
    EXPECT_EQ(BuildKlineUrl("http://127.0.0.1:9", "sh000001", "20240919", "20100101"), expected);
    // A base that already ends in a slash must give the same URL, without a doubled slash.
    EXPECT_EQ(BuildKlineUrl("http://127.0.0.1:9/", "sh000001", "20240919", "20100101"), expected);
}

}  // namespace
}  // namespace korvane::marketdata
