// The record of how the forecasts fared: days frozen as first recorded, models kept across retrains, a
// model from before the record recognised at its first forecast, the store and the record in one
// transaction, and totals that count each day once by the model current on it.
#include <gtest/gtest.h>

#include "storage/Columns.h"
#include "storage/StorageError.h"
#include "support/RecordFixtures.h"
#include "support/TempFolder.h"
#include "tasks/DatabaseSetup.h"
#include "tasks/ForecastRecord.h"
#include "tasks/ForecastTask.h"
#include "tasks/TrainTask.h"

namespace korvane::tasks {
namespace {

namespace col = storage::col;
namespace tbl = storage::tbl;

using Line = korvane::testing::RecordLine;
using korvane::testing::RecordFigures;
using korvane::testing::RecordModel;

// Each line is a date followed by the predicted, real and rule moves. The model hits when
// predicted equals real and the rule hits when rule equals real, which gives the tags on the
// right.
const Line kDay1{"2024-09-23", "上涨", "上涨", "下跌"};  // model only
const Line kDay2{"2024-09-24", "下跌", "上涨", "上涨"};  // rule only
const Line kDay3{"2024-09-25", "上涨", "上涨", "上涨"};  // both
const Line kDay4{"2024-09-26", "下跌", "下跌", "上涨"};  // model only
const Line kDay5{"2024-09-27", "上涨", "下跌", "上涨"};  // neither

// Members initialise in declaration order, so the folder exists before the database opens in it,
// and the database before its view. The constructor posts one forecast row trained to 2024-09-20
// for the record to hang on.
struct Desk {
    korvane::testing::TempFolder folder;
    storage::Database database = OpenOrCreateDatabase(folder.Path());
    storage::TableView row = database.OpenTable(tbl::StockForecast);

    Desk() {
        row.Append();
        row.SetText(col::StockType, "上证A股");
        row.SetText(col::StockCode, "sh600000");
        row.SetText(col::StockName, "浦发银行");
        row.SetText(col::ForecastType, "最高价");
        row.SetText(col::TrainEndDate, "2024-09-20");
        row.Post();
    }

    // Reads every recorded model back from the database, not from the view.
    std::vector<RecordedModel> Record() const { return ReadForecastRecord(database); }
};

// Flattens each day to "date" plus the three moves run together, so a whole model's days compare
// in one expectation.
std::vector<std::string> Days(const RecordedModel& model) {
    std::vector<std::string> days;
    for (const RecordedDay& d : model.days) days.push_back(d.day + " " + d.predicted + d.real + d.rule);
    return days;
}

TEST(ForecastRecord, KeepsEachModelsDaysFrozenAcrossLaterImportsAndRetrains) {
    Desk desk;
    StoreTrainedModel(desk.row, RecordModel("1"), "2024-09-20 20:00:00");
    // Right after training, with no forecast stored yet, the line reports that no trading day
    // follows the training period.
    EXPECT_EQ(AfterTrainingLine(desk.database, "sh600000", "最高价", "2024-09-20"), "训练期后尚无交易日");
    StoreForecast(desk.row, RecordFigures({kDay1, kDay2}), "2024-09-24 18:00:00");
    // Bars imported later say day 1 fell: the day stays as first recorded, day 3 is added.
    Line changed = kDay1;
    changed.real = "下跌";
    // Day 1 comes again with a changed real move and is left as first recorded; only the new day 3
    // is appended.
    StoreForecast(desk.row, RecordFigures({changed, kDay2, kDay3}), "2024-09-25 18:00:00");

    // A retrain with the same training end stores a new model; the old one's days stay.
    StoreTrainedModel(desk.row, RecordModel("2"), "2024-09-25 19:00:00");
    StoreForecast(desk.row, RecordFigures({kDay1, kDay2, kDay3, kDay4}), "2024-09-26 18:00:00");

    const std::vector<RecordedModel> models = desk.Record();
    // Two models for one row: the retrain added a model rather than replacing the first.
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].modelTime, "2024-09-20 20:00:00");
    // The first model keeps its original day 1 and still ends at day 3, as it stood before the
    // retrain.
    EXPECT_EQ(Days(models[0]), (std::vector<std::string>{"2024-09-23 上涨上涨下跌", "2024-09-24 下跌上涨上涨",
                                                         "2024-09-25 上涨上涨上涨"}));
    EXPECT_EQ(models[1].modelTime, "2024-09-25 19:00:00");
    EXPECT_EQ(models[1].days.size(), 4u);
    EXPECT_EQ(models[0].name, "浦发银行");
    EXPECT_EQ(models[0].trainEndDate, "2024-09-20");

    // The summary each model row keeps is that of its days.
    storage::TableView first =
        desk.database.OpenRow(tbl::ForecastModel, models[0].id, storage::ViewAccess::ReadOnly);
    // Worked from the first model's days 1 to 3: the model hits days 1 and 3 and the rule hits
    // days 2 and 3. That leaves one day for the model alone (day 1) and one for the rule alone
    // (day 2). With one against one the p-value is 1 and the verdict is no significant difference.
    EXPECT_EQ(first.GetText(col::DaysAfterEnd), "3");
    EXPECT_EQ(first.GetText(col::ModelHits), "2");
    EXPECT_EQ(first.GetText(col::CloseHits), "2");
    EXPECT_EQ(first.GetText(col::ModelOnlyVsClose), "1");
    EXPECT_EQ(first.GetText(col::CloseOnly), "1");
    EXPECT_EQ(first.GetText(col::RuleVerdict), "与规则无显著差异");
    EXPECT_EQ(first.GetText(col::RulePValue), "1");
    // The line now follows the retrained model: its days 1 to 4 give model hits on days 1, 3 and 4
    // and rule hits on days 2 and 3.
    EXPECT_EQ(AfterTrainingLine(desk.database, "sh600000", "最高价", "2024-09-20"),
              "训练期后 4 天：模型 3，规则 2");
}

TEST(ForecastRecord, RecognisesAModelStoredBeforeTheRecordAtItsFirstForecast) {
    Desk desk;
    // Writes the five tree columns straight into the row, so a model exists that StoreTrainedModel
    // never recorded.
    desk.row.Edit();
    for (int i = 1; i <= 5; ++i) desk.row.SetBytes(col::Data(i), "1");
    desk.row.Post();
    // With no forecast recorded, the line reports that there is no record yet.
    EXPECT_EQ(AfterTrainingLine(desk.database, "sh600000", "最高价", "2024-09-20"), "尚无预测战绩");
    // The first forecast recognises the unrecorded model and records it with the forecast's time
    // as its model time.
    StoreForecast(desk.row, RecordFigures({kDay1}), "2024-09-23 18:00:00");
    // A second forecast of the same model adds to that model instead of creating another.
    StoreForecast(desk.row, RecordFigures({kDay1, kDay2}), "2024-09-24 18:00:00");
    const std::vector<RecordedModel> models = desk.Record();
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].modelTime, "2024-09-23 18:00:00");
    EXPECT_EQ(models[0].days.size(), 2u);
}

TEST(ForecastRecord, AFailedRecordLeavesTheForecastUnstored) {
    Desk desk;
    StoreTrainedModel(desk.row, RecordModel("1"), "2024-09-20 20:00:00");
    Line tooLong = kDay1;
    tooLong.day = "2024-09-23 and more";  // longer than the column allows
    // The too-long date makes the record write throw, and the exception leaves StoreForecast.
    EXPECT_THROW(StoreForecast(desk.row, RecordFigures({kDay2, tooLong}), "2024-09-24 18:00:00"),
                 storage::StorageError);
    storage::TableView stored = desk.database.OpenRow(tbl::StockForecast, desk.row.RowId());
    // Nothing of the forecast is kept: the status keeps its prior value, there is no forecast
    // date, the model has no day, and the view is back in Browse instead of left editing.
    EXPECT_EQ(stored.GetText(col::ForecastStatus), "未结束");
    EXPECT_EQ(stored.GetText(col::ForecastDate), "");
    ASSERT_EQ(desk.Record().size(), 1u);
    EXPECT_TRUE(desk.Record()[0].days.empty());
    EXPECT_EQ(desk.row.CurrentState(), storage::EditState::Browse);
}

// Builds a recorded model with a fixed stock and forecast type and no days, for CurrentModel and
// the totals.
RecordedModel Stored(std::int64_t id, std::string time) {
    RecordedModel model;
    model.id = id;
    model.code = "sh600000";
    model.forecastType = "最高价";
    model.modelTime = std::move(time);
    return model;
}

TEST(ForecastRecord, CurrentModelIsTheLatestStoredBeforeTheDaysClose) {
    const RecordedModel morning = Stored(1, "2024-09-23 09:00:00");
    const RecordedModel atClose = Stored(2, "2024-09-23 15:00:00");
    const RecordedModel nextDay = Stored(3, "2024-09-24 10:00:00");
    const RecordedModel sameSecond = Stored(4, "2024-09-23 09:00:00");
    // A model counts for a day when stored before that day's close. One stored at 15:00 on
    // 2024-09-23 is not yet current that day but is current on the next. When every candidate was
    // stored after the day, the earliest of them is taken.
    struct Case {
        const char* name;
        std::vector<const RecordedModel*> candidates;
        std::string day;
        const RecordedModel* current;
    } cases[] = {
        {"stored that morning", {&morning, &atClose, &nextDay}, "2024-09-23", &morning},
        {"stored at the close counts from the next day", {&morning, &atClose}, "2024-09-24", &atClose},
        {"the latest of several before", {&nextDay, &morning, &atClose}, "2024-09-25", &nextDay},
        {"all stored later: the earliest", {&nextDay, &atClose}, "2024-09-20", &atClose},
        {"same second: the one recorded later", {&sameSecond, &morning}, "2024-09-23", &sameSecond},
    };
    // Compares pointers, so the result must be one of the candidates passed in.
    for (const Case& c : cases) EXPECT_EQ(CurrentModel(c.candidates, c.day), c.current) << c.name;
}

TEST(ForecastRecord, TotalsCountEachDayOnceByItsCurrentModel) {
    auto day = [](const Line& l) { return RecordedDay{l.day, l.predicted, l.real, l.rule}; };
    // The old model recorded days 1 .. 4; a retrain after day 2's close recorded days 1 .. 5 again.
    RecordedModel old = Stored(1, "2024-09-20 20:00:00");
    old.days = {day(kDay1), day(kDay2), day(kDay3), day(kDay4)};
    // Stored at 16:00 on 2024-09-24, after day 2's close, so the retrained model is current from
    // day 3 (2024-09-25) on.
    RecordedModel retrained = Stored(2, "2024-09-24 16:00:00");
    Line wrong3 = kDay3;
    wrong3.predicted = "下跌";
    // wrong3 predicts a fall on day 3, so the retrained model misses a day the old one hit; the
    // totals take the retrained model's view of it.
    retrained.days = {day(kDay1), day(kDay2), day(wrong3), day(kDay4), day(kDay5)};
    // Another stock's same days count apart.
    RecordedModel other = Stored(3, "2024-09-20 20:00:00");
    other.code = "sz000001";
    other.days = {day(kDay1)};

    const std::vector<RecordedModel> models = {old, retrained, other};
    // Each stock and day appears once, judged by the model current on it, ordered by code and then
    // date; the old model's days 3 and 4 drop out.
    const std::vector<JudgedDay> judged = DaysByCurrentModel(models);
    std::vector<std::string> seen;
    for (const JudgedDay& j : judged)
        seen.push_back(j.model->code + " " + j.day->day + " " + std::to_string(j.model->id));
    EXPECT_EQ(seen, (std::vector<std::string>{"sh600000 2024-09-23 1", "sh600000 2024-09-24 1",
                                              "sh600000 2024-09-25 2", "sh600000 2024-09-26 2",
                                              "sh600000 2024-09-27 2", "sz000001 2024-09-23 3"}));
    // Six judged days; modelOnly equals modelHits and ruleOnly equals ruleHits because no judged
    // day is a hit for both.
    const forecast::RuleComparison totals = CompareTotals(models);
    EXPECT_EQ(totals.days, 6);
    EXPECT_EQ(totals.modelHits, 3);  // days 1 and 4, and the other stock's day 1
    EXPECT_EQ(totals.ruleHits, 2);   // day 2, and day 3 as the retrained model judged it
    EXPECT_EQ(totals.modelOnly, 3);
    EXPECT_EQ(totals.ruleOnly, 2);
}

TEST(ForecastRecord, RunningHitRatesFollowTheDays) {
    auto day = [](const Line& l) { return RecordedDay{l.day, l.predicted, l.real, l.rule}; };
    // Running percentages after each day: after day 1, model 1/1 = 100 and rule 0/1. After day 2,
    // both are 1/2 = 50. After day 3, both are 2/3. After day 5, where neither hits, both are 2/4
    // = 50.
    const std::vector<RunningRate> rates = RunningHitRates({day(kDay1), day(kDay2), day(kDay3), day(kDay5)});
    ASSERT_EQ(rates.size(), 4u);
    EXPECT_DOUBLE_EQ(rates[0].model, 100.0);
    EXPECT_DOUBLE_EQ(rates[0].rule, 0.0);
    EXPECT_DOUBLE_EQ(rates[1].model, 50.0);
    EXPECT_DOUBLE_EQ(rates[1].rule, 50.0);
    EXPECT_DOUBLE_EQ(rates[3].model, 50.0);
    EXPECT_DOUBLE_EQ(rates[3].rule, 50.0);
    // Each rate carries the date of the day it was taken after.
    EXPECT_EQ(rates[3].day, "2024-09-27");
}

}  // namespace
}  // namespace korvane::tasks
