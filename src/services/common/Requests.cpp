/*
 * Two small checks for services: SingleValue returns the one value of a query field, or nothing
 * with the reason in `why`. ParsePort turns a command-line port into an int, or throws UsageError
 * naming the valid range.
 */
#include "services/common/Requests.h"

#include "common/Number.h"
#include "common/Utf8.h"

namespace korvane::services {

std::optional<std::string> SingleValue(const QueryParams& params, const std::string& name, std::string& why) {
    const auto [first, last] = params.equal_range(name);
    if (first == last) {
        why = "缺少参数 " + name;
        return std::nullopt;
    }
    if (std::next(first) != last) {
        why = "参数 " + name + " 出现了不止一次";
        return std::nullopt;
    }
    return first->second;
}

int ParsePort(const std::string& text) {
    const std::optional<int> port = ParseInteger<int>(text);
    if (!port || *port < 0 || *port > 65535)
        throw UsageError("端口“" + QuoteForMessage(text) +
                         "”无效，应为 0 到 65535 之间的整数（0 表示任选空闲端口）");
    return *port;
}

}  // namespace korvane::services
