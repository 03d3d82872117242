#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace korvane {

// Who may read a file that WriteFileAtomically writes.
enum class FileAccess {
    Everyone,   // 0644: market data and other public files
    OwnerOnly,  // 0600 from the moment the file exists: settings that hold secrets
};

// Replaces `target` with `content` so that readers see either the old file or the whole new one, never a
// part: the text goes to a temporary file with a unique name in the same folder, created with the
// access asked for, is flushed to disk and renamed over the target. On failure the temporary file is
// removed, the target is untouched, and std::runtime_error says what went wrong.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                         FileAccess access = FileAccess::Everyone);

}  // namespace korvane
