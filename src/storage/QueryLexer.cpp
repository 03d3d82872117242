/*
 * Splits filter and select texts into tokens: quoted strings, identifiers, numbers, the symbols
 * <>, =, comma and *, and a final End token whose offset is the text's length. Each token keeps
 * its byte offset so parsers can point at a failing place through Near. The lexer's own errors, an
 * unclosed quote or an unknown character, are thrown as std::invalid_argument with a Near prefix.
 */
#include "storage/QueryLexer.h"

#include <stdexcept>

#include "storage/Schema.h"

namespace korvane::storage {

namespace {

bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}
bool IsIdentifierStart(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentifierPart(char c) noexcept {
    return IsIdentifierStart(c) || IsDigit(c);
}
bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Length of the number that starts at `text[i]`, or 0.
std::size_t NumberLength(std::string_view text, std::size_t i) {
    std::size_t j = i;
    // A sign or point alone is no number: "-", "." and "+." give 0, because at least one digit is
    // needed. An exponent is taken only when digits follow, so in "1e" the 'e' is left and the
    // identifier check below rejects the whole.
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t digits = 0;
    while (j < text.size() && IsDigit(text[j])) ++j, ++digits;
    if (j < text.size() && text[j] == '.') {
        ++j;
        while (j < text.size() && IsDigit(text[j])) ++j, ++digits;
    }
    if (digits == 0) return 0;
    if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
        if (k < text.size() && IsDigit(text[k])) {
            while (k < text.size() && IsDigit(text[k])) ++k;
            j = k;
        }
    }
    // "12abc" is no number followed by a word; let the caller report it.
    if (j < text.size() && IsIdentifierPart(text[j])) return 0;
    return j - i;
}

}  // namespace

bool Token::IsWord(std::string_view word) const noexcept {
    // Matches identifiers only, ignoring ASCII case, so a quoted 'and' is never taken as the
    // keyword.
    return kind == Kind::Identifier && EqualsIgnoringAsciiCase(text, word);
}

std::string QueryLexer::Near(std::string_view text, std::size_t offset) {
    // An error at the End token is reported as at the end of the text.
    if (offset >= text.size()) return "末尾";
    std::string_view rest = text.substr(offset);
    // Cut at a character boundary after about 20 bytes.
    std::size_t cut = rest.size() <= 24 ? rest.size() : 20;
    while (cut < rest.size() && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) ++cut;
    std::string quoted = "“" + std::string(rest.substr(0, cut));
    if (cut < rest.size()) quoted += "…";
    return quoted + "”处";
}

std::vector<Token> QueryLexer::Tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (IsBlank(c)) {
            ++i;
            continue;
        }
        Token token;
        token.offset = i;
        if (c == '\'') {
            token.kind = Token::Kind::String;
            std::size_t j = i + 1;
            bool closed = false;
            while (j < text.size()) {
                if (text[j] == '\'') {
                    // Two quotes in a row stand for one quote inside the string: 'it''s' gives
                    // it's.
                    if (j + 1 < text.size() && text[j + 1] == '\'') {
                        token.text += '\'';
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                token.text += text[j++];
            }
            if (!closed) throw std::invalid_argument(Near(text, i) + "的引号没有结束");
            i = j;
        } else if (IsIdentifierStart(c)) {
            std::size_t j = i;
            while (j < text.size() && IsIdentifierPart(text[j])) ++j;
            token.kind = Token::Kind::Identifier;
            token.text = std::string(text.substr(i, j - i));
            i = j;
        } else if (const std::size_t n = NumberLength(text, i); n > 0) {
            token.kind = Token::Kind::Number;
            token.text = std::string(text.substr(i, n));
            i += n;
        } else if (c == '<' && i + 1 < text.size() && text[i + 1] == '>') {
            token.kind = Token::Kind::Symbol;
            token.text = "<>";
            i += 2;
        } else if (c == '=' || c == ',' || c == '*') {
            token.kind = Token::Kind::Symbol;
            token.text = std::string(1, c);
            ++i;
        } else {
            throw std::invalid_argument(Near(text, i) + "有无法识别的字符");
        }
        tokens.push_back(std::move(token));
    }
    // The End token lets parsers read tokens[pos] and the token after it without checking the
    // size.
    tokens.push_back(Token{Token::Kind::End, {}, text.size()});
    return tokens;
}

}  // namespace korvane::storage
