#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/CloudPaths.h"
#include "common/ServiceDefaults.h"
#include "storage/Vocabulary.h"

namespace korvane::services::cloud {

// What the cloud report service and the application agree on: addresses, keys and the XML replies.

// The most records one report holds.
constexpr int kReportRecords = 20;

// The longest value, in characters, that an upload or a selector may carry.
constexpr std::size_t kMaxValueChars = 200;

// What a value of an upload must be, beyond UTF-8 text of at most kMaxValueChars characters.
enum class ValueKind {
    Text,
    Number,     // a decimal number (ParseDecimal's grammar)
    Accuracy,   // a decimal number from 0 to 100 (a percentage), stored as CanonicalAccuracy spells it
    Date,       // a date of the calendar as "yyyy-mm-dd", from kFirstMarketDay to tomorrow
    DateTime,   // "yyyy-mm-dd hh:mm:ss", its date from kFirstMarketDay to tomorrow
    StockType,  // one of kStockTypes
    PriceType,  // one of kPriceTypes
};

// The first trading day of the Shanghai exchange: nothing an upload reports can be dated before it.
inline constexpr std::chrono::year_month_day kFirstMarketDay{std::chrono::year(1990), std::chrono::December,
                                                             std::chrono::day(19)};

// The spelling an accuracy is stored and shown in: fixed notation without sign, exponent, leading zeros or
// trailing zeros after the point ("65", "62.5", "0.0001", "100"). The application's own spellings are
// already canonical; any other decimal form ("+5", "1e2", "-0", "65.50") is rewritten to this one, so that
// a report never shows two spellings of a number. Nothing when `text` is no decimal number from 0 to 100
// (compared exactly, not after rounding to a double) or its canonical spelling is longer than
// kMaxValueChars.
std::optional<std::string> CanonicalAccuracy(std::string_view text);

// Whether well-formed UTF-8 `text` holds a character that no value of an upload or account may hold: C0
// and C1 controls and DEL (which XML cannot carry or terminals obey), the bidirectional marks, embeddings,
// overrides and isolates (which make a name read as another one in the report), and U+FFFE and U+FFFF.
bool HasForbiddenCharacter(std::string_view text);

// One key of an upload.
struct UploadKey {
    std::string name;
    ValueKind kind = ValueKind::Text;
    bool required = false;  // must not be empty (an empty value is otherwise allowed whatever its kind)
};

// The stock and price types an upload may carry: the application's own vocabulary.
using storage::vocab::kPriceTypes;
using storage::vocab::kStockTypes;

// The keys of the forecast upload, in the order the application sends them (KorvaneID first, then the
// forecast log row, the chart values and UpdateTime).
const std::vector<UploadKey>& ForecastUploadKeys();

// The keys of the evaluation upload, in the order the application sends them.
const std::vector<UploadKey>& TestUploadKeys();

// The attributes of one report record, in document order.
const std::vector<std::string>& ReportAttributes();

// `text` made safe inside a double-quoted XML attribute value.
std::string EscapeXmlAttribute(std::string_view text);

// The XML declaration every reply starts with.
constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// `<?xml ...?><Reply><Item Result="OK"/></Reply>`: the reply to an accepted upload, registration or login.
std::string OkReply();

// `<?xml ...?><Reply><Item Result="Error" Reason="..."/></Reply>`: the reply to every refusal.
std::string ErrorReply(std::string_view reason);

}  // namespace korvane::services::cloud
