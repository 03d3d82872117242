/*
 * Reads, edits and writes INI settings files while keeping every line of the file as text. Parse
 * splits the text into m_lines. Find walks those lines, tracking the current section, to locate a
 * key and decode its value with DecodeValue. Set rewrites or inserts one line built with
 * EncodeValue, and Text and Save join the lines back. Only whole lines are stored, so comments,
 * blank lines and other keys come back out unchanged. DecodeValue reads back the forms EncodeValue
 * writes.
 */
#include "storage/IniFile.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/AtomicFile.h"
#include "common/Text.h"
#include "storage/StorageError.h"

namespace korvane::storage {

namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::uint32_t HexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
    return static_cast<std::uint32_t>(c - 'A' + 10);
}

// Encodes a code point below 0x10000 (at most four hex digits reach here) as one to three UTF-8
// bytes. For example, \x00e9 gives 0xC3 0xA9.
void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The section a header line names, or nothing when the line is no header.
std::optional<std::string> SectionOf(std::string_view line) {
    // "[ Data ]" names the section "Data", and both the line and the name inside the brackets are
    // trimmed.
    const std::string_view t = TrimBlanks(line);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']')
        return std::string(TrimBlanks(t.substr(1, t.size() - 2)));
    return std::nullopt;
}

}  // namespace

// Lines split on '\n' with a trailing '\r' removed. A final newline adds no empty line: "a\n"
// gives the single line "a". Text() writes every line back with its own '\n'.
IniFile IniFile::Parse(std::string_view text) {
    IniFile ini;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ini.m_lines.emplace_back(line);
        start = end + 1;
    }
    return ini;
}

IniFile IniFile::Load(const std::filesystem::path& file) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // If the status cannot be read, it has no type and exists() is false, so that case is read as
    // a missing file too.
    if (!std::filesystem::exists(status)) return IniFile();
    if (std::filesystem::is_directory(status))
        throw StorageError(ErrorKind::Settings, "无法读取设置文件“" + file.string() + "”：这是一个文件夹");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw StorageError(ErrorKind::Settings, "无法读取设置文件“" + file.string() + "”");
    // Read in binary so the '\r' of CRLF lines survives to Parse, which strips it.
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw StorageError(ErrorKind::Settings, "无法读取设置文件“" + file.string() + "”");
    return Parse(content);
}

// The value after '=' is read like this: `  "a b " ; c` trims to `"a b " ; c`. Inside the quotes
// both blanks count. The closing quote marks length 4, the blank after it does not, and the
// unquoted ';' stops reading, giving "a b ".
std::string IniFile::DecodeValue(std::string_view raw) {
    raw = TrimBlanks(raw);
    std::string out;
    std::size_t significant = 0;  // blanks after this (outside quotes) are dropped
    bool quoted = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"') {
            quoted = !quoted;
            significant = out.size();
            continue;
        }
        // Outside quotes, ';' starts a comment that runs to the end of the line.
        if (c == ';' && !quoted) break;
        if (c == '\\' && i + 1 < raw.size()) {
            const char e = raw[++i];
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'a':
                    out += '\a';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'v':
                    out += '\v';
                    break;
                case '0':
                    out += '\0';
                    break;
                case 'x': {
                    std::uint32_t code = 0;
                    // Reads up to four hex digits, so "\x41" gives 'A'. Any following hex digit
                    // stays as plain text.
                    for (std::size_t digits = 0; digits < 4 && i + 1 < raw.size() && IsHex(raw[i + 1]);
                         ++digits)
                        code = code * 16 + HexValue(raw[++i]);
                    AppendUtf8(out, code);
                    break;
                }
                default:
                    out += e;
                    break;  // \" \\ \' \? and anything else stand for themselves
            }
            // An escaped character always counts, so an escaped blank at the end survives
            // trimming.
            significant = out.size();
            continue;
        }
        out += c;
        if (quoted || (c != ' ' && c != '\t')) significant = out.size();
    }
    // Drops the blanks after the last significant character. Blanks that were quoted or escaped
    // are kept.
    out.resize(significant);
    // Only one leading '@' is removed, so "@@x" reads "@x". This undoes the doubling in
    // EncodeValue.
    if (out.size() >= 2 && out[0] == '@' && out[1] == '@') out.erase(0, 1);
    return out;
}

std::string IniFile::EncodeValue(std::string_view value) {
    // A blank at either end needs quotes, because DecodeValue trims blanks outside quotes.
    bool quote = value.empty() ? false
                               : (value.front() == ' ' || value.back() == ' ' || value.front() == '\t' ||
                                  value.back() == '\t');
    std::string body;
    // A leading '@' is doubled so that DecodeValue's removal of one '@' gives back the original.
    if (!value.empty() && value.front() == '@') body += '@';
    for (char c : value) {
        switch (c) {
            case '"':
                body += "\\\"";
                quote = true;
                break;
            case '\\':
                body += "\\\\";
                quote = true;
                break;
            case '\n':
                body += "\\n";
                break;
            case '\r':
                body += "\\r";
                break;
            case '\t':
                body += "\\t";
                break;
            // An unquoted ';' would start a comment when read back, so these characters force
            // quotes.
            case ';':
            case ',':
            case '=':
                body += c;
                quote = true;
                break;
            default:
                body += c;
                break;
        }
    }
    return quote ? "\"" + body + "\"" : body;
}

// Keys before any header belong to "General". Comment lines and lines without '=' are skipped. The
// key is matched trimmed and case-sensitive, and the first match in the file wins.
std::optional<IniFile::KeyLine> IniFile::Find(std::string_view section, std::string_view key) const {
    std::string current = "General";
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const std::string_view line = m_lines[i];
        if (const auto header = SectionOf(line)) {
            current = *header;
            continue;
        }
        const std::string_view t = TrimBlanks(line);
        if (t.empty() || t.front() == ';' || t.front() == '#') continue;
        const std::size_t equals = t.find('=');
        if (equals == std::string_view::npos) continue;
        // The value is everything after the first '=', so later '=' belong to the value.
        if (current == section && TrimBlanks(t.substr(0, equals)) == key)
            return KeyLine{i, DecodeValue(t.substr(equals + 1))};
    }
    return std::nullopt;
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
    if (auto found = Find(section, key)) return std::move(found->value);
    return std::nullopt;
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string line = std::string(key) + "=" + EncodeValue(value);
    // An existing key's line is replaced whole, so an inline comment on that line is lost.
    if (const auto found = Find(section, key)) {
        m_lines[found->line] = line;
        return;
    }
    // The key goes after the last entry of its section, before the blank
    // lines that part sections; a section not yet there is added at the end.
    std::string current = "General";
    std::optional<std::size_t> insertAt;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (const auto header = SectionOf(m_lines[i])) {
            current = *header;
            // Inserting right after the header covers a section that has no entries yet. Later
            // nonblank lines of the section move the point past themselves.
            if (current == section && !insertAt) insertAt = i + 1;
            continue;
        }
        if (current == section && !TrimBlanks(m_lines[i]).empty()) insertAt = i + 1;
    }
    if (insertAt) {
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(*insertAt), line);
        return;
    }
    while (!m_lines.empty() && TrimBlanks(m_lines.back()).empty()) m_lines.pop_back();
    if (!m_lines.empty()) m_lines.emplace_back();
    std::string header(1, '[');
    header.append(section);
    header += ']';
    m_lines.push_back(std::move(header));
    m_lines.push_back(line);
}

std::string IniFile::Text() const {
    std::string text;
    for (const std::string& line : m_lines) text += line + "\n";
    return text;
}

// runtime_error from the atomic write becomes StorageError(Settings). The old file is left as it
// was.
void IniFile::Save(const std::filesystem::path& file) const {
    try {
        WriteFileAtomically(file, Text(), FileAccess::OwnerOnly);
    } catch (const std::runtime_error& e) {
        throw StorageError(ErrorKind::Settings, std::string("无法保存设置：") + e.what());
    }
}

}  // namespace korvane::storage
