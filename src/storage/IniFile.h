#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::storage {

// A settings file in the INI dialect that the application's Qt settings
// write, so that this Qt-free layer and the windows read the same file:
// "[Section]" headers (keys before any header belong to "General"),
// "key=value" lines, ';' starting a comment outside quotes, values trimmed
// unless quoted, backslash escapes (\" \\ \t \n \r, \xHHHH) and a leading
// "@@" standing for "@". Setting a key rewrites only that key's line, so
// comments and other keys survive.
class IniFile {
public:
    static IniFile Parse(std::string_view text);
    // A missing file reads as empty; a file that exists but cannot be read
    // throws StorageError(Settings).
    static IniFile Load(const std::filesystem::path& file);

    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    void Set(std::string_view section, std::string_view key, std::string_view value);

    std::string Text() const;
    // Replaces `file` as a whole (WriteFileAtomically), readable by its owner
    // only from the start. Throws StorageError(Settings).
    void Save(const std::filesystem::path& file) const;

    static std::string DecodeValue(std::string_view raw);
    static std::string EncodeValue(std::string_view value);

private:
    struct KeyLine {
        std::size_t line;
        std::string value;
    };
    std::optional<KeyLine> Find(std::string_view section, std::string_view key) const;

    std::vector<std::string> m_lines;
};

}  // namespace korvane::storage
