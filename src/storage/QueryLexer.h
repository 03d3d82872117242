#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::storage {

struct Token {
    enum class Kind { Identifier, String, Number, Symbol, End };
    Kind kind = Kind::End;
    std::string text;  // a string's value with '' turned back into ', else the text as written
    std::size_t offset = 0;

    // An identifier spelled like `word`, ASCII case ignored (keywords: and, like, asc, ...).
    bool IsWord(std::string_view word) const noexcept;
    bool IsSymbol(std::string_view symbol) const noexcept { return kind == Kind::Symbol && text == symbol; }
};

// Splits filter, sort and select texts into tokens: identifiers, quoted
// strings ('' stands for one quote inside), numbers and the symbols = <> , *.
// Quoted text is taken whole, so nothing inside quotes can act as a keyword.
class QueryLexer {
public:
    // Throws std::invalid_argument with a Chinese description for an
    // unterminated string or a character that belongs to no token.
    static std::vector<Token> Tokenize(std::string_view text);

    // A short quotation of the text at `offset` for error messages.
    static std::string Near(std::string_view text, std::size_t offset);
};

}  // namespace korvane::storage
