#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "forecast/Evaluation.h"
#include "gp/GpParams.h"
#include "storage/Database.h"
#include "tasks/EvaluationTask.h"

namespace korvane::tasks {

// A share of an evaluation batch run elsewhere (another machine, a cluster node) and carried back in a
// portable file: `korvane-cli evaluate --all --shard K/N --out FILE` writes one, `korvane-cli evaluate
// import FILE...` commits it as if it had run here.

// Which shard (1 .. count) an entry belongs to: its key (code, a zero byte, the price type text) hashed
// with FNV-1a 64, modulo `count`, plus one. It depends on nothing but the entry, so N shards run on
// copies of one database split its entries in N disjoint shares whatever the order or filter.
int ShardOf(std::string_view code, std::string_view forecastType, int count);

// One evaluated entry: what StoreCompleteEvaluation needs to commit it, and the texts that identify it.
struct ShardEntry {
    std::string code;                                         // StockCode, "sh600000"
    std::string stockName;                                    // StockName, for messages
    std::string forecastType;                                 // ForecastType, "最高价" or "最低价"
    std::array<std::string, forecast::kPeriodCount> periods;  // the entry's period texts, trimmed
    std::vector<PeriodResult> results;  // the ten periods in order (the models are not carried)
    std::string updateTime;             // "yyyy-mm-dd hh:mm:ss": the log row's UpdateTime
};

// What a shard file holds.
struct ShardFile {
    gp::GpParams params;  // the evaluation parameter set the shard ran with
    uint64_t seed = 0;    // the base seed (PeriodSeed)
    int shard = 1;        // K
    int shardCount = 1;   // N
    std::vector<ShardEntry> entries;
};

// A shard file that cannot be written, read or imported; what() is for the user (Chinese) and names
// the file where there is one.
class ShardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes `file` to `path` whole or not at all (WriteFileAtomically). Throws ShardError.
void WriteShardFile(const std::filesystem::path& path, const ShardFile& file);

// Reads a shard file. Throws ShardError for a file that cannot be read, is no shard file, is of another
// format version, or holds a value out of its range (a number that is no number, a period count other
// than ten, ...).
ShardFile ReadShardFile(const std::filesystem::path& path);

// What an import came to.
struct ShardImport {
    std::size_t entries = 0;  // entries committed
};

// Commits every entry of `file` into the StockSelection rows of `database`, each through
// StoreCompleteEvaluation with `korvaneId` and the entry's own update time, all in one transaction.
// Refuses the whole file, importing nothing (ShardError naming the file and the reason), when its
// parameter set is not the database's evaluation parameter set, or when an entry is not in the
// database's evaluation list with the same code, price type and ten period texts.
ShardImport ImportShard(const storage::Database& database, const ShardFile& file, std::string_view korvaneId);

}  // namespace korvane::tasks
