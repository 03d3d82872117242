/*
 * Writes, reads and imports evaluation shard files, XML documents that carry one shard of the
 * evaluation entries with the parameters and seed they were run with. Serialize builds the XML,
 * and WriteShardFile writes it only after WriteProblem has parsed that same text back and found
 * every value unchanged. ReadShardFile loads a file, and Parse checks its root, version,
 * parameters and each entry. Any ContentError, which names the place inside the shard, is rethrown
 * as a ShardError that names the file. ImportShard checks every entry against the database before
 * it writes any of them, then writes the rest in one transaction. ShardOf decides by hash which
 * shard an entry belongs to.
 */
#include "tasks/EvaluationShard.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <utility>

#include "common/AtomicFile.h"
#include "common/Fnv.h"
#include "common/Number.h"
#include "common/Text.h"
#include "common/Utf8.h"
#include "marketdata/KlineDates.h"
#include "marketdata/SecurityCode.h"
#include "storage/Columns.h"
#include "storage/FilterText.h"
#include "storage/Transaction.h"
#include "tasks/AlgorithmParams.h"

namespace korvane::tasks {

namespace {

namespace col = storage::col;

// A fault in what a shard holds. Its text says where in the shard; the caller says which file.
struct ContentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Upper bound of the shard-count attribute; a file's shard number must then lie in 1..shard-count.
constexpr int kMaxShardCount = 1'000'000;
// Upper bound of both days and baseline-days: the period length forecast::kPeriodDays, as an int.
constexpr int kMaxDays = static_cast<int>(forecast::kPeriodDays);

// The path quoted for a message, with the limit 200 passed to QuoteForMessage.
std::string FileName(const std::filesystem::path& path) {
    return QuoteForMessage(path.string(), 200);
}

// "分片文件 a.xml", or "分片文件" for one that was not read from a file.
std::string Subject(const std::filesystem::path& source) {
    return source.empty() ? std::string("分片文件") : "分片文件 " + FileName(source);
}

// Code, then the stock name only when it is not empty, then the price type, each quoted on its
// own.
std::string EntryName(const ShardEntry& entry) {
    std::string name = QuoteForMessage(entry.code);
    if (!entry.stockName.empty()) name += " " + QuoteForMessage(entry.stockName);
    return name + " " + QuoteForMessage(entry.forecastType);
}

// ---- writing ----

// A double in its shortest round-trip form; a price error that overflowed as "inf" (or "nan").
std::string DoubleText(double value) {
    // Non-finite values are written as fixed words, and PriceError turns "inf" and "nan" back into
    // doubles.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return FormatShortest(value);
}

// Appends a new attribute each time it is called, so each name is set at most once per node.
void Set(pugi::xml_node node, const char* name, const std::string& value) {
    node.append_attribute(name).set_value(value.c_str());
}

// The root carries version, shard, shard-count and seed. One parameters element follows, then one
// entry element per entry with a period element for each result, in the order the results are
// held.
std::string Serialize(const ShardFile& file) {
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    declaration.append_attribute("encoding").set_value("UTF-8");

    // kShardRoot is a string_view, so it is copied into a std::string to get a null-terminated
    // name.
    pugi::xml_node root = document.append_child(std::string(kShardRoot).c_str());
    Set(root, "version", std::to_string(kShardVersion));
    Set(root, "shard", std::to_string(file.shard));
    Set(root, "shard-count", std::to_string(file.shardCount));
    Set(root, "seed", std::to_string(file.seed));

    pugi::xml_node params = root.append_child("parameters");
    Set(params, "population", std::to_string(file.params.popSize));
    Set(params, "crossover", DoubleText(file.params.pc));
    Set(params, "mutation", DoubleText(file.params.pm));
    Set(params, "create-depth", std::to_string(file.params.createDepth));
    Set(params, "max-depth", std::to_string(file.params.maxDepth));
    Set(params, "generations", std::to_string(file.params.generations));

    for (const ShardEntry& entry : file.entries) {
        pugi::xml_node e = root.append_child("entry");
        Set(e, "code", entry.code);
        Set(e, "name", entry.stockName);
        Set(e, "type", entry.forecastType);
        Set(e, "update-time", entry.updateTime);
        // Left out when empty. ReadEntry reads start-time only when the attribute is present, so
        // an empty start time reads back as empty.
        if (!entry.startTime.empty()) Set(e, "start-time", entry.startTime);
        for (const PeriodResult& period : entry.results) {
            pugi::xml_node p = e.append_child("period");
            Set(p, "index", std::to_string(period.index));
            Set(p, "span", period.span);
            Set(p, "accuracy-text", period.score.accuracyText);
            Set(p, "accuracy", DoubleText(period.score.accuracy));
            Set(p, "days", std::to_string(period.score.days));
            Set(p, "hits", std::to_string(period.score.hits));
            Set(p, "price-error", DoubleText(period.score.priceError));
            Set(p, "close-hits", std::to_string(period.baselines.closeHits));
            Set(p, "momentum-hits", std::to_string(period.baselines.momentumHits));
            Set(p, "baseline-days", std::to_string(period.baselines.days));
            // The one-sided days are written as pairs and only when known. ReadOneSided needs both
            // attributes of a pair or neither, and ReadPeriod needs both rules' pairs or neither.
            if (const auto& close = period.baselines.modelVsClose) {
                Set(p, "model-only-vs-close", std::to_string(close->firstOnly));
                Set(p, "close-only", std::to_string(close->secondOnly));
            }
            if (const auto& momentum = period.baselines.modelVsMomentum) {
                Set(p, "model-only-vs-momentum", std::to_string(momentum->firstOnly));
                Set(p, "momentum-only", std::to_string(momentum->secondOnly));
            }
            Set(p, "seed", std::to_string(period.seed));
            Set(p, "generations", std::to_string(period.generations));
        }
    }
    std::ostringstream text;
    // Two-space indentation, encoded as UTF-8; this exact text is what WriteProblem parses back.
    document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    return text.str();
}

// ---- reading ----

// The attributes of one element, read with the place they are at ("第 2 条记录（…）的期间 3") for messages.
class Element {
public:
    // `where` becomes the prefix of every message Fail throws for this element, such as
    // "parameters 元素".
    Element(pugi::xml_node node, std::string where) : m_node(node), m_where(std::move(where)) {}

    // A missing attribute is a failure. A present but empty attribute gives an empty string, and
    // the caller checks that case.
    std::string Text(const char* name) const {
        const pugi::xml_attribute attribute = m_node.attribute(name);
        if (!attribute) Fail(std::string("缺少属性 ") + name);
        return attribute.value();
    }

    // Both bounds are inclusive. For example, hits read with high = days = 200 accept "200" and
    // reject "201" with a range message.
    template <typename T>
    T Whole(const char* name, T low, T high) const {
        const std::string text = Text(name);
        const std::optional<T> value = ParseInteger<T>(text);
        if (!value) Fail(std::string(name) + "“" + QuoteForMessage(text) + "”不是整数");
        if (*value < low || *value > high)
            Fail(std::string(name) + " 为 " + text + "，应在 " + std::to_string(low) + " 到 " +
                 std::to_string(high) + " 之间");
        return *value;
    }

    // No range check here; ReadPeriod compares accuracy with its hits, and GpParams::Validate
    // judges crossover and mutation.
    double Decimal(const char* name) const {
        const std::string text = Text(name);
        const std::optional<double> value = ParseDecimal(text);
        if (!value) Fail(std::string(name) + "“" + QuoteForMessage(text) + "”不是数");
        return *value;
    }

    // A price error: a number of at least 0, or "inf" / "nan" for one that overflowed.
    double PriceError(const char* name) const {
        // Only the exact words "inf" and "nan" are taken as non-finite; any other text must parse
        // as a number that is not negative.
        const std::string text = Text(name);
        if (text == "inf") return std::numeric_limits<double>::infinity();
        if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
        const std::optional<double> value = ParseDecimal(text);
        if (!value) Fail(std::string(name) + "“" + QuoteForMessage(text) + "”不是数");
        if (*value < 0.0) Fail(std::string(name) + " 为 " + text + "，不能为负数");
        return *value;
    }

    // Marked noreturn, so callers dereference the optional right after a failed check.
    [[noreturn]] void Fail(const std::string& what) const { throw ContentError(m_where + "：" + what); }

    pugi::xml_node Node() const { return m_node; }
    const std::string& Where() const { return m_where; }

private:
    pugi::xml_node m_node;
    std::string m_where;
};

// Only element nodes are kept, so whitespace text and comments between elements are neither
// counted nor rejected as unknown.
std::vector<pugi::xml_node> ChildElements(pugi::xml_node node) {
    std::vector<pugi::xml_node> children;
    for (const pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element) children.push_back(child);
    return children;
}

// A fixed 19-character layout. The date part must satisfy RequestDateFromIso, and hour, minute and
// second must be two-digit values within range, so "2024-09-20 24:00:00" is rejected.
bool IsUpdateTime(std::string_view text) {
    // "yyyy-mm-dd hh:mm:ss"
    if (text.size() != 19 || text[10] != ' ' || text[13] != ':' || text[16] != ':') return false;
    if (!marketdata::RequestDateFromIso(text.substr(0, 10))) return false;
    const auto part = [&](std::size_t at, int high) {
        const std::optional<int> value = ParseInteger<int>(text.substr(at, 2));
        // The minus test rejects text such as "-1", which is exactly two characters and could
        // parse as an integer.
        return value && text[at] != '-' && *value >= 0 && *value <= high;
    };
    return part(11, 23) && part(14, 59) && part(17, 59);
}

// The days only the model (`modelOnly`) and only a rule with `ruleHits` (`ruleOnly`) got right; nothing
// when the file gives neither. Both or neither, each within the days, and differing as the hits do.
std::optional<forecast::OneSidedDays> ReadOneSided(const Element& p, const PeriodResult& period,
                                                   const char* modelOnly, const char* ruleOnly, int ruleHits,
                                                   const char* rule) {
    // Only attribute presence is compared here; the values are read further down.
    const bool hasModel = static_cast<bool>(p.Node().attribute(modelOnly));
    if (hasModel != static_cast<bool>(p.Node().attribute(ruleOnly)))
        p.Fail(std::string(modelOnly) + " 与 " + ruleOnly + " 须同时给出或同时省略");
    if (!hasModel) return std::nullopt;
    // One-sided days count individual days where one side was right, so they only make sense when
    // the rule was scored over the same days as the model.
    if (period.baselines.days != period.score.days)
        p.Fail("baseline-days 与 days 不同，无法逐日比较模型与" + std::string(rule));
    forecast::OneSidedDays days;
    days.firstOnly = p.Whole<int>(modelOnly, 0, period.score.days);
    days.secondOnly = p.Whole<int>(ruleOnly, 0, period.score.days);
    // Days where both were right cancel out, so the two one-sided counts must differ as the hits
    // do. For example, model 141 and rule 144 hits allow 20 and 23 one-sided days, because 20 − 23
    // = 141 − 144.
    if (days.firstOnly - days.secondOnly != period.score.hits - ruleHits)
        p.Fail(std::string(modelOnly) + "（" + std::to_string(days.firstOnly) + "）与 " + ruleOnly + "（" +
               std::to_string(days.secondOnly) + "）之差应等于模型与" + rule + "命中天数之差（" +
               std::to_string(period.score.hits - ruleHits) + "）");
    return days;
}

PeriodResult ReadPeriod(const Element& p, int index, int maxGenerations) {
    PeriodResult period;
    // The index must equal the element's position, so the ten periods stand in order 1 to 10.
    period.index = p.Whole<int>("index", 1, forecast::kPeriodCount);
    if (period.index != index)
        p.Fail("期间序号为 " + std::to_string(period.index) + "，应为 " + std::to_string(index) +
               "（十个期间须按 1 到 10 的顺序排列）");
    period.span = p.Text("span");
    // The span must be non-empty, carry no surrounding blanks, and end in a valid date. Blanks are
    // rejected because SamePeriods compares trimmed row text with this span as it stands.
    if (period.span.empty() || TrimBlanks(period.span) != period.span ||
        !marketdata::RequestDateFromIso(forecast::PeriodLastDay(period.span)))
        p.Fail("期间“" + QuoteForMessage(period.span) + "”不是 yyyy-mm-dd--yyyy-mm-dd 形式的期间");
    period.score.days = p.Whole<int>("days", 0, kMaxDays);
    period.score.hits = p.Whole<int>("hits", 0, period.score.days);
    period.score.accuracyText = p.Text("accuracy-text");
    // The stored text must be exactly what AccuracyText gives for these hits and days.
    const std::string expectedText = forecast::AccuracyText(period.score.hits, period.score.days);
    if (period.score.accuracyText != expectedText)
        p.Fail("accuracy-text“" + QuoteForMessage(period.score.accuracyText) + "”与 " +
               std::to_string(period.score.days) + " 天中 " + std::to_string(period.score.hits) +
               " 天命中不符（应为“" + expectedText + "”）");
    period.score.accuracy = p.Decimal("accuracy");
    // The comparison is exact because the writer gives the shortest round-trip text: 141 hits in
    // 200 days must read as 70.5. Zero days must give 0.
    const double expected = period.score.days > 0 ? period.score.hits * 100.0 / period.score.days : 0.0;
    if (period.score.accuracy != expected)
        p.Fail("accuracy " + DoubleText(period.score.accuracy) + " 与 " + std::to_string(period.score.days) +
               " 天中 " + std::to_string(period.score.hits) + " 天命中不符");
    period.score.priceError = p.PriceError("price-error");
    // The rules' days are bounded on their own, and each rule's hits are bounded by those days,
    // not by the model's days.
    period.baselines.days = p.Whole<int>("baseline-days", 0, kMaxDays);
    period.baselines.closeHits = p.Whole<int>("close-hits", 0, period.baselines.days);
    period.baselines.momentumHits = p.Whole<int>("momentum-hits", 0, period.baselines.days);
    period.baselines.modelVsClose = ReadOneSided(p, period, "model-only-vs-close", "close-only",
                                                 period.baselines.closeHits, "收盘价规则");
    period.baselines.modelVsMomentum = ReadOneSided(p, period, "model-only-vs-momentum", "momentum-only",
                                                    period.baselines.momentumHits, "动量规则");
    // A period either has both rules' one-sided pairs or neither.
    const bool close = period.baselines.modelVsClose.has_value();
    if (close != period.baselines.modelVsMomentum.has_value())
        p.Fail(
            "只有一个规则的单方命中天数：model-only-vs-close、close-only、model-only-vs-momentum、"
            "momentum-only 须同时给出或同时省略");
    period.seed = p.Whole<uint64_t>("seed", 0, std::numeric_limits<uint64_t>::max());
    // The limit on generations is the file's own parameter, which is why Parse reads the
    // parameters before any entry.
    period.generations = p.Whole<int>("generations", 0, maxGenerations);
    return period;
}

// Throws ContentError, prefixed with the entry's place, for any field that is out of form or out
// of range.
ShardEntry ReadEntry(const Element& e, const ShardFile& file) {
    ShardEntry entry;
    entry.code = e.Text("code");
    if (!marketdata::IsSecurityCode(entry.code))
        e.Fail("证券代码“" + QuoteForMessage(entry.code) + "”不是 sh 或 sz 加六位数字");
    entry.stockName = e.Text("name");
    entry.forecastType = e.Text("type");
    if (entry.forecastType != forecast::kHighPrice && entry.forecastType != forecast::kLowPrice)
        e.Fail("预测类别“" + QuoteForMessage(entry.forecastType) + "”不是 最高价 或 最低价");
    entry.updateTime = e.Text("update-time");
    if (!IsUpdateTime(entry.updateTime))
        e.Fail("update-time“" + QuoteForMessage(entry.updateTime) + "”不是 yyyy-mm-dd hh:mm:ss 形式的时间");
    if (e.Node().attribute("start-time")) {
        entry.startTime = e.Text("start-time");
        if (!IsUpdateTime(entry.startTime))
            e.Fail("start-time“" + QuoteForMessage(entry.startTime) + "”不是 yyyy-mm-dd hh:mm:ss 形式的时间");
    }
    // The entry must hash to this file's shard under this file's shard count.
    if (const int shard = ShardOf(entry.code, entry.forecastType, file.shardCount); shard != file.shard)
        e.Fail("该记录属于分片 " + std::to_string(shard) + "/" + std::to_string(file.shardCount) +
               "，不属于本文件的分片 " + std::to_string(file.shard) + "/" + std::to_string(file.shardCount));

    // Any child element other than period fails before the count is checked, so an extra unknown
    // element gives its own message.
    const std::vector<pugi::xml_node> children = ChildElements(e.Node());
    for (const pugi::xml_node child : children)
        if (std::string_view(child.name()) != "period")
            e.Fail("未知元素“" + QuoteForMessage(child.name()) + "”");
    if (children.size() != forecast::kPeriodCount)
        e.Fail("有 " + std::to_string(children.size()) + " 个期间，应为 " +
               std::to_string(forecast::kPeriodCount) + " 个");
    for (int n = 1; n <= forecast::kPeriodCount; ++n) {
        const Element p(children[static_cast<std::size_t>(n - 1)],
                        e.Where() + "的第 " + std::to_string(n) + " 个期间");
        entry.results.push_back(ReadPeriod(p, n, file.params.generations));
        // The entry's period texts are taken from the spans it read; ImportShard then matches them
        // against the database row.
        entry.periods[static_cast<std::size_t>(n - 1)] = entry.results.back().span;
    }
    return entry;
}

// The shard in `document`. Throws ContentError for a document that is no shard file of this version or
// holds a value out of its range.
ShardFile Parse(const pugi::xml_document& document) {
    // Throws ContentError for a wrong root, a missing or different version, missing or invalid
    // parameters, an unknown element, a bad entry or a duplicate entry.
    const pugi::xml_node rootNode = document.document_element();
    if (std::string_view(rootNode.name()) != kShardRoot)
        throw ContentError("不是评测分片文件（根元素为“" + QuoteForMessage(rootNode.name()) + "”，应为 " +
                           std::string(kShardRoot) + "）");
    const Element root(rootNode, "根元素");
    const pugi::xml_attribute version = rootNode.attribute("version");
    if (!version) throw ContentError("缺少格式版本（根元素的 version 属性）");
    // The version is checked before any other attribute, so a file of another version is reported
    // as such rather than by a later field.
    const std::optional<int> versionNumber = ParseInteger<int>(version.value());
    if (!versionNumber) throw ContentError("格式版本“" + QuoteForMessage(version.value()) + "”无法识别");
    if (*versionNumber != kShardVersion)
        throw ContentError("格式版本为 " + std::to_string(*versionNumber) + "，本程序只能读取版本 " +
                           std::to_string(kShardVersion));

    ShardFile file;
    file.shardCount = root.Whole<int>("shard-count", 1, kMaxShardCount);
    file.shard = root.Whole<int>("shard", 1, file.shardCount);
    file.seed = root.Whole<uint64_t>("seed", 0, std::numeric_limits<uint64_t>::max());

    // Entry nodes are only collected here and read after the loop, because reading them needs
    // params.generations and the parameters element may come after them.
    std::vector<pugi::xml_node> entries;
    bool haveParams = false;
    for (const pugi::xml_node child : ChildElements(rootNode)) {
        const std::string_view name = child.name();
        if (name == "entry") {
            entries.push_back(child);
        } else if (name == "parameters") {
            if (haveParams) throw ContentError("parameters 元素出现了不止一次");
            haveParams = true;
            const Element p(child, "parameters 元素");
            file.params.popSize = p.Whole<int>("population", 1, gp::kMaxPopulation);
            file.params.pc = p.Decimal("crossover");
            file.params.pm = p.Decimal("mutation");
            file.params.createDepth = p.Whole<int>("create-depth", 1, gp::kMaxTreeDepthParam);
            file.params.maxDepth = p.Whole<int>("max-depth", 1, gp::kMaxTreeDepthParam);
            file.params.generations = p.Whole<int>("generations", 0, std::numeric_limits<int>::max());
            // Validate gives a non-empty problem text when the parameter set as a whole is not
            // acceptable.
            if (const std::string problem = file.params.Validate(); !problem.empty()) p.Fail(problem);
        } else {
            throw ContentError("未知元素“" + QuoteForMessage(child.name()) + "”");
        }
    }
    if (!haveParams) throw ContentError("缺少评测参数（parameters 元素）");

    // Duplicates are keyed by code and price type, the same pair ShardOf hashes.
    std::set<std::pair<std::string, std::string>> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const pugi::xml_node node = entries[i];
        // The label takes the raw code and type attributes; pugixml gives an empty value for a
        // missing attribute, so the label is still built.
        const Element e(node, "第 " + std::to_string(i + 1) + " 条记录（" +
                                  QuoteForMessage(node.attribute("code").value()) + " " +
                                  QuoteForMessage(node.attribute("type").value()) + "）");
        ShardEntry entry = ReadEntry(e, file);
        if (!seen.emplace(entry.code, entry.forecastType).second) e.Fail("同一记录在文件中出现了不止一次");
        file.entries.push_back(std::move(entry));
    }
    return file;
}

// Without parse_wconv_attribute, tabs and line breaks inside attribute values are kept instead of
// turned into spaces, so text can be compared as it was written.
constexpr unsigned kParseOptions = pugi::parse_default & ~pugi::parse_wconv_attribute;

// The line of byte `offset` of `text`, from 1.
std::size_t LineAt(std::string_view text, std::ptrdiff_t offset) {
    const std::size_t end =
        std::min(text.size(), static_cast<std::size_t>(std::max<std::ptrdiff_t>(offset, 0)));
    return 1 + static_cast<std::size_t>(
                   std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

// Loads `content` as XML; the reason it is none otherwise.
std::optional<std::string> Load(pugi::xml_document& document, const std::string& content) {
    const pugi::xml_parse_result parsed =
        document.load_buffer(content.data(), content.size(), kParseOptions, pugi::encoding_utf8);
    // Nothing is returned on success; an input with no element at all gets its own message instead
    // of a line number.
    if (parsed.status == pugi::status_ok) return std::nullopt;
    if (parsed.status == pugi::status_no_document_element) return std::string("文件中没有 XML 元素");
    return "XML 格式错误（第 " + std::to_string(LineAt(content, parsed.offset)) + " 行：" +
           parsed.description() + "）";
}

// NaN never equals itself, yet a price error written as "nan" must count as unchanged.
bool SameDouble(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool SamePeriod(const PeriodResult& a, const PeriodResult& b) {
    return a.index == b.index && a.span == b.span && a.score.days == b.score.days &&
           a.score.hits == b.score.hits && SameDouble(a.score.accuracy, b.score.accuracy) &&
           a.score.accuracyText == b.score.accuracyText &&
           SameDouble(a.score.priceError, b.score.priceError) && a.baselines.days == b.baselines.days &&
           a.baselines.closeHits == b.baselines.closeHits &&
           a.baselines.momentumHits == b.baselines.momentumHits &&
           a.baselines.modelVsClose == b.baselines.modelVsClose &&
           a.baselines.modelVsMomentum == b.baselines.modelVsMomentum && a.seed == b.seed &&
           a.generations == b.generations;
}

bool SameEntry(const ShardEntry& a, const ShardEntry& b) {
    // The results are compared with std::equal over both ranges, so lists of different lengths are
    // unequal.
    return a.code == b.code && a.stockName == b.stockName && a.forecastType == b.forecastType &&
           a.periods == b.periods && a.updateTime == b.updateTime && a.startTime == b.startTime &&
           std::equal(a.results.begin(), a.results.end(), b.results.begin(), b.results.end(), SamePeriod);
}

bool SameParams(const gp::GpParams& a, const gp::GpParams& b) {
    // Crossover and mutation probabilities are compared exactly, with no tolerance.
    return a.popSize == b.popSize && a.pc == b.pc && a.pm == b.pm && a.createDepth == b.createDepth &&
           a.maxDepth == b.maxDepth && a.generations == b.generations;
}

// The parameter set as the algorithm settings name its values.
std::string DescribeParams(const gp::GpParams& p) {
    return "种群大小 " + std::to_string(p.popSize) + "，杂交概率 " + DoubleText(p.pc) + "，变异概率 " +
           DoubleText(p.pm) + "，初使树最大树深 " + std::to_string(p.createDepth) + "，演化树最大树深 " +
           std::to_string(p.maxDepth) + "，最大运行代数 " + std::to_string(p.generations);
}

// Why `file` cannot go into a shard file as it is, or nothing.
std::optional<std::string> WriteProblem(const ShardFile& file, const std::string& content) {
    // Before parsing back, each entry must have all ten results, and each result's span must be
    // its recorded period.
    for (std::size_t i = 0; i < file.entries.size(); ++i) {
        const ShardEntry& entry = file.entries[i];
        const std::string where = "第 " + std::to_string(i + 1) + " 条记录（" + EntryName(entry) + "）";
        if (entry.results.size() != forecast::kPeriodCount)
            return where + "：只测得 " + std::to_string(entry.results.size()) + " 个期间，应为 " +
                   std::to_string(forecast::kPeriodCount) + " 个";
        for (std::size_t n = 0; n < entry.results.size(); ++n)
            if (entry.results[n].span != entry.periods[n])
                return where + "：第 " + std::to_string(n + 1) + " 个期间的结果属于“" +
                       QuoteForMessage(entry.results[n].span) + "”，不是记录的期间“" +
                       QuoteForMessage(entry.periods[n]) + "”";
    }
    pugi::xml_document document;
    // Text that does not load as XML gives the load reason as the problem.
    if (std::optional<std::string> reason = Load(document, content)) return reason;
    try {
        const ShardFile back = Parse(document);
        // Any difference here means the XML did not carry a value as it is.
        if (!SameParams(back.params, file.params) || back.seed != file.seed || back.shard != file.shard ||
            back.shardCount != file.shardCount || back.entries.size() != file.entries.size())
            return std::string("文件无法原样保存这些值");
        for (std::size_t i = 0; i < file.entries.size(); ++i)
            if (!SameEntry(back.entries[i], file.entries[i]))
                return "第 " + std::to_string(i + 1) + " 条记录（" + EntryName(file.entries[i]) +
                       "）的文字无法在文件中原样保存";
    } catch (const ContentError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// The summary the entry's ten accuracies give, as its row will hold it.
forecast::EvaluationSummary SummaryOf(const ShardEntry& entry) {
    // Accuracies come from the trimmed accuracy texts. Text that does not parse counts as 0, and
    // so does a period with no result.
    std::array<double, forecast::kPeriodCount> accuracies{};
    for (std::size_t i = 0; i < entry.results.size() && i < accuracies.size(); ++i)
        accuracies[i] = ParseDecimal(TrimBlanks(entry.results[i].score.accuracyText)).value_or(0.0);
    return forecast::Summarize(accuracies);
}

// Whether the log row this entry makes is in SysLogTest already: it was imported before.
bool AlreadyLogged(const storage::Database& database, const ShardEntry& entry) {
    const forecast::EvaluationSummary summary = SummaryOf(entry);
    storage::ReadOptions options;
    // A log row counts as this entry's only when code, type, update time, grade and all four
    // summary numbers match; any such row is enough.
    options.filter = storage::JoinClauses({
        storage::EqualsClause(col::StockCode, entry.code),
        storage::EqualsClause(col::ForecastType, entry.forecastType),
        storage::EqualsClause(col::UpdateTime, entry.updateTime),
        storage::EqualsClause(col::TestResult, summary.grade),
        storage::NumberEqualsClause(col::AccuracyAbove60, summary.above60),
        storage::NumberEqualsClause(col::AccuracyAvg, summary.average),
        storage::NumberEqualsClause(col::AccuracyMin, summary.minimum),
        storage::NumberEqualsClause(col::AccuracyMax, summary.maximum),
    });
    // Only one column is read, since only whether a row exists matters.
    options.columns = {std::string(col::StockCode)};
    return !database.OpenTable(storage::tbl::SysLogTest, options, storage::ViewAccess::ReadOnly).Eof();
}

bool SamePeriods(const storage::TableView& row, const ShardEntry& entry) {
    for (int n = 1; n <= forecast::kPeriodCount; ++n)
        if (TrimBlanks(row.GetText(col::Period(n))) != entry.periods[static_cast<std::size_t>(n - 1)])
            return false;
    return true;
}

}  // namespace

int ShardOf(std::string_view code, std::string_view forecastType, int count) {
    // A count below 1 would make the modulo undefined.
    if (count < 1) throw std::invalid_argument("分片数必须至少为 1");
    // The zero byte separates code from type, so different splits of the same characters hash
    // differently.
    const uint64_t hash = Fnv1a64().AddText(code).AddByte(0).AddText(forecastType).Value();
    // Shards are numbered from 1. For example, with count 4, hash % 4 in 0..3 gives shards 1..4.
    return static_cast<int>(hash % static_cast<uint64_t>(count)) + 1;
}

void WriteShardFile(const std::filesystem::path& path, const ShardFile& file) {
    // Nothing reaches the disk unless WriteProblem has found every value reading back unchanged.
    const std::string content = Serialize(file);
    // What is written must read back as it is: checked before anything goes to disk.
    if (const std::optional<std::string> problem = WriteProblem(file, content))
        throw ShardError("未写入分片文件 " + FileName(path) + "：" + *problem);
    try {
        // Failures of WriteFileAtomically come back as a ShardError that names the file.
        WriteFileAtomically(path, content);
    } catch (const std::exception& e) {
        throw ShardError("无法写入分片文件 " + FileName(path) + "：" + e.what());
    }
}

ShardFile ReadShardFile(const std::filesystem::path& path) {
    const std::string name = FileName(path);
    std::error_code error;
    // With the error_code overloads, a failed existence check returns false and is reported as a
    // missing file.
    if (!std::filesystem::exists(path, error)) throw ShardError("分片文件 " + name + " 不存在");
    if (std::filesystem::is_directory(path, error)) throw ShardError(name + " 是文件夹，不是分片文件");
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) throw ShardError("无法打开分片文件 " + name);
    // The whole file is read in binary mode, so Load sees its bytes unchanged and LineAt counts
    // lines over that same text.
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ShardError("无法读取分片文件 " + name);

    pugi::xml_document document;
    if (const std::optional<std::string> reason = Load(document, content))
        throw ShardError("文件 " + name + " 不是评测分片文件：" + *reason);
    try {
        ShardFile file = Parse(document);
        // The path is kept so that ImportShard's messages can name the file.
        file.source = path;
        return file;
    } catch (const ContentError& e) {
        throw ShardError("分片文件 " + name + " 有误：" + e.what());
    }
}

ShardImport ImportShard(const storage::Database& database, const ShardFile& file,
                        std::string_view korvaneId) {
    const std::string subject = Subject(file.source);
    // The file's parameters must equal this database's evaluation parameter set exactly, or
    // nothing is imported.
    const gp::GpParams here = ReadParamSet(database, ParamSet::Evaluation);
    if (!SameParams(file.params, here))
        throw ShardError(subject + " 的评测参数（" + DescribeParams(file.params) +
                         "）与本数据库的评测参数（" + DescribeParams(here) + "）不同，未导入");

    // Every entry is checked before anything is written: a file is imported whole or not at all.
    ShardImport result;
    std::vector<std::pair<const ShardEntry*, std::int64_t>> toWrite;  // the entry and its row's id
    std::set<std::pair<std::string, std::string>> seen;
    for (const ShardEntry& entry : file.entries) {
        // Duplicates are checked again here, since a ShardFile passed in need not have come from
        // Parse.
        if (!seen.emplace(entry.code, entry.forecastType).second)
            throw ShardError(subject + " 中的记录 " + EntryName(entry) + " 出现了不止一次，未导入");
        storage::ReadOptions options;
        options.filter = storage::JoinClauses({storage::EqualsClause(col::StockCode, entry.code),
                                               storage::EqualsClause(col::ForecastType, entry.forecastType)});
        const storage::TableView row =
            database.OpenTable(storage::tbl::StockSelection, options, storage::ViewAccess::ReadOnly);
        // The entry must match an existing StockSelection row by code and type, with the same ten
        // period texts.
        if (row.Eof() || !SamePeriods(row, entry))
            throw ShardError(subject + " 中的记录 " + EntryName(entry) +
                             " 不是本数据库的评测记录（代码、类别或评测期间不同），未导入");
        // An entry whose log row already exists is counted and skipped, so importing the same file
        // again writes nothing twice.
        if (AlreadyLogged(database, entry)) {
            ++result.alreadyImported;
            continue;
        }
        // Only the row id is kept; the row is opened again inside the transaction.
        toWrite.emplace_back(&entry, row.RowId());
    }

    // Commit is reached only after every entry has been written; a throw in the loop leaves it
    // unreached.
    storage::Transaction transaction(database.SharedConnection());
    for (const auto& [entry, rowId] : toWrite) {
        storage::TableView row = database.OpenRow(storage::tbl::StockSelection, rowId);
        try {
            WriteCompleteEvaluation(database, row, entry->results, korvaneId, entry->updateTime,
                                    entry->startTime);
        } catch (const std::invalid_argument& e) {
            throw ShardError(subject + " 中的记录 " + EntryName(*entry) + " 无法导入：" + e.what() +
                             "；整个文件未导入");
        }
        ++result.entries;
    }
    transaction.Commit();
    return result;
}

}  // namespace korvane::tasks
