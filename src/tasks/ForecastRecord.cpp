/*
 * Keeps a record of trained models and their daily forecasts, and compares each model with the
 * close-price rule. Each stored training is a ForecastModel row identified by a digest of its five
 * Data lists. RecordForecastDays finds or appends that row, freezes each out-of-sample day in
 * ForecastRecord under the model's id, then rewrites the model's summary from all of its recorded
 * days. ReadForecastRecord loads models and their days into memory. DaysByCurrentModel keeps, for
 * each stock, price type and day, only the model current at that day's close, so CompareTotals
 * counts each day once. WriteWithRecord runs writes in a transaction unless one is already open.
 */
#include "tasks/ForecastRecord.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include "common/Fnv.h"
#include "storage/Columns.h"
#include "storage/FilterText.h"
#include "storage/Schema.h"
#include "storage/Transaction.h"

namespace korvane::tasks {

namespace {

namespace col = storage::col;
namespace tbl = storage::tbl;

// An unknown table name is a programming error rather than a data problem, hence logic_error
// instead of a storage error.
const storage::TableDef& Table(std::string_view name) {
    const storage::TableDef* table = storage::FindTable(name);
    if (table == nullptr) throw std::logic_error("unknown table");
    return *table;
}

// The view of no row of `table`, to append to.
storage::TableView AppendView(const storage::TableView& row, std::string_view table) {
    // The view shares the given row's connection, so rows appended through it join any transaction
    // open on that connection.
    return storage::TableView::OfRow(row.SharedConnection(), Table(table), 0, storage::ViewAccess::ReadWrite);
}

// Earlier stored first; at the same second the one recorded first.
bool StoredBefore(const RecordedModel& a, const RecordedModel& b) noexcept {
    // Two models saved in the same second are ordered by their row ids, the lower id first.
    return std::tie(a.modelTime, a.id) < std::tie(b.modelTime, b.id);
}

// The rule here is the close-price rule: its hits go to CloseHits and the model's one-sided days
// to ModelOnlyVsClose. The verdict and p-value are stored as the comparison's own texts.
void WriteSummary(storage::TableView& model, const forecast::RuleComparison& c) {
    model.SetNumber(col::DaysAfterEnd, c.days);
    model.SetNumber(col::ModelHits, c.modelHits);
    model.SetNumber(col::CloseHits, c.ruleHits);
    model.SetNumber(col::ModelOnlyVsClose, c.modelOnly);
    model.SetNumber(col::CloseOnly, c.ruleOnly);
    model.SetText(col::RuleVerdict, c.VerdictString());
    model.SetText(col::RulePValue, c.PValueString());
}

std::int64_t AppendModel(const storage::TableView& row, std::string_view time) {
    storage::TableView model = AppendView(row, tbl::ForecastModel);
    model.Append();
    for (const std::string_view column :
         {col::StockType, col::StockCode, col::StockName, col::ForecastType, col::TrainEndDate})
        model.SetText(column, row.GetText(column));
    model.SetText(col::ModelTime, time);
    model.SetText(col::ModelDigest, ModelDigest(row));
    // A new model starts with the summary of zero days and no hits, so its row is complete before
    // any day is recorded. RecordForecastDays overwrites this summary later.
    WriteSummary(model, forecast::CompareWithRule(0, 0, 0, {}));
    model.Post();
    // The id of the row just posted is the ModelId that the forecast days of this model are keyed
    // on.
    return *model.LastInsertedRowId();
}

RecordedDay DayOf(const storage::TableView& rows) {
    return {rows.GetText(col::Day), rows.GetText(col::PredictedTrend), rows.GetText(col::RealTrend),
            rows.GetText(col::RuleTrend)};
}

}  // namespace

void WriteWithRecord(storage::TableView& row, const std::function<void()>& write) {
    const auto connection = row.SharedConnection();
    // Inside a caller's transaction the write runs directly; on failure the caller must roll back
    // and refresh the view.
    if (connection->InTransaction()) {
        write();
        return;
    }
    try {
        // Commit is reached only if write returns normally; an exception skips it and goes to the
        // handler below.
        storage::Transaction transaction(connection);
        write();
        transaction.Commit();
    } catch (...) {
        try {
            // The view keeps a save that rolled back until it reads the row again.
            if (row.CurrentState() != storage::EditState::Browse) row.Cancel();
            row.Refresh();
        } catch (...) {
            // The failure that brought us here is the one to report.
        }
        throw;
    }
}

std::string ModelDigest(const storage::TableView& row) {
    Fnv1a64 hash;
    // The digest covers Data(1) through Data(5) in order, so the same bytes in a different list
    // give a different digest.
    for (int i = 1; i <= 5; ++i) {
        const std::string bytes = row.GetBytes(col::Data(i));
        // The length first, so that moving bytes from one list to the next changes the digest.
        hash.AddText(std::to_string(bytes.size()) + ":").AddText(bytes);
    }
    char text[17];
    // The 64-bit value is written as 16 zero-padded hex digits; 17 chars leave room for the
    // terminator.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash.Value()));
    return text;
}

// Always appends a new model row with the given time, even when a row with the same digest already
// exists. RecordForecastDays reuses such a row instead.
void RecordStoredModel(const storage::TableView& row, std::string_view time) {
    AppendModel(row, time);
}

std::int64_t RecordForecastDays(const storage::TableView& row, const forecast::ForecastFigures& figures,
                                std::string_view time) {
    const auto connection = row.SharedConnection();
    const std::string code = row.GetText(col::StockCode);
    const std::string type = row.GetText(col::ForecastType);
    const std::string digest = ModelDigest(row);
    std::optional<std::int64_t> modelId;
    {
        // Only models of the same entry are searched: same code, price type and training end date.
        storage::TableView models = storage::TableView::OfIndex(
            connection, Table(tbl::ForecastModel),
            {std::string(col::StockCode), std::string(col::ForecastType), std::string(col::TrainEndDate)},
            {code, type, row.GetText(col::TrainEndDate)}, storage::ViewAccess::ReadOnly);
        // The latest recorded: a retrain that happens to store the same lists is a new model.
        for (models.First(); !models.Eof(); models.Next())
            if (models.GetText(col::ModelDigest) == digest)
                modelId = std::max(modelId.value_or(0), models.RowId());
    }
    // When no recorded model of the entry has the current digest, a model row is appended now,
    // stamped with the given time.
    if (!modelId) modelId = AppendModel(row, time);

    const std::string modelKey = std::to_string(*modelId);
    // Reads lines[0] through lines[kKnownRows - 2]. In-sample lines are skipped, so only days
    // after training are recorded.
    for (std::size_t k = 1; k < forecast::kKnownRows; ++k) {
        const forecast::TrendLine& line = figures.lines[k - 1];
        if (line.inSample) continue;
        // Looks the day up by its key of model id and day. An existing row means the day was
        // recorded before, and it stays unchanged.
        storage::TableView day = storage::TableView::OfKey(
            connection, Table(tbl::ForecastRecord), {modelKey, line.day}, storage::ViewAccess::ReadWrite);
        if (!day.Eof()) continue;  // frozen as first recorded
        day.Append();
        day.SetNumber(col::ModelId, static_cast<double>(*modelId));
        day.SetText(col::StockCode, code);
        day.SetText(col::ForecastType, type);
        day.SetText(col::Day, line.day);
        day.SetText(col::PredictedTrend, line.predicted);
        day.SetText(col::RealTrend, line.real);
        day.SetText(col::RuleTrend, line.rule);
        day.SetText(col::FrozenTime, time);
        day.Post();
    }

    // The summary is recomputed from every day recorded for this model, not just the days added in
    // this call.
    std::vector<RecordedDay> days;
    storage::TableView recorded =
        storage::TableView::OfIndex(connection, Table(tbl::ForecastRecord), {std::string(col::ModelId)},
                                    {modelKey}, storage::ViewAccess::ReadOnly);
    for (recorded.First(); !recorded.Eof(); recorded.Next()) days.push_back(DayOf(recorded));
    storage::TableView model = storage::TableView::OfRow(connection, Table(tbl::ForecastModel), *modelId,
                                                         storage::ViewAccess::ReadWrite);
    // The summary replaces the model row's previous one, such as the zero-day summary from
    // AppendModel.
    model.Edit();
    WriteSummary(model, CompareDays(days));
    model.Post();
    return *modelId;
}

std::vector<RecordedModel> ReadForecastRecord(const storage::Database& database, const RecordScope& scope) {
    storage::ReadOptions options;
    // An empty scope code reads every model. Otherwise both tables are filtered to the one code
    // and price type, because the same options are reused for the days.
    if (!scope.code.empty())
        options.filter = storage::JoinClauses({storage::EqualsClause(col::StockCode, scope.code),
                                               storage::EqualsClause(col::ForecastType, scope.forecastType)});
    options.columns = {std::string(col::StockType),    std::string(col::StockCode),
                       std::string(col::StockName),    std::string(col::ForecastType),
                       std::string(col::TrainEndDate), std::string(col::ModelTime)};
    std::vector<RecordedModel> models;
    // Maps each model's row id to its position in `models`, so each day is attached without a
    // search.
    std::unordered_map<std::int64_t, std::size_t> place;
    {
        storage::TableView rows =
            database.OpenTable(tbl::ForecastModel, options, storage::ViewAccess::ReadOnly);
        models.reserve(rows.RecordCount());
        for (rows.First(); !rows.Eof(); rows.Next()) {
            RecordedModel& m = models.emplace_back();
            m.id = rows.RowId();
            m.stockType = rows.GetText(col::StockType);
            m.code = rows.GetText(col::StockCode);
            m.name = rows.GetText(col::StockName);
            m.forecastType = rows.GetText(col::ForecastType);
            m.trainEndDate = rows.GetText(col::TrainEndDate);
            m.modelTime = rows.GetText(col::ModelTime);
            place.emplace(m.id, models.size() - 1);
        }
    }
    options.columns = {std::string(col::ModelId), std::string(col::Day), std::string(col::PredictedTrend),
                       std::string(col::RealTrend), std::string(col::RuleTrend)};
    storage::TableView rows = database.OpenTable(tbl::ForecastRecord, options, storage::ViewAccess::ReadOnly);
    for (rows.First(); !rows.Eof(); rows.Next()) {
        // A day whose ModelId matches no loaded model is dropped. A missing ModelId reads as 0.
        const auto at = place.find(static_cast<std::int64_t>(rows.GetNumber(col::ModelId).value_or(0)));
        if (at != place.end()) models[at->second].days.push_back(DayOf(rows));
    }
    // Each model's days are sorted by their day text, ascending.
    for (RecordedModel& m : models)
        std::sort(m.days.begin(), m.days.end(),
                  [](const RecordedDay& a, const RecordedDay& b) { return a.day < b.day; });
    // Models end up ordered by code, price type, training end date, save time, then id.
    std::sort(models.begin(), models.end(), [](const RecordedModel& a, const RecordedModel& b) {
        return std::tie(a.code, a.forecastType, a.trainEndDate, a.modelTime, a.id) <
               std::tie(b.code, b.forecastType, b.trainEndDate, b.modelTime, b.id);
    });
    return models;
}

// Counts, over all days, the days the model was right, the days the rule was right, and the days
// only one of them was. For example, days judged (right, right), (right, wrong) and (wrong, right)
// give 2 model hits, 2 rule hits, 1 firstOnly and 1 secondOnly.
forecast::RuleComparison CompareDays(const std::vector<RecordedDay>& days) {
    int modelHits = 0, ruleHits = 0;
    forecast::OneSidedDays oneSided{};
    for (const RecordedDay& d : days) {
        const bool model = d.ModelRight();
        const bool rule = d.RuleRight();
        modelHits += model ? 1 : 0;
        ruleHits += rule ? 1 : 0;
        if (model && !rule) ++oneSided.firstOnly;
        if (rule && !model) ++oneSided.secondOnly;
    }
    return forecast::CompareWithRule(static_cast<int>(days.size()), modelHits, ruleHits, oneSided);
}

const RecordedModel* CurrentModel(const std::vector<const RecordedModel*>& candidates, std::string_view day) {
    // The day's close is the day text followed by kMarketClose. A model whose ModelTime sorts
    // before it, as text, counts as stored before that close.
    const std::string close = std::string(day) + std::string(kMarketClose);
    const RecordedModel* before = nullptr;  // the latest stored before the close
    const RecordedModel* earliest = nullptr;
    for (const RecordedModel* m : candidates) {
        if (m->modelTime < close && (before == nullptr || StoredBefore(*before, *m))) before = m;
        if (earliest == nullptr || StoredBefore(*m, *earliest)) earliest = m;
    }
    // If every candidate was stored after the close, the earliest stored one is taken. An empty
    // candidate list returns null.
    return before != nullptr ? before : earliest;
}

std::vector<JudgedDay> DaysByCurrentModel(const std::vector<RecordedModel>& models) {
    // Per (code, price type, day): the models that recorded it, with their record of it.
    using Key = std::tuple<std::string_view, std::string_view, std::string_view>;
    // Keys and results point into `models`, so that vector must stay alive and unchanged while the
    // judged days are used.
    std::map<Key, std::vector<std::pair<const RecordedModel*, const RecordedDay*>>> byDay;
    for (const RecordedModel& m : models)
        for (const RecordedDay& d : m.days) byDay[Key{m.code, m.forecastType, d.day}].emplace_back(&m, &d);
    std::vector<JudgedDay> judged;
    judged.reserve(byDay.size());
    std::vector<const RecordedModel*> candidates;
    for (const auto& [key, recorded] : byDay) {
        candidates.clear();
        for (const auto& entry : recorded) candidates.push_back(entry.first);
        const RecordedModel* current = CurrentModel(candidates, std::get<2>(key));
        // Only the current model's record of the day is kept; other models' records of the same
        // day are left out.
        for (const auto& [model, day] : recorded)
            if (model == current) judged.push_back({model, day});
    }
    return judged;
}

forecast::RuleComparison CompareTotals(const std::vector<RecordedModel>& models) {
    std::vector<RecordedDay> days;
    // Each code, price type and day counts once, as the model current at its close recorded it.
    for (const JudgedDay& judged : DaysByCurrentModel(models)) days.push_back(*judged.day);
    return CompareDays(days);
}

// Rates are cumulative percentages. For example, model results right, wrong, right give 100, 50
// and about 66.67.
std::vector<RunningRate> RunningHitRates(const std::vector<RecordedDay>& days) {
    std::vector<RunningRate> rates;
    rates.reserve(days.size());
    int model = 0, rule = 0;
    for (std::size_t i = 0; i < days.size(); ++i) {
        model += days[i].ModelRight() ? 1 : 0;
        rule += days[i].RuleRight() ? 1 : 0;
        const double n = static_cast<double>(i + 1);
        rates.push_back({days[i].day, model * 100.0 / n, rule * 100.0 / n});
    }
    return rates;
}

std::string AfterTrainingLine(const forecast::RuleComparison& c) {
    // With no day after training, a fixed text is returned instead of counts.
    if (c.days == 0) return "训练期后尚无交易日";
    return "训练期后 " + std::to_string(c.days) + " 天：模型 " + std::to_string(c.modelHits) + "，规则 " +
           std::to_string(c.ruleHits);
}

namespace {

// The view is taken by value, so walking it from First leaves the caller's view where it was.
std::string CurrentModelLine(storage::TableView models) {
    // The entry's current model: the one recorded last, whose summary its forecasts keep.
    std::optional<std::int64_t> latest;
    forecast::RuleComparison c;
    for (models.First(); !models.Eof(); models.Next()) {
        // Rows with a lower id than the one held are skipped. The summary kept belongs to the
        // highest row id, whatever order the view returns rows in.
        if (latest && models.RowId() < *latest) continue;
        latest = models.RowId();
        c.days = static_cast<int>(models.GetNumber(col::DaysAfterEnd).value_or(0));
        c.modelHits = static_cast<int>(models.GetNumber(col::ModelHits).value_or(0));
        c.ruleHits = static_cast<int>(models.GetNumber(col::CloseHits).value_or(0));
    }
    // An entry trained and forecast before the record was kept has days after its training end that no
    // record holds: saying it has none would be wrong.
    if (!latest) return std::string(kNoRecordLine);
    return AfterTrainingLine(c);
}

// The index columns, in the order the two AfterTrainingLine overloads pass their values.
std::vector<std::string> EntryIndex() {
    return {std::string(col::StockCode), std::string(col::ForecastType), std::string(col::TrainEndDate)};
}

}  // namespace

// Finds the entry's models by code, price type and training end date through the database.
std::string AfterTrainingLine(const storage::Database& database, std::string_view code,
                              std::string_view forecastType, std::string_view trainEndDate) {
    return CurrentModelLine(
        database.OpenRowsByIndex(tbl::ForecastModel, EntryIndex(),
                                 {std::string(code), std::string(forecastType), std::string(trainEndDate)},
                                 storage::ViewAccess::ReadOnly));
}

// Same as the overload above, but it uses the row's connection and the row's own texts, so it runs
// inside any transaction open there.
std::string AfterTrainingLine(const storage::TableView& row) {
    return CurrentModelLine(storage::TableView::OfIndex(
        row.SharedConnection(), Table(tbl::ForecastModel), EntryIndex(),
        {row.GetText(col::StockCode), row.GetText(col::ForecastType), row.GetText(col::TrainEndDate)},
        storage::ViewAccess::ReadOnly));
}

// Lists ForecastModel rows, one per recorded model, with each model's comparison with the
// close-price rule.
ListDefinition ForecastRecordListDefinition() {
    using Offered = ListFilter::Offered;
    ListDefinition list;
    list.table = std::string(tbl::ForecastModel);
    list.columns = {
        {"股票代码", std::string(col::StockCode)},
        {"股票简称", std::string(col::StockName)},
        {"预测类别", std::string(col::ForecastType)},
        {"训练日期止", std::string(col::TrainEndDate)},
        {"模型保存时间", std::string(col::ModelTime), CellAlignment::Center, ColourRule::None,
         "2024-09-19 15:30:00"},
        {"训练期后天数", std::string(col::DaysAfterEnd)},
        {"模型正确天数", std::string(col::ModelHits)},
        {"收盘价规则正确天数", std::string(col::CloseHits)},
        {"与收盘价规则比较", std::string(col::RuleVerdict), CellAlignment::Center, ColourRule::None,
         "尚无训练后的交易日"},
        {"p值", std::string(col::RulePValue), CellAlignment::Center, ColourRule::None, "0.0625"},
    };
    list.filters = {
        {"cStockCode", "股票代码:", std::string(col::StockCode), {}, Offered::SecurityCodes},
        {"cStockName", "股票简称:", std::string(col::StockName), {}, Offered::SecurityNames},
        {"cForecastType", "预测类别:", std::string(col::ForecastType), {"最高价", "最低价"}},
        {"cTrainEndDate", "训练日期止:", std::string(col::TrainEndDate)},
        {"cRuleVerdict",
         "与收盘价规则比较:",
         std::string(col::RuleVerdict),
         {"显著胜过规则", "与规则无显著差异", "显著不如规则", "尚无训练后的交易日"}},
    };
    // Only the first order breaks ties on every entry column; the save-time order ties on code and
    // price type only.
    static constexpr ListOrder kOrders[] = {
        {"按股票代码", "StockCode ASC,ForecastType ASC,TrainEndDate ASC,ModelTime ASC"},
        {"按模型保存时间", "ModelTime DESC,StockCode ASC,ForecastType ASC"},
        {"按训练期后天数", "DaysAfterEnd DESC,StockCode ASC,ForecastType ASC,TrainEndDate ASC,ModelTime ASC"},
    };
    list.orders.assign(std::begin(kOrders), std::end(kOrders));
    return list;
}

// The counts come from CompareTotals, so a day judged by several models adds one to the totals,
// not several.
std::string TotalsText(const forecast::RuleComparison& c) {
    return "全部模型合计（每只股票、每种价格、每天只算一次，按当天的当前模型）：训练期后 " +
           std::to_string(c.days) + " 天，模型正确 " + std::to_string(c.modelHits) + " 天，收盘价规则正确 " +
           std::to_string(c.ruleHits) + " 天，" + std::string(c.VerdictString()) +
           "，p = " + c.PValueString();
}

}  // namespace korvane::tasks
