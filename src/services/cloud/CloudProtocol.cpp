#include "services/cloud/CloudProtocol.h"

namespace korvane::services::cloud {

namespace {

void AddSeries(std::vector<UploadKey>& keys, const std::string& prefix, int last, bool numeric) {
    for (int i = 0; i <= last; ++i) keys.push_back({prefix + std::to_string(i), numeric, false});
}

std::vector<UploadKey> MakeForecastUploadKeys() {
    std::vector<UploadKey> keys = {
        {"KorvaneID", false, true},         {"StockType", false, true},
        {"StockCode", false, true},         {"StockName", false, false},
        {"ForecastType", false, true},      {"TrainEndDate", false, true},
        {"TrainBestFitness", false, false}, {"TrainBestTrendAccuracy", false, false},
        {"ForecastDate", false, true},      {"ForecastTrend", false, false},
        {"ForecastStrategy", false, false}, {"ForecastAccuracy", true, false},
        {"ForecastStatus", false, false},   {"TestResult", false, false},
        {"AccuracyAbove60", true, false},   {"AccuracyAvg", true, false},
        {"AccuracyMin", true, false},       {"AccuracyMax", true, false},
    };
    AddSeries(keys, "Date", 20, false);
    AddSeries(keys, "Real", 20, true);
    AddSeries(keys, "Forecast", 21, true);
    keys.push_back({"UpdateTime", false, false});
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
        {"KorvaneID", false, true},       {"StockType", false, true},    {"StockCode", false, true},
        {"StockName", false, false},      {"ForecastType", false, true}, {"TestResult", false, false},
        {"AccuracyAbove60", true, false}, {"AccuracyAvg", true, false},  {"AccuracyMin", true, false},
        {"AccuracyMax", true, false},     {"UpdateTime", false, false},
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
