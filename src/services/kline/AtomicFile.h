#pragma once

#include <filesystem>
#include <string_view>

namespace korvane::services {

// Replaces `target` with `content` so that readers see either the old file or the whole new one, never a
// part: the text goes to a temporary file in the same folder, is flushed to disk and renamed over the
// target. On failure the temporary file is removed, the target is untouched, and std::runtime_error says
// what went wrong.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view content);

}  // namespace korvane::services
