#include "tasks/Workbook.h"

#include <xlsxwriter.h>

#include <memory>
#include <stdexcept>
#include <system_error>

#include "common/Number.h"
#include "storage/Schema.h"

namespace korvane::tasks {

namespace {

struct WorkbookCloser {
    void operator()(lxw_workbook* workbook) const noexcept { workbook_close(workbook); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookCloser>;

std::runtime_error WriteError(const std::filesystem::path& file, const char* why) {
    return std::runtime_error("无法写入电子表格文件“" + file.string() + "”：" + why);
}

void Remove(const std::filesystem::path& file) noexcept {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

}  // namespace

Sheet SheetOf(const storage::TableView& view, const GridColumns& columns, std::string name) {
    Sheet sheet;
    sheet.name = std::move(name);
    std::vector<std::size_t> indexes;
    for (const GridColumn& column : columns) {
        const int index = storage::FindColumn(view.Columns(), column.column);
        if (index < 0) throw std::invalid_argument("no column " + column.column + " in " + view.Table().name);
        indexes.push_back(static_cast<std::size_t>(index));
        sheet.captions.push_back(column.caption);
    }
    const std::size_t count = view.IsOpen() ? view.RecordCount() : 0;
    sheet.rows.reserve(count);
    for (std::size_t position = 0; position < count; ++position) {
        std::vector<std::string>& texts = sheet.rows.emplace_back();
        texts.reserve(indexes.size());
        for (std::size_t index : indexes) texts.push_back(view.TextAt(position, index));
    }
    return sheet;
}

bool IsPlainDecimal(std::string_view text) noexcept {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const std::size_t whole = i - digits;
    if (whole == 0 || (whole > 1 && text[digits] == '0')) return false;
    if (i == text.size()) return true;
    if (text[i] != '.') return false;
    const std::size_t fraction = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > fraction && i == text.size();
}

bool WriteWorkbook(const std::filesystem::path& file, const std::string& title,
                   const std::vector<Sheet>& sheets, std::stop_token stop,
                   const std::function<void(std::size_t, std::size_t)>& progress) {
    std::size_t total = 0;
    for (const Sheet& sheet : sheets) total += sheet.rows.size();
    // Rows go to temporary files as they are written, so a long list needs little memory.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    WorkbookPtr workbook(workbook_new_opt(file.c_str(), &options));
    if (!workbook) throw WriteError(file, "无法创建工作簿");
    lxw_doc_properties properties{};
    std::string titleText = title;
    properties.title = titleText.data();
    workbook_set_properties(workbook.get(), &properties);

    std::size_t done = 0;
    for (const Sheet& sheet : sheets) {
        lxw_worksheet* worksheet = workbook_add_worksheet(workbook.get(), sheet.name.c_str());
        if (!worksheet) {
            workbook.reset();
            Remove(file);
            throw WriteError(file, "工作表名称无效");
        }
        for (std::size_t c = 0; c < sheet.captions.size(); ++c)
            worksheet_write_string(worksheet, 0, static_cast<lxw_col_t>(c), sheet.captions[c].c_str(),
                                   nullptr);
        for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
            if (stop.stop_requested()) {
                workbook.reset();
                Remove(file);
                return false;
            }
            const auto row = static_cast<lxw_row_t>(r + 1);
            const std::vector<std::string>& texts = sheet.rows[r];
            for (std::size_t c = 0; c < texts.size(); ++c) {
                const auto column = static_cast<lxw_col_t>(c);
                const std::string& text = texts[c];
                if (text.empty()) continue;
                if (IsPlainDecimal(text))
                    if (const std::optional<double> value = ParseDecimal(text)) {
                        worksheet_write_number(worksheet, row, column, *value, nullptr);
                        continue;
                    }
                worksheet_write_string(worksheet, row, column, text.c_str(), nullptr);
            }
            if (progress && ++done % 256 == 0) progress(done, total);
        }
    }
    const lxw_error closed = workbook_close(workbook.release());
    if (closed != LXW_NO_ERROR) {
        Remove(file);
        throw WriteError(file, lxw_strerror(closed));
    }
    if (progress) progress(total, total);
    return true;
}

}  // namespace korvane::tasks
