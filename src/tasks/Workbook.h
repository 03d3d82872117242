#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "storage/TableView.h"
#include "tasks/GridColumns.h"

namespace korvane::tasks {

// Grids written to a spreadsheet workbook (.xlsx), one worksheet per grid.

// One grid as a worksheet: its name, the column captions (row 1) and the rows' texts as the grid shows
// them (from row 2), each row one text per caption.
struct Sheet {
    std::string name;
    std::vector<std::string> captions;
    std::vector<std::vector<std::string>> rows;
};

// The sheet of a list: the columns' captions, and for every row in view, in the view's order, the
// texts a grid of these columns shows. The cursor does not move. Throws std::invalid_argument for a
// column the view's table lacks.
Sheet SheetOf(const storage::TableView& view, const GridColumns& columns, std::string name);

// True for a text that reads as a plain decimal number: an optional '-', digits without a leading zero
// (a single 0 before the point is fine), and an optional point with digits after it ("62.5", "-3",
// "0.473970982418"). Such a cell is written as a number, as the spreadsheet's own input would store
// it, so that it sorts as one; codes such as "000001", dates and every other text stay text.
bool IsPlainDecimal(std::string_view text) noexcept;

// The limits of one worksheet, as the file format sets them and libxlsxwriter enforces them: rows,
// the caption row included, and characters of one text cell (counted as the library counts them, in
// UTF-8 code points).
inline constexpr std::size_t kMaxSheetRows = 1'048'576;
inline constexpr std::size_t kMaxCellCharacters = 32'767;

// Writes `sheets` to `file`, with `title` as the workbook's title property. `progress` gets the rows
// written so far and the total: once before the first row, now and then, and at the end. The workbook
// is written to a new file with a unique name beside `file` and renamed to `file` only when it is whole,
// so whatever stood at `file` stays as it was until then; a failure or a stop removes only that new
// file. Returns false when stopped. Throws std::runtime_error with a message for the user, before
// anything is written, for a sheet the format cannot hold (more rows than kMaxSheetRows, a text longer
// than kMaxCellCharacters, an invalid sheet name), for a `file` that is a folder or a file that may not
// be written, and for a folder that does not exist or may not be written in; and when writing fails.
bool WriteWorkbook(const std::filesystem::path& file, const std::string& title,
                   const std::vector<Sheet>& sheets, std::stop_token stop = {},
                   const std::function<void(std::size_t done, std::size_t total)>& progress = {});

// The name every folder the export makes in the temporary folder starts with (then a unique tail).
inline constexpr std::string_view kExportFolderPrefix = "korvane-export-";

// Removes the export folders in `parent` (folders of this user whose names start with
// kExportFolderPrefix) in which nothing was modified for `age` or longer, counted back from `now`,
// except those a spreadsheet program holds open: it keeps a lock file ".~lock.<name>#" beside the file
// it opened. Everything else in `parent` stays. Errors leave a folder as it is. Returns how many were
// removed.
std::size_t RemoveOldExportFolders(const std::filesystem::path& parent, std::chrono::hours age,
                                   std::filesystem::file_time_type now);

}  // namespace korvane::tasks
