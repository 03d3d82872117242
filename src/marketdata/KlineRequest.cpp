/*
 * Builds the K-line request address from three parts: the base without one trailing slash, the
 * fixed path, and three query values, each percent-encoded byte by byte.
 */
#include "marketdata/KlineRequest.h"

namespace korvane::marketdata {

std::string PercentEncode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // Writes the high nibble, then the low nibble, in upper case: a space (0x20) becomes
            // "%20" and "&" (0x26) becomes "%26". Each byte of a UTF-8 character is encoded on its
            // own.
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string BuildKlineUrl(std::string_view base, std::string_view code, std::string_view endDate,
                          std::string_view beginDate) {
    if (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string url(base);
    url.append(kKlinePath);
    url.append("?symbol=").append(PercentEncode(code));
    url.append("&end_date=").append(PercentEncode(endDate));
    url.append("&begin_date=").append(PercentEncode(beginDate));
    return url;
}

}  // namespace korvane::marketdata
