#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/EntryContext.h"

namespace korvane::cli {

// korvane-cli evaluate import FILE...: commits the evaluation shard files that `evaluate --all --shard
// K/N --out FILE` wrote on other machines, each as if its evaluations had run here (tasks::ImportShard):
// every file is read, checked and committed on its own, whole or not at all, so a refused file (another
// parameter set, an entry this database does not hold with the same periods, a damaged file) imports
// nothing while the others still do. Entries imported before from the same file are skipped. Then the
// recorded uploads are sent once. `out` gets one line per file ("file_n: FILE：…") and the totals
// (imported, skipped, refused_files, upload, uploads_sent); `err` the progress and each refusal. Returns
// the exit status (ExitStatus of cli/CommandLine.h): Failed when a file was refused, NotUploaded when only
// the upload failed, Usage without a file, Interrupted after Ctrl-C (before the next file).
int EvaluateImportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                          const CommandEnvironment& env = {});

}  // namespace korvane::cli
