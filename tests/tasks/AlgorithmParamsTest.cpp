// The AlgorithmSet row and the engine's parameter sets.
#include <gtest/gtest.h>

#include "storage/Columns.h"
#include "storage/StorageError.h"
#include "support/TempFolder.h"
#include "tasks/AlgorithmParams.h"
#include "tasks/DatabaseSetup.h"

namespace korvane::tasks {
namespace {

namespace col = storage::col;

// Each test gets its own folder with a newly created database. m_folder is declared before
// m_database, so the folder exists before the database is opened in it, and the database is closed
// before the folder is removed.
class AlgorithmParams : public ::testing::Test {
protected:
    AlgorithmParams() : m_database(OpenOrCreateDatabase(m_folder.Path())) {}
    // Each call opens the table again, so it reads whatever was posted last.
    storage::TableView Row() { return m_database.OpenTable(storage::tbl::AlgorithmSet); }

    korvane::testing::TempFolder m_folder;
    storage::Database m_database;
};

// pc and pm are compared with ==, which expects the doubles to read back exactly as they were
// written.
bool Same(const gp::GpParams& a, const gp::GpParams& b) {
    return a.popSize == b.popSize && a.pc == b.pc && a.pm == b.pm && a.createDepth == b.createDepth &&
           a.maxDepth == b.maxDepth && a.generations == b.generations;
}

TEST_F(AlgorithmParams, ANewDatabaseHoldsTheEngineDefaultsInBothSets) {
    for (ParamSet set : {ParamSet::Evaluation, ParamSet::Forecast})
        EXPECT_TRUE(Same(ReadParamSet(m_database, set), gp::GpParams{}));
    // These stored values are the defaults that GpParams{} is compared with above: 30 in set 1's
    // population column and 0.8 in set 2's crossover column.
    EXPECT_EQ(Row().GetNumber(col::PopSize(1)), 30);
    EXPECT_EQ(Row().GetNumber(col::PC(2)), 0.8);
}

TEST_F(AlgorithmParams, EachSetReadsBackWhatWasWrittenToItsOwnColumns) {
    const gp::GpParams evaluation{
        .popSize = 50, .pc = 0.7, .pm = 0.2, .createDepth = 6, .maxDepth = 12, .generations = 300};
    const gp::GpParams forecast{
        .popSize = 100, .pc = 0.9, .pm = 0.05, .createDepth = 8, .maxDepth = 17, .generations = 2000};
    storage::TableView row = Row();
    row.Edit();
    WriteParamSet(row, ParamSet::Evaluation, evaluation);
    WriteParamSet(row, ParamSet::Forecast, forecast);
    row.Post();
    EXPECT_TRUE(Same(ReadParamSet(m_database, ParamSet::Evaluation), evaluation));
    EXPECT_TRUE(Same(ReadParamSet(m_database, ParamSet::Forecast), forecast));
}

TEST_F(AlgorithmParams, AnEmptyTableGivesTheDefaultsAndABadValueNamesItsColumn) {
    m_database.ClearTable(storage::tbl::AlgorithmSet);
    EXPECT_TRUE(Same(ReadParamSet(m_database, ParamSet::Forecast), gp::GpParams{}));

    struct Case {
        std::string column;
        std::optional<double> value;
        const char* mentions;
    };
    // One bad value per case: a null generation count, population 0, crossover 1.5 and depth 21.
    // The first case expects the column name in the error, and the others expect the field's
    // label.
    const Case cases[] = {
        {col::Maxgeneration(2), std::nullopt, "Maxgeneration2"},
        {col::PopSize(2), 0, "种群规模"},
        {col::PC(2), 1.5, "交叉概率"},
        {col::MaxCrosMutlever(2), 21, "深度上限"},
    };
    for (const Case& c : cases) {
        // The table is cleared each time, so the read sees only the one row appended below.
        m_database.ClearTable(storage::tbl::AlgorithmSet);
        storage::TableView row = Row();
        row.Append();
        // Both sets start valid, so the only bad value in the row is the one the case sets.
        WriteParamSet(row, ParamSet::Evaluation, gp::GpParams{});
        WriteParamSet(row, ParamSet::Forecast, gp::GpParams{});
        if (c.value)
            row.SetNumber(c.column, *c.value);
        else
            row.SetNull(c.column);
        row.Post();
        try {
            (void)ReadParamSet(m_database, ParamSet::Forecast);
            ADD_FAILURE() << c.column << " accepted";
        } catch (const storage::StorageError& e) {
            EXPECT_EQ(e.Kind(), storage::ErrorKind::InvalidData);
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
        // Every bad value is in a set 2 column, so reading the Evaluation set must still succeed.
        EXPECT_NO_THROW((void)ReadParamSet(m_database, ParamSet::Evaluation))
            << "set 1 is still empty: defaults";
    }
}

}  // namespace
}  // namespace korvane::tasks
