/*
 * Reads and writes one of the two genetic-programming parameter sets, which are stored as numbered
 * columns of the AlgorithmSet table. ReadParamSet turns the ParamSet enum into the column suffix 1
 * or 2 and fetches each column through Required or RequiredInteger. Those throw StorageError,
 * naming the column, when a value is empty or not a whole int. GpParams::Validate then rejects
 * values the engine refuses. WriteParamSet sets the same six columns on a row that the caller has
 * already put into edit or append mode and posts afterwards.
 */
#include "tasks/AlgorithmParams.h"

#include <cmath>
#include <string>

#include "common/Number.h"
#include "storage/Columns.h"
#include "storage/StorageError.h"

namespace korvane::tasks {

namespace {

using storage::ErrorKind;
using storage::StorageError;
namespace col = storage::col;

double Required(const storage::TableView& row, const std::string& column) {
    const std::optional<double> value = row.GetNumber(column);
    if (!value)
        throw StorageError(ErrorKind::InvalidData,
                           "算法参数表 AlgorithmSet 的 " + column + " 为空，请在参数设置中填写");
    return *value;
}

int RequiredInteger(const storage::TableView& row, const std::string& column) {
    const double value = Required(row, column);
    // The bounds are the int range, so 3.0 passes while 3.5 or 3e9 throw before the cast, which
    // then always has an int to produce.
    if (value != std::floor(value) || value < -2147483648.0 || value > 2147483647.0)
        throw StorageError(ErrorKind::InvalidData, "算法参数表 AlgorithmSet 的 " + column +
                                                       " 应为整数，实为 " + FormatShortest(value));
    return static_cast<int>(value);
}

}  // namespace

gp::GpParams ReadParamSet(const storage::Database& database, ParamSet set) {
    const storage::TableView row =
        database.OpenTable(storage::tbl::AlgorithmSet, storage::ViewAccess::ReadOnly);
    // An empty table yields the defaults without going through Validate.
    if (row.RecordCount() == 0) return gp::GpParams{};
    const int n = static_cast<int>(set);
    gp::GpParams params;
    params.popSize = RequiredInteger(row, col::PopSize(n));
    params.pc = Required(row, col::PC(n));
    params.pm = Required(row, col::PM(n));
    params.createDepth = RequiredInteger(row, col::MaxCreatelever(n));
    params.maxDepth = RequiredInteger(row, col::MaxCrosMutlever(n));
    params.generations = RequiredInteger(row, col::Maxgeneration(n));
    if (std::string why = params.Validate(); !why.empty())
        throw StorageError(ErrorKind::InvalidData, "算法参数表 AlgorithmSet 的第 " + std::to_string(n) +
                                                       " 组参数无效：" + why + "，请在参数设置中修改");
    return params;
}

void WriteParamSet(storage::TableView& row, ParamSet set, const gp::GpParams& params) {
    const int n = static_cast<int>(set);
    row.SetNumber(col::PopSize(n), params.popSize);
    row.SetNumber(col::PC(n), params.pc);
    row.SetNumber(col::PM(n), params.pm);
    row.SetNumber(col::MaxCreatelever(n), params.createDepth);
    row.SetNumber(col::MaxCrosMutlever(n), params.maxDepth);
    row.SetNumber(col::Maxgeneration(n), params.generations);
}

}  // namespace korvane::tasks
