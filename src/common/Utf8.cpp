/*
 * Validates, counts and quotes UTF-8 by stepping through the text one sequence at a time with
 * SequenceLength. SequenceLength decodes a lead byte with its continuation bytes and returns 0 for
 * anything malformed. Utf8Length does no such check and only counts bytes that do not continue a
 * sequence.
 */
#include "common/Utf8.h"

#include <cstdint>

namespace korvane {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t SequenceLength(std::string_view text) noexcept {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) return 1;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 would
    // exceed U+10FFFF, so neither range is accepted.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed.
    if (extra >= text.size()) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3Fu);
    }
    // Three bytes that decode below U+0800 are overlong (E0 80 80 decodes to 0). Surrogates, and
    // four-byte values outside U+10000 .. U+10FFFF, are rejected too.
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
        return 0;
    return extra + 1;
}

}  // namespace

bool IsValidUtf8(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = SequenceLength(text.substr(i));
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::size_t Utf8Length(std::string_view text) noexcept {
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

std::string QuoteForMessage(std::string_view text, std::size_t maxChars) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t chars = 0;
    std::size_t i = 0;
    for (; i < text.size() && chars < maxChars; ++chars) {
        const std::size_t length = SequenceLength(text.substr(i));
        const auto byte = static_cast<unsigned char>(text[i]);
        // An escaped byte counts as one character toward maxChars, and decoding resumes at the
        // very next byte.
        if (length == 0 || byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    // The ellipsis is added only when bytes remain unread after maxChars characters.
    if (i < text.size()) out += "…";
    return out;
}

}  // namespace korvane
