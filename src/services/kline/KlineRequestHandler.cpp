/*
 * Checks the three query parameters of a K-line request and builds the XML reply from the store's
 * pre-rendered bars. Each parameter is taken through SingleValue, whose reason becomes the 400
 * body. Its form is then checked, all before the symbol reaches KlineStore::Find and so a file
 * path. A StoreError becomes a 500 carrying its message.
 */
#include "services/kline/KlineRequestHandler.h"

#include <optional>

#include "marketdata/KlineDates.h"
#include "marketdata/SecurityCode.h"

namespace korvane::services {

namespace {

constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kXmlType = "application/xml; charset=utf-8";

HttpAnswer BadRequest(std::string reason) {
    return {400, kTextType, std::move(reason) + "\n"};
}

}  // namespace

HttpAnswer AnswerKlineRequest(const KlineStore& store, const QueryParams& params) {
    std::string why;
    const auto symbol = SingleValue(params, "symbol", why);
    if (!symbol) return BadRequest(why);
    const auto endDate = SingleValue(params, "end_date", why);
    if (!endDate) return BadRequest(why);
    const auto beginDate = SingleValue(params, "begin_date", why);
    if (!beginDate) return BadRequest(why);
    // These fixed messages carry no text from the query.
    if (!marketdata::IsSecurityCode(*symbol))
        return BadRequest("参数 symbol 应为 sh 或 sz 加 6 位数字，例如 sh000001");
    if (!marketdata::IsRequestDate(*endDate)) return BadRequest("参数 end_date 应为 yyyymmdd 形式的有效日期");
    if (!marketdata::IsRequestDate(*beginDate))
        return BadRequest("参数 begin_date 应为 yyyymmdd 形式的有效日期");

    std::shared_ptr<const SecurityBars> bars;
    try {
        // Find returns null when the store has no file for the symbol; the reply is then 200 with
        // an empty root.
        bars = store.Find(*symbol);
    } catch (const StoreError& e) {
        return {500, kTextType, std::string(e.what()) + "\n"};
    }

    HttpAnswer answer{200, kXmlType, {}};
    std::string& body = answer.body;
    // Reserves about 80 bytes per stored day plus 128 for the root, whatever range was asked for.
    // For example, 250 days reserve 20128 bytes.
    body.reserve(bars ? bars->Size() * 80 + 128 : 128);
    // The symbol goes into the attribute as it is; it has already passed IsSecurityCode above.
    body.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<klines symbol=\"")
        .append(*symbol)
        .append("\">\n");
    // A begin_date after end_date also gives an empty root, since AppendDays then appends nothing.
    if (bars) bars->AppendDays(DateNumber(*beginDate), DateNumber(*endDate), body);
    body.append("</klines>\n");
    return answer;
}

}  // namespace korvane::services
