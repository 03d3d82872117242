#pragma once

#include <map>
#include <sstream>
#include <string>

namespace korvane::testing {

// The "key: value" lines a command prints, by key (the last one wins).
inline std::map<std::string, std::string> KeyValueLines(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(": ");
        if (colon != std::string::npos) keys[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return keys;
}

}  // namespace korvane::testing
