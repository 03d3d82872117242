// The settings window's logic: loading the twelve texts, the checks in their order, saving.
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "storage/Columns.h"
#include "support/TempFolder.h"
#include "tasks/AlgorithmParams.h"
#include "tasks/AlgorithmSettings.h"
#include "tasks/DatabaseSetup.h"

namespace korvane::tasks {
namespace {

namespace col = storage::col;

// Field indexes: set 1 from 0, set 2 from 6, in table order.
enum Field : std::size_t { PopSize, CrossRate, MuteRate, CreateDepth, MaxDepth, Generations };
// A set 2 index is kSet2 plus the Field. For example, kSet2 + MuteRate is set 2's mutation text.
constexpr std::size_t kSet2 = kSettingsPerSet;

// The cases pin down the order of the checks. Presence is checked first, set 1 before set 2. Range
// checks over both sets come next, and whole-number checks come after them.
TEST(AlgorithmSettings, TheChecksInTheirOrderWithTheirMessages) {
    struct Case {
        const char* why;
        std::vector<std::pair<std::size_t, const char*>> changes;  // field, text
        std::optional<std::size_t> field;                          // nothing: accepted
        const char* message;
    };
    // Example: population "30.5" in set 1 with crossover "2" in set 2 reports the set 2 crossover,
    // because range checks come before whole-number checks. The generation count has no range of
    // its own: it only has to fit the Integer column, 0 to 2147483647. That is why "0" and
    // "100000" pass, while "3e9", "-1", "10.5" and "abc" all get the same message. Full-width
    // digits, points, minus signs and ideographic spaces count as their plain forms. A full-width
    // letter O, or a space inside the number, still makes the text no number.
    const Case cases[] = {
        {"the defaults", {}, std::nullopt, ""},
        {"population 30, the lower end", {{PopSize, "30"}}, std::nullopt, ""},
        {"population 500, the upper end", {{kSet2 + PopSize, "500"}}, std::nullopt, ""},
        {"population 29", {{PopSize, "29"}}, PopSize, "种群大小必须在30到500之间!"},
        {"population 501 in set 2",
         {{kSet2 + PopSize, "501"}},
         kSet2 + PopSize,
         "种群大小必须在30到500之间!"},
        {"probabilities 0 and 1", {{CrossRate, "0"}, {MuteRate, "1"}}, std::nullopt, ""},
        {"crossover 1.01", {{CrossRate, "1.01"}}, CrossRate, "杂交概率必须在0到1之间!"},
        {"mutation -0.1", {{kSet2 + MuteRate, "-0.1"}}, kSet2 + MuteRate, "变异概率必须在0到1之间!"},
        {"initial depth 0", {{CreateDepth, "0"}}, CreateDepth, "初使树最大树深必须在1到20之间!"},
        {"evolved depth 21", {{MaxDepth, "21"}}, MaxDepth, "演化树最大树深必须在1到20之间!"},
        {"initial depth above the evolved one is no error",
         {{CreateDepth, "20"}, {MaxDepth, "1"}},
         std::nullopt,
         ""},
        {"generations 0 and a large count are not range-checked",
         {{Generations, "0"}, {kSet2 + Generations, "100000"}},
         std::nullopt,
         ""},
        {"blanks only are no value", {{MuteRate, "  "}}, MuteRate, "请您输入变异概率!"},
        {"blanks around a number are fine", {{PopSize, " 40 "}}, std::nullopt, ""},
        {"set 1 missing before set 2 out of range",
         {{Generations, ""}, {kSet2 + PopSize, "10"}},
         Generations,
         "请您输入最大运行代数!"},
        {"set 1 presence before set 1 ranges",
         {{PopSize, "1"}, {MaxDepth, ""}},
         MaxDepth,
         "请您输入演化树最大树深!"},
        {"set 2 presence before set 2 ranges",
         {{kSet2 + PopSize, "1"}, {kSet2 + CrossRate, ""}},
         kSet2 + CrossRate,
         "请您输入杂交概率!"},
        {"a fraction in an Integer column", {{PopSize, "30.5"}}, PopSize, "种群大小必须是整数!"},
        {"not a number", {{PopSize, "abc"}}, PopSize, "种群大小必须是数字!"},
        {"ranges of set 2 before the whole numbers of set 1",
         {{PopSize, "30.5"}, {kSet2 + CrossRate, "2"}},
         kSet2 + CrossRate,
         "杂交概率必须在0到1之间!"},
        {"a fractional depth",
         {{kSet2 + CreateDepth, "2.5"}},
         kSet2 + CreateDepth,
         "初使树最大树深必须是整数!"},
        {"a negative generation count",
         {{Generations, "-1"}},
         Generations,
         "最大运行代数必须是0到2147483647之间的整数!"},
        {"a fractional generation count",
         {{kSet2 + Generations, "10.5"}},
         kSet2 + Generations,
         "最大运行代数必须是0到2147483647之间的整数!"},
        {"a generation count beyond the Integer column",
         {{Generations, "3e9"}},
         Generations,
         "最大运行代数必须是0到2147483647之间的整数!"},
        {"text as the generation count",
         {{Generations, "abc"}},
         Generations,
         "最大运行代数必须是0到2147483647之间的整数!"},
        // A Chinese input method types numbers in full-width form.
        {"full-width digits", {{PopSize, "３０"}, {kSet2 + Generations, "１０００００"}}, std::nullopt, ""},
        {"a full-width point", {{CrossRate, "０．８"}, {kSet2 + MuteRate, "0．05"}}, std::nullopt, ""},
        {"full-width digits beside plain ones", {{kSet2 + PopSize, "5０0"}}, std::nullopt, ""},
        {"ideographic spaces around a number", {{MaxDepth, "\u3000２０\u3000 "}}, std::nullopt, ""},
        {"ideographic spaces only are no value", {{MuteRate, "\u3000\u3000"}}, MuteRate, "请您输入变异概率!"},
        {"a full-width minus is a minus",
         {{kSet2 + MuteRate, "－０．１"}},
         kSet2 + MuteRate,
         "变异概率必须在0到1之间!"},
        {"full-width 501 is out of range", {{PopSize, "５０１"}}, PopSize, "种群大小必须在30到500之间!"},
        {"a full-width fraction in an Integer column",
         {{PopSize, "３０．５"}},
         PopSize,
         "种群大小必须是整数!"},
        {"a full-width negative generation count",
         {{Generations, "－１"}},
         Generations,
         "最大运行代数必须是0到2147483647之间的整数!"},
        {"a full-width letter O is no digit", {{PopSize, "３Ｏ"}}, PopSize, "种群大小必须是数字!"},
        {"an ideographic space inside a number", {{PopSize, "３\u3000０"}}, PopSize, "种群大小必须是数字!"},
    };
    // Every case starts from the defaults, so only the changes it lists differ.
    for (const Case& c : cases) {
        SettingsTexts texts = DefaultSettingsTexts();
        for (const auto& [field, text] : c.changes) texts[field] = text;
        const std::optional<SettingsProblem> problem = CheckSettings(texts);
        if (!c.field) {
            // gtest builds the streamed message only when the expectation fails, so problem holds
            // a value whenever problem->message is read.
            EXPECT_FALSE(problem) << c.why << ": " << problem->message;
            continue;
        }
        // ASSERT_TRUE returns from the whole test, so a missing problem stops all the later cases
        // too.
        ASSERT_TRUE(problem) << c.why;
        EXPECT_EQ(problem->field, *c.field) << c.why;
        EXPECT_EQ(problem->message, c.message) << c.why;
    }
}

class AlgorithmSettingsStore : public ::testing::Test {
protected:
    AlgorithmSettingsStore() : m_database(OpenOrCreateDatabase(m_folder.Path())) {}

    korvane::testing::TempFolder m_folder;
    storage::Database m_database;
};

// The texts follow the Field order, set 1 then set 2. For example, "500" at kSet2 + PopSize
// becomes the Forecast set's population, and "20" at kSet2 + CreateDepth its initial depth. The
// single row at the end shows that saving edits the existing row rather than adding one.
TEST_F(AlgorithmSettingsStore, SavedTextsLoadBackAndReachTheEngineSets) {
    EXPECT_EQ(LoadSettingsTexts(m_database), DefaultSettingsTexts());
    SettingsTexts texts = {"50", "0.75", "0.05", "6", "12", "0", "500", "1", "0", "20", "20", "100000"};
    SaveSettings(m_database, texts);
    EXPECT_EQ(LoadSettingsTexts(m_database), texts);
    const gp::GpParams evaluation = ReadParamSet(m_database, ParamSet::Evaluation);
    EXPECT_EQ(evaluation.popSize, 50);
    EXPECT_EQ(evaluation.pc, 0.75);
    EXPECT_EQ(evaluation.generations, 0);
    const gp::GpParams forecast = ReadParamSet(m_database, ParamSet::Forecast);
    EXPECT_EQ(forecast.popSize, 500);
    EXPECT_EQ(forecast.createDepth, 20);
    EXPECT_EQ(forecast.generations, 100000);
    EXPECT_EQ(m_database.OpenTable(storage::tbl::AlgorithmSet).RecordCount(), 1u);
}

TEST_F(AlgorithmSettingsStore, FullWidthNumbersAreSavedAsThePlainNumbers) {
    SettingsTexts texts = DefaultSettingsTexts();
    texts[PopSize] = "\u3000４５";
    texts[CrossRate] = "０．６５";
    texts[kSet2 + Generations] = "２５０\u3000";
    SaveSettings(m_database, texts);
    const SettingsTexts loaded = LoadSettingsTexts(m_database);
    EXPECT_EQ(loaded[PopSize], "45");
    EXPECT_EQ(loaded[CrossRate], "0.65");
    EXPECT_EQ(loaded[kSet2 + Generations], "250");
    const gp::GpParams evaluation = ReadParamSet(m_database, ParamSet::Evaluation);
    EXPECT_EQ(evaluation.popSize, 45);
    EXPECT_EQ(evaluation.pc, 0.65);
    EXPECT_EQ(ReadParamSet(m_database, ParamSet::Forecast).generations, 250);
}

// After the row is removed, loading falls back to the defaults and saving creates exactly one row
// again.
TEST_F(AlgorithmSettingsStore, AnEmptyTableGetsItsRow) {
    m_database.ClearTable(storage::tbl::AlgorithmSet);
    EXPECT_EQ(LoadSettingsTexts(m_database), DefaultSettingsTexts());
    SettingsTexts texts = DefaultSettingsTexts();
    texts[kSet2 + PopSize] = "31";
    SaveSettings(m_database, texts);
    EXPECT_EQ(m_database.OpenTable(storage::tbl::AlgorithmSet).RecordCount(), 1u);
    EXPECT_EQ(ReadParamSet(m_database, ParamSet::Forecast).popSize, 31);
}

// The set 2 change to "40" is valid, yet it is not stored either, because a failed check makes
// SaveSettings throw before anything is written.
TEST_F(AlgorithmSettingsStore, TextsThatFailTheChecksSaveNothing) {
    SettingsTexts texts = DefaultSettingsTexts();
    texts[kSet2 + PopSize] = "40";
    texts[PopSize] = "30.5";
    EXPECT_THROW(SaveSettings(m_database, texts), std::invalid_argument);
    EXPECT_EQ(LoadSettingsTexts(m_database), DefaultSettingsTexts());
}

// A null column loads as "", which the presence check then reports as a missing value until it is
// filled in.
TEST_F(AlgorithmSettingsStore, AnEmptyValueLoadsAsAnEmptyText) {
    storage::TableView row = m_database.OpenTable(storage::tbl::AlgorithmSet);
    row.Edit();
    row.SetNull(col::PM(2));
    row.Post();
    EXPECT_EQ(LoadSettingsTexts(m_database)[kSet2 + MuteRate], "");
}

}  // namespace
}  // namespace korvane::tasks
