#pragma once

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

// Writes `sheets` to `file` (replacing it), with `title` as the workbook's title property. `progress`
// gets the rows written so far and the total now and then; a stop request ends the writing and leaves
// no file. Returns false when stopped; throws std::runtime_error with a message for the user when the
// file cannot be written (nothing is left of it then either).
bool WriteWorkbook(const std::filesystem::path& file, const std::string& title,
                   const std::vector<Sheet>& sheets, std::stop_token stop = {},
                   const std::function<void(std::size_t done, std::size_t total)>& progress = {});

}  // namespace korvane::tasks
