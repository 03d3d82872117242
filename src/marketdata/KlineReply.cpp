#include "marketdata/KlineReply.h"

#include <cstring>
#include <pugixml.hpp>
#include <string>

namespace korvane::marketdata {

namespace {

constexpr const char* kAttributes[] = {"d", "o", "c", "h", "l", "v"};

// Whether the element whose start tag begins at `start` (the parser reports the name's position) was
// closed before the parser gave up: its start tag ends in "/>", or a matching end tag follows. Used only
// for the last day of a broken reply, which the parser keeps even when the reply ended inside its tag.
bool ElementComplete(std::string_view body, std::size_t start, std::string_view name) {
    char quote = 0;
    for (std::size_t i = start + 1; i < body.size(); ++i) {
        const char c = body[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            if (body[i - 1] == '/') return true;
            const std::string endTag = "</" + std::string(name);
            for (std::size_t at = body.find(endTag, i); at != std::string_view::npos;
                 at = body.find(endTag, at + 1)) {
                std::size_t j = at + endTag.size();
                while (j < body.size() &&
                       (body[j] == ' ' || body[j] == '\t' || body[j] == '\r' || body[j] == '\n'))
                    ++j;
                if (j < body.size() && body[j] == '>') return true;
            }
            return false;
        }
    }
    return false;
}

const char* DescribeXmlStatus(pugi::xml_parse_status status) {
    switch (status) {
        case pugi::status_no_document_element:
            return "没有文档元素";
        case pugi::status_end_element_mismatch:
            return "标签没有闭合，应答可能中途截断";
        case pugi::status_bad_attribute:
            return "属性写法有误，应答可能中途截断";
        case pugi::status_bad_start_element:
            return "开始标签写法有误，应答可能中途截断";
        case pugi::status_bad_end_element:
            return "结束标签写法有误，应答可能中途截断";
        case pugi::status_unrecognized_tag:
            return "无法识别的标签";
        case pugi::status_bad_pi:
        case pugi::status_bad_comment:
        case pugi::status_bad_cdata:
        case pugi::status_bad_doctype:
        case pugi::status_bad_pcdata:
            return "内容写法有误";
        case pugi::status_out_of_memory:
            return "内存不足";
        default:
            return "无法解析";
    }
}

std::string FirstLine(std::string_view text) {
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    constexpr std::size_t kMax = 200;
    if (line.size() > kMax) {
        std::size_t cut = kMax;
        // Do not split a UTF-8 sequence: back up over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        return std::string(line.substr(0, cut)) + "…";
    }
    return std::string(line);
}

}  // namespace

LoadResult AppendKlineDays(std::string_view body, DailySeries& series) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size());
    const pugi::xml_node root = doc.document_element();
    if (!root) {
        return LoadResult::Failure(
            LoadStatus::MalformedXml,
            body.empty() ? "K 线服务的应答是空的，没有 XML 文档"
                         : std::string("K 线服务的应答不是 XML 文档：") + DescribeXmlStatus(parsed.status));
    }

    std::size_t dayNo = 0;
    for (pugi::xml_node day = root.first_child(); day; day = day.next_sibling()) {
        if (day.type() != pugi::node_element) continue;
        ++dayNo;
        // A day followed by any other node was closed; only the last one can be cut off.
        if (!parsed && !day.next_sibling()) {
            // Offsets into the parser's buffer match the reply's bytes only when no conversion happened;
            // otherwise the last day cannot be shown to be complete and is left out.
            const std::ptrdiff_t at = day.offset_debug();
            const bool complete = parsed.encoding == pugi::encoding_utf8 && at >= 0 &&
                                  ElementComplete(body, static_cast<std::size_t>(at), day.name());
            if (!complete) break;
        }
        for (const char* name : kAttributes) {
            if (!day.attribute(name)) {
                return LoadResult::Failure(LoadStatus::MissingAttribute,
                                           "K 线服务的应答中第 " + std::to_string(dayNo) + " 个交易日（" +
                                               std::string(day.attribute("d").value()) + "）缺少属性“" +
                                               name + "”，已读入前 " + std::to_string(dayNo - 1) + " 天");
            }
        }
        series.Append(day.attribute("d").value(), day.attribute("o").value(), day.attribute("c").value(),
                      day.attribute("h").value(), day.attribute("l").value(), day.attribute("v").value());
    }
    if (!parsed) {
        return LoadResult::Failure(LoadStatus::MalformedXml,
                                   "K 线服务的应答不是完整的 XML（第 " + std::to_string(parsed.offset) +
                                       " 字节处：" + DescribeXmlStatus(parsed.status) + "），已读入前 " +
                                       std::to_string(series.Size()) + " 天");
    }
    return LoadResult::Success();
}

LoadResult CheckHttpStatus(long status, std::string_view body) {
    if (status >= 200 && status < 300) return LoadResult::Success();
    // The status code is the protocol's word; the message says in ours what kind of answer it is.
    const std::string code = "（HTTP " + std::to_string(status) + "）";
    std::string message = status >= 400 && status < 500   ? "K 线服务拒绝了请求" + code
                          : status >= 500 && status < 600 ? "K 线服务出错，没有给出数据" + code
                                                          : "K 线服务的应答不是数据" + code;
    if (const std::string reason = FirstLine(body); !reason.empty()) message += "：" + reason;
    return LoadResult::Failure(LoadStatus::HttpError, std::move(message));
}

}  // namespace korvane::marketdata
