#pragma once

#include "gp/GpParams.h"
#include "storage/Database.h"
#include "storage/TableView.h"

namespace korvane::tasks {

// The two parameter sets of the AlgorithmSet row: the columns ending in 1 serve evaluation, those
// ending in 2 the training of forecast models.
enum class ParamSet { Evaluation = 1, Forecast = 2 };

// The parameter set as the first AlgorithmSet row holds it; the defaults (gp::GpParams{}) when the
// table has no row. Throws storage::StorageError(InvalidData) when a value is missing or outside
// what the engine accepts, naming the column.
gp::GpParams ReadParamSet(const storage::Database& database, ParamSet set);

// Writes one parameter set into the current row of an AlgorithmSet view that is being edited or
// appended; the caller posts it.
void WriteParamSet(storage::TableView& row, ParamSet set, const gp::GpParams& params);

}  // namespace korvane::tasks
