/*
 * Tests the K-line reply reader and the HTTP status check. A table of reply bodies is run through
 * AppendKlineDays into a fresh DailySeries. Each case pins the LoadStatus and the dates that
 * survive: every complete day element before a fault is kept, and all six per-field lists stay the
 * same length. Other tests check that values are stored as their attribute text and that a
 * declared UTF-16 encoding is read. They also check that CheckHttpStatus passes 200 and turns
 * other statuses into an HttpError message that carries the status and the first line of the body.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "marketdata/KlineReply.h"

namespace korvane::marketdata {
namespace {

// Declaration and opening root tag with no closing tag. Cases append days and, only when the reply
// is meant to be whole, "</klines>", so leaving it off models a reply that broke off.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<klines>\n";
// The volume 123456789 is checked verbatim again in the UTF-16 test.
const std::string kDay1 = "<k d=\"2024-01-02\" o=\"1\" c=\"2\" h=\"3\" l=\"0.5\" v=\"123456789\"/>\n";
// Every field differs from the others, so the verbatim test can tell which list each value landed
// in.
const std::string kDay2 = "<k d=\"2024-01-03\" o=\"2\" c=\"3\" h=\"10.5\" l=\"1\" v=\"7\"/>\n";

// One row of the table; `why` is both the failure label and, made alphanumeric, the test's name.
struct ReplyCase {
    const char* why;
    std::string body;
    LoadStatus status;
    std::vector<std::string> dates;  // the days left in the series
};

// gtest finds this overload and prints only the case's reason in failure output instead of dumping
// the struct's bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.why;
}

class KlineReplyCases : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(KlineReplyCases, KeepsExactlyTheCompleteDaysBeforeAFault) {
    const ReplyCase& c = GetParam();
    DailySeries series;
    const LoadResult result = AppendKlineDays(c.body, series);
    EXPECT_EQ(result.status, c.status) << result.message;
    // A success carries no message and a failure always carries one.
    EXPECT_EQ(result.ok(), result.message.empty());
    EXPECT_EQ(series.dates, c.dates);
    // The six lists stay parallel whatever happened.
    for (const auto* list : {&series.opens, &series.closes, &series.highs, &series.lows, &series.volumes})
        EXPECT_EQ(list->size(), series.dates.size());
}

const std::vector<std::string> kBoth = {"2024-01-02", "2024-01-03"};
const std::vector<std::string> kFirst = {"2024-01-02"};

// Some rows need care. "cut after a whole day" has both days complete but no closing root, so it
// is MalformedXml yet keeps both days. In "second day lacks h", a complete day follows the faulty
// one, yet only day 1 is kept because reading stops at the fault.
INSTANTIATE_TEST_SUITE_P(
    Replies, KlineReplyCases,
    ::testing::Values(
        ReplyCase{"complete", kHead + kDay1 + kDay2 + "</klines>\n", LoadStatus::Ok, kBoth},
        ReplyCase{"no children counts as loaded", kHead + "</klines>", LoadStatus::Ok, {}},
        // A day that traded at one price only (a limit-locked day, or a suspension) is a real day.
        ReplyCase{"high equal to low",
                  kHead + kDay1 + "<k d=\"2024-01-03\" o=\"5.5\" c=\"5.5\" h=\"5.5\" l=\"5.5\" v=\"0\"/>" +
                      "</klines>",
                  LoadStatus::Ok, kBoth},
        ReplyCase{"element names are not examined",
                  "<r><a d=\"2024-01-02\" o=\"1\" c=\"1\" h=\"1\" l=\"1\" v=\"1\"/><!-- x -->"
                  "<b d=\"2024-01-03\" o=\"1\" c=\"1\" h=\"1\" l=\"1\" v=\"1\"></b></r>",
                  LoadStatus::Ok, kBoth},
        ReplyCase{"cut inside the last value", kHead + kDay1 + kDay2.substr(0, kDay2.find("v=\"") + 3),
                  LoadStatus::MalformedXml, kFirst},
        ReplyCase{"cut inside a date", kHead + kDay1 + kDay2.substr(0, 12), LoadStatus::MalformedXml, kFirst},
        ReplyCase{"cut after a whole day", kHead + kDay1 + kDay2, LoadStatus::MalformedXml, kBoth},
        ReplyCase{"open day element never closed",
                  kHead + kDay1 +
                      "<k d=\"2024-01-03\" o=\"2\" c=\"3\" "
                      "h=\"10.5\" l=\"1\" v=\"7\">",
                  LoadStatus::MalformedXml, kFirst},
        ReplyCase{
            "second day lacks h",
            kHead + kDay1 + "<k d=\"2024-01-03\" o=\"2\" c=\"3\" l=\"1\" v=\"7\"/>" + kDay1 + "</klines>",
            LoadStatus::MissingAttribute, kFirst},
        ReplyCase{"not XML at all", "<html><body>502 Bad Gateway", LoadStatus::MalformedXml, {}},
        ReplyCase{"empty reply", "", LoadStatus::MalformedXml, {}}),
    [](const ::testing::TestParamInfo<ReplyCase>& param) {
        // gtest accepts only letters, digits and underscores in parameter names, so every other
        // character becomes '_'; "high equal to low" becomes "high_equal_to_low".
        std::string name = param.param.why;
        // The cast to unsigned char keeps bytes above 0x7F, such as UTF-8 text, from reaching
        // isalnum as negative values.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Values are kept as their text: "10.5" stays "10.5" and nothing is parsed or normalised.
TEST(KlineReply, ValuesAreKeptVerbatimInTheirLists) {
    DailySeries series;
    // LoadResult converts to bool, which is true for a successful load.
    ASSERT_TRUE(AppendKlineDays(kHead + kDay2 + "</klines>", series));
    EXPECT_EQ(series.dates, std::vector<std::string>{"2024-01-03"});
    EXPECT_EQ(series.opens, std::vector<std::string>{"2"});
    EXPECT_EQ(series.closes, std::vector<std::string>{"3"});
    EXPECT_EQ(series.highs, std::vector<std::string>{"10.5"});
    EXPECT_EQ(series.lows, std::vector<std::string>{"1"});
    EXPECT_EQ(series.volumes, std::vector<std::string>{"7"});
}

// The declaration decides the encoding; a UTF-16 reply reads like its UTF-8 twin, and when it breaks off,
// its last day (whose completeness cannot be checked byte by byte) is not trusted.
TEST(KlineReply, ReadsTheEncodingTheReplyDeclares) {
    // Prefixes a byte-order mark and widens each ASCII byte to two bytes, the character first and
    // then a zero byte.
    auto utf16 = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char ch : ascii) out.append({ch, '\0'});
        return out;
    };
    // No newline follows the declaration here, unlike kHead.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><klines>";
    DailySeries whole;
    EXPECT_TRUE(AppendKlineDays(utf16(head + kDay1 + kDay2 + "</klines>"), whole));
    EXPECT_EQ(whole.dates, kBoth);
    EXPECT_EQ(whole.volumes.front(), "123456789");

    DailySeries cut;
    // The first 30 characters of kDay2 end just after c="3" and a space, before h, so day 2 is
    // incomplete and only day 1 may remain.
    EXPECT_EQ(AppendKlineDays(utf16(head + kDay1 + kDay2.substr(0, 30)), cut).status,
              LoadStatus::MalformedXml);
    EXPECT_EQ(cut.dates, kFirst);
}

TEST(KlineReply, HttpErrorCarriesStatusAndFirstLineOfReason) {
    EXPECT_TRUE(CheckHttpStatus(200, "anything"));
    // The reason has two lines; only the text before the newline may appear in the message.
    const LoadResult r = CheckHttpStatus(400, "参数 symbol 无效\nsecond line");
    EXPECT_EQ(r.status, LoadStatus::HttpError);
    EXPECT_NE(r.message.find("400"), std::string::npos);
    EXPECT_NE(r.message.find("参数 symbol 无效"), std::string::npos);
    EXPECT_EQ(r.message.find("second line"), std::string::npos);
}

// The wording depends on the status range: 400, 404 and 499 share one text, 500 and 503 another,
// and 302 and 600 a third. An empty body leaves off the colon and the reason.
TEST(KlineReply, AnHttpErrorSaysWhatKindOfAnswerItIsBeforeItsStatus) {
    const struct {
        long status;
        const char* body;
        const char* message;
    } cases[] = {
        {400, "参数 symbol 无效", "K 线服务拒绝了请求（HTTP 400）：参数 symbol 无效"},
        {404, "", "K 线服务拒绝了请求（HTTP 404）"},
        {499, "", "K 线服务拒绝了请求（HTTP 499）"},
        {500, "internal trouble", "K 线服务出错，没有给出数据（HTTP 500）：internal trouble"},
        {503, "", "K 线服务出错，没有给出数据（HTTP 503）"},
        {302, "", "K 线服务的应答不是数据（HTTP 302）"},
        {600, "", "K 线服务的应答不是数据（HTTP 600）"},
    };
    for (const auto& c : cases) {
        const LoadResult r = CheckHttpStatus(c.status, c.body);
        EXPECT_EQ(r.status, LoadStatus::HttpError) << c.status;
        EXPECT_EQ(r.message, c.message);
    }
}

}  // namespace
}  // namespace korvane::marketdata
