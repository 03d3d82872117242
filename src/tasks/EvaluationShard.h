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
    // "yyyy-mm-dd hh:mm:ss": when the evaluation began, the StartTime of its run's record; empty when not
    // known (a file written before it was carried).
    std::string startTime{};
};

// What a shard file holds.
struct ShardFile {
    gp::GpParams params;  // the evaluation parameter set the shard ran with
    uint64_t seed = 0;    // the base seed (PeriodSeed)
    int shard = 1;        // K
    int shardCount = 1;   // N
    std::vector<ShardEntry> entries;
    // Where ReadShardFile read it from, for the messages of ImportShard; not written to the file.
    std::filesystem::path source;
};

// A shard file that cannot be written, read or imported; what() is for the user (Chinese) and names
// the file where there is one.
class ShardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file format (UTF-8 XML, numbers in the C locale, doubles in their shortest round-trip form):
//
//   <korvane-evaluation-shard version="1" shard="K" shard-count="N" seed="BASE">
//     <parameters population="30" crossover="0.8" mutation="0.1" create-depth="10" max-depth="20"
//                 generations="1000"/>
//     <entry code="sh600000" name="浦发银行" type="最高价" update-time="2024-09-20 15:00:01"
//            start-time="2024-09-20 14:59:58">
//       <period index="1" span="2024-01-02--2024-01-30" accuracy-text="55" accuracy="55" days="20"
//               hits="11" price-error="12.75" close-hits="10" momentum-hits="9" baseline-days="20"
//               model-only-vs-close="3" close-only="2" model-only-vs-momentum="4" momentum-only="2"
//               seed="1234567" generations="1000"/>
//       ... ten periods, indexes 1 .. 10 in order
//     </entry>
//   </korvane-evaluation-shard>
//
// A period's span is the entry's period text of that index (ShardEntry::periods). A price error that is
// no finite number (a model whose outputs overflow) is written "inf" or "nan". The entry's start-time
// and a period's four one-sided counts (BaselineScores::modelVsClose, modelVsMomentum) came later: a file
// without them still reads, as an entry whose start is not known (imported as a run record without a
// StartTime) and periods whose one-sided counts are not known (left empty in the record). A period has
// all four counts or none; each lies in 0 .. days, and the model's and a rule's one-sided days differ as
// their hits do.
inline constexpr std::string_view kShardRoot = "korvane-evaluation-shard";
inline constexpr int kShardVersion = 1;

// Writes `file` to `path` whole or not at all (WriteFileAtomically). What it writes is checked as
// ReadShardFile checks it, so a file this function writes always reads back, equal field by field (the
// models and `source` are not carried). Throws ShardError, writing nothing, for a value the file could
// not carry back (an entry without its ten periods, a span that is not the entry's period text, an
// entry outside shard K of N, ...) or a file that cannot be written.
void WriteShardFile(const std::filesystem::path& path, const ShardFile& file);

// Reads a shard file. Throws ShardError for a file that cannot be read, is no shard file, is of another
// format version, or holds a value out of its range: a number that is no number, a period count other
// than ten or indexes out of order, hits outside 0 .. days, days outside 0 .. 20, an accuracy text that
// is not that of its hits and days, a code, price type, period text or update time of the wrong form, an
// entry outside shard K of N or one that appears twice. The message names the file and where in it.
ShardFile ReadShardFile(const std::filesystem::path& path);

// What an import came to.
struct ShardImport {
    std::size_t entries = 0;          // entries committed
    std::size_t alreadyImported = 0;  // entries skipped: the file was imported before (see ImportShard)
};

// Commits every entry of `file` into the StockSelection rows of `database`, each as
// StoreCompleteEvaluation commits an evaluation (WriteCompleteEvaluation: the ten periods, their
// baselines, summary, grade, status, the SysLogTest row and its recorded upload, the record of a run that
// finished) with `korvaneId` and the entry's own update and start times, all in one transaction.
// Refuses the whole file, importing nothing (ShardError naming the file and the reason), when its
// parameter set is not the database's evaluation parameter set, or when an entry is not in the
// database's evaluation list with the same code, price type and ten period texts.
// An entry whose log row is in SysLogTest already (same code, price type, update time, grade and the
// four summary values this entry's accuracies give) was imported from this file before: it is skipped
// and counted in `alreadyImported`, so that a file imported twice adds no second log row or upload and
// does not put its results back over an evaluation made here since.
// Throws storage::StorageError when the database cannot be read or written (nothing is imported then).
ShardImport ImportShard(const storage::Database& database, const ShardFile& file, std::string_view korvaneId);

}  // namespace korvane::tasks
