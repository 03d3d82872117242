#include "services/cloud/CloudProtocol.h"

namespace korvane::services::cloud {

namespace {

void AddSeries(std::vector<UploadKey>& keys, const std::string& prefix, int last, ValueKind kind,
               bool required) {
    for (int i = 0; i <= last; ++i) keys.push_back({prefix + std::to_string(i), kind, required});
}

using enum ValueKind;

std::vector<UploadKey> MakeForecastUploadKeys() {
    // The accuracies may be empty (a stock not evaluated yet); the chart's values may not.
    std::vector<UploadKey> keys = {
        {"KorvaneID", Text, true},
        {"StockType", StockType, true},
        {"StockCode", Text, true},
        {"StockName", Text, false},
        {"ForecastType", PriceType, true},
        {"TrainEndDate", Date, true},
        {"TrainBestFitness", Text, false},
        {"TrainBestTrendAccuracy", Accuracy, false},
        {"ForecastDate", Date, true},
        {"ForecastTrend", Text, false},
        {"ForecastStrategy", Text, false},
        {"ForecastAccuracy", Accuracy, false},
        {"ForecastStatus", Text, false},
        {"TestResult", Text, false},
        {"AccuracyAbove60", Accuracy, false},
        {"AccuracyAvg", Accuracy, false},
        {"AccuracyMin", Accuracy, false},
        {"AccuracyMax", Accuracy, false},
    };
    AddSeries(keys, "Date", 20, Text, false);
    AddSeries(keys, "Real", 20, Number, true);
    AddSeries(keys, "Forecast", 21, Number, true);
    keys.push_back({"UpdateTime", Text, false});
    return keys;
}

std::vector<std::string> MakeReportAttributes() {
    std::vector<std::string> names = {"StockCode",     "StockName",        "StockType",
                                      "ForecastType",  "ForecastAccuracy", "ForecastDate",
                                      "ForecastTrend", "ForecastStrategy", "ForecastStatus"};
    for (int i = 0; i <= 20; ++i) names.push_back("Date" + std::to_string(i));
    for (int i = 0; i <= 20; ++i) names.push_back("Real" + std::to_string(i));
    for (int i = 0; i <= 21; ++i) names.push_back("Forecast" + std::to_string(i));
    return names;
}

}  // namespace

const std::vector<UploadKey>& ForecastUploadKeys() {
    static const std::vector<UploadKey> keys = MakeForecastUploadKeys();
    return keys;
}

const std::vector<UploadKey>& TestUploadKeys() {
    static const std::vector<UploadKey> keys = {
        {"KorvaneID", Text, true},
        {"StockType", StockType, true},
        {"StockCode", Text, true},
        {"StockName", Text, false},
        {"ForecastType", PriceType, true},
        {"TestResult", Text, false},
        {"AccuracyAbove60", Accuracy, false},
        {"AccuracyAvg", Accuracy, false},
        {"AccuracyMin", Accuracy, false},
        {"AccuracyMax", Accuracy, false},
        {"UpdateTime", Text, false},
    };
    return keys;
}

const std::vector<std::string>& ReportAttributes() {
    static const std::vector<std::string> names = MakeReportAttributes();
    return names;
}

std::string EscapeXmlAttribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // A parser would turn these into blanks inside an attribute value.
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string OkReply() {
    return std::string(kXmlDeclaration) + "<Reply><Item Result=\"OK\"/></Reply>";
}

std::string ErrorReply(std::string_view reason) {
    return std::string(kXmlDeclaration) + "<Reply><Item Result=\"Error\" Reason=\"" +
           EscapeXmlAttribute(reason) + "\"/></Reply>";
}

}  // namespace korvane::services::cloud
