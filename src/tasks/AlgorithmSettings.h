#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "storage/Database.h"

namespace korvane::tasks {

// The settings window's twelve texts: the six parameters of set 1 (evaluation), then the six of set 2
// (forecast training), each in the AlgorithmSet table's order: population size, crossover
// probability, mutation probability, depth limit of initial trees, depth limit of evolved trees,
// number of generations.
inline constexpr std::size_t kSettingsPerSet = 6;
using SettingsTexts = std::array<std::string, 2 * kSettingsPerSet>;

// The defaults, the same for both sets: "30", "0.8", "0.1", "10", "20", "1000".
SettingsTexts DefaultSettingsTexts();

// The first AlgorithmSet row's values as text ("" for an empty value); the defaults when the table
// has no row.
SettingsTexts LoadSettingsTexts(const storage::Database& database);

// The first problem of the texts, in the order the window checks them: set 1's presence, then its
// ranges (a text that is no number fails there), then set 2's presence and ranges; last, the whole
// numbers the Integer columns need (population size, depth limits, generations), set 1 first.
// Numbers in full-width form, as a Chinese input method types them ("３０", "０．８", "－１", with
// ideographic spaces around), count as the numbers they are, here and in SaveSettings.
struct SettingsProblem {
    std::size_t field = 0;  // index into SettingsTexts
    std::string message;    // "种群大小必须在30到500之间!"
};
std::optional<SettingsProblem> CheckSettings(const SettingsTexts& texts);

// Writes both sets into the first AlgorithmSet row (a table without one gets it). The texts must
// have passed CheckSettings; throws std::invalid_argument otherwise, writing nothing.
void SaveSettings(const storage::Database& database, const SettingsTexts& texts);

}  // namespace korvane::tasks
