#include "tasks/Workbook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>

#include "common/Number.h"
#include "storage/Schema.h"

namespace korvane::tasks {

namespace {

// A workbook that was not closed is freed without writing anything.
struct WorkbookFree {
    void operator()(lxw_workbook* workbook) const noexcept { lxw_workbook_free(workbook); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookFree>;

std::string Quoted(const std::filesystem::path& path) {
    return "“" + path.string() + "”";
}

std::runtime_error WriteError(const std::filesystem::path& file, const std::string& why) {
    return std::runtime_error("无法写入电子表格文件" + Quoted(file) + "：" + why);
}

// A sheet the file format cannot hold: nothing of it is written.
std::runtime_error SheetError(const std::string& why) {
    return std::runtime_error("无法导出：" + why + "，没有写出工作簿");
}

// A failure the library reported, in the user's words, with the library's own words as the detail.
std::runtime_error LibraryError(const std::filesystem::path& file, lxw_error error) {
    const char* why = "电子表格库报告了错误";
    switch (error) {
        case LXW_ERROR_MEMORY_MALLOC_FAILED:
            why = "内存不足";
            break;
        case LXW_ERROR_CREATING_XLSX_FILE:
            why = "无法创建文件";
            break;
        case LXW_ERROR_CREATING_TMPFILE:
        case LXW_ERROR_READING_TMPFILE:
            why = "无法使用临时文件夹中的临时文件";
            break;
        case LXW_ERROR_ZIP_FILE_OPERATION:
        case LXW_ERROR_ZIP_PARAMETER_ERROR:
        case LXW_ERROR_ZIP_BAD_ZIP_FILE:
        case LXW_ERROR_ZIP_INTERNAL_ERROR:
        case LXW_ERROR_ZIP_FILE_ADD:
        case LXW_ERROR_ZIP_CLOSE:
            why = "无法写完工作簿（磁盘可能已满）";
            break;
        case LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED:
            why = "单元格的文字超过了上限";
            break;
        case LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE:
            why = "超出了工作表的行列范围";
            break;
        default:
            break;
    }
    return WriteError(file, std::string(why) + "（详情：" + lxw_strerror(error) + "）");
}

// Why the library would refuse `name` as the next sheet's name; empty when it takes it.
std::string SheetNameMistake(lxw_workbook* workbook, const std::string& name) {
    if (name.empty()) return "工作表名称不能为空";
    switch (workbook_validate_sheet_name(workbook, name.c_str())) {
        case LXW_NO_ERROR:
            return {};
        case LXW_ERROR_SHEETNAME_LENGTH_EXCEEDED:
            return "工作表名称“" + name + "”超过了 31 个字符";
        case LXW_ERROR_INVALID_SHEETNAME_CHARACTER:
            return "工作表名称“" + name + "”含有不能用的字符 [ ] : * ? / \\";
        case LXW_ERROR_SHEETNAME_START_END_APOSTROPHE:
            return "工作表名称“" + name + "”不能以单引号开头或结尾";
        case LXW_ERROR_SHEETNAME_ALREADY_USED:
            return "工作表名称“" + name + "”重复";
        default:
            return "工作表名称“" + name + "”无效";
    }
}

// Refuses, before anything is written, a sheet the format cannot hold.
void CheckSheets(const std::vector<Sheet>& sheets) {
    for (const Sheet& sheet : sheets) {
        if (sheet.rows.size() + 1 > kMaxSheetRows)
            throw SheetError("工作表“" + sheet.name + "”有 " + std::to_string(sheet.rows.size()) +
                             " 行数据，加上标题行超过了电子表格每张工作表 " + std::to_string(kMaxSheetRows) +
                             " 行的上限");
        const auto tooLong = [](const std::string& text) {
            // A UTF-8 text has at most as many characters as bytes: only a long one needs counting.
            return text.size() > kMaxCellCharacters && lxw_utf8_strlen(text.c_str()) > kMaxCellCharacters;
        };
        const auto where = [&sheet](const std::string& place) {
            return "工作表“" + sheet.name + "”" + place + "的文字超过了电子表格单元格 " +
                   std::to_string(kMaxCellCharacters) + " 个字符的上限";
        };
        for (const std::string& caption : sheet.captions)
            if (tooLong(caption)) throw SheetError(where("标题"));
        for (std::size_t r = 0; r < sheet.rows.size(); ++r)
            for (std::size_t c = 0; c < sheet.rows[r].size(); ++c)
                if (tooLong(sheet.rows[r][c])) {
                    const std::string column = c < sheet.captions.size()
                                                   ? "“" + sheet.captions[c] + "”"
                                                   : "第 " + std::to_string(c + 1) + " 列";
                    throw SheetError(where("第 " + std::to_string(r + 1) + " 条记录" + column));
                }
    }
}

// No write permission bit at all: the owner protected it, and it is refused even to a user (root) whom
// the system would let write.
bool Protected(const struct stat& status) noexcept {
    return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool MayWrite(const std::filesystem::path& path, const struct stat& status, int how) noexcept {
    return !Protected(status) && ::faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0;
}

// The folder the workbook goes to, after the checks that let the replacement of `file` succeed or leave
// it alone: `file` is no folder, nor a file that may not be written, and its folder can be written in.
// Sets `mode` to the permissions of the file that stands there (for the new file to keep them).
std::filesystem::path CheckTarget(const std::filesystem::path& file, std::optional<mode_t>& mode) {
    if (file.filename().empty()) throw WriteError(file, "没有文件名");
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) throw WriteError(file, "这是一个文件夹，不是文件");
        if (!S_ISREG(status.st_mode)) throw WriteError(file, "这不是普通文件，不能替换");
        if (!MayWrite(file, status, W_OK)) throw WriteError(file, "文件是只读的，不能替换");
        mode = status.st_mode & 07777;
    } else if (errno != ENOENT) {
        throw WriteError(file, std::strerror(errno));
    }
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    if (::stat(folder.c_str(), &status) != 0) {
        if (errno == ENOENT) throw WriteError(file, "文件夹" + Quoted(folder) + "不存在");
        throw WriteError(file, "无法访问文件夹" + Quoted(folder) + "：" + std::strerror(errno));
    }
    if (!S_ISDIR(status.st_mode)) throw WriteError(file, Quoted(folder) + "不是文件夹");
    if (!MayWrite(folder, status, W_OK | X_OK))
        throw WriteError(file, "没有在文件夹" + Quoted(folder) + "中写入文件的权限");
    return folder;
}

// The new file the workbook is written to before it takes the target's place: created here, with a
// unique name in the target's folder, and removed unless it was put in place.
class NewFile {
public:
    NewFile(const std::filesystem::path& target, const std::filesystem::path& folder,
            std::optional<mode_t> mode) {
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device random;
        std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = ".";
            name.append(target.filename().string()).append(".");
            for (int i = 0; i < 8; ++i) name += kLetters[pick(random)];
            const std::filesystem::path path = folder / name;
            // 0666 less the umask, as a file the library created itself would get.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                throw WriteError(target, std::string("无法在文件夹中创建新文件：") + std::strerror(errno));
            }
            m_path = path;
            const bool kept = !mode || ::fchmod(fd, *mode) == 0;
            ::close(fd);
            if (!kept) throw WriteError(target, "无法设置新文件的权限");
            return;
        }
        throw WriteError(target, "无法在文件夹中创建新文件");
    }
    ~NewFile() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    const std::filesystem::path& Path() const noexcept { return m_path; }

    // Flushes the whole workbook to disk and renames it to `target`.
    void PutInPlace(const std::filesystem::path& target, const std::filesystem::path& folder) {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            const int error = errno;
            if (fd >= 0) ::close(fd);
            throw WriteError(target, std::string("无法写入磁盘：") + std::strerror(error));
        }
        ::close(fd);
        if (::rename(m_path.c_str(), target.c_str()) != 0)
            throw WriteError(target, std::string("无法替换原文件：") + std::strerror(errno));
        m_path.clear();
        // Makes the rename itself durable; the workbook is whole either way.
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }

private:
    std::filesystem::path m_path;
};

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
    // Everything a user can get wrong is checked here, so the library's own complaints (English, on
    // standard error) are not reached by it.
    CheckSheets(sheets);
    std::optional<mode_t> mode;
    const std::filesystem::path folder = CheckTarget(file, mode);
    std::size_t total = 0;
    for (const Sheet& sheet : sheets) total += sheet.rows.size();

    NewFile written(file, folder, mode);
    // Rows go to temporary files as they are written, so a long list needs little memory.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    WorkbookPtr workbook(workbook_new_opt(written.Path().c_str(), &options));
    if (!workbook) throw LibraryError(file, LXW_ERROR_MEMORY_MALLOC_FAILED);
    lxw_doc_properties properties{};
    std::string titleText = title;
    properties.title = titleText.data();
    if (const lxw_error error = workbook_set_properties(workbook.get(), &properties))
        throw LibraryError(file, error);

    std::vector<lxw_worksheet*> worksheets;
    for (const Sheet& sheet : sheets) {
        if (const std::string mistake = SheetNameMistake(workbook.get(), sheet.name); !mistake.empty())
            throw SheetError(mistake);
        lxw_worksheet* worksheet = workbook_add_worksheet(workbook.get(), sheet.name.c_str());
        if (!worksheet) throw LibraryError(file, LXW_ERROR_MEMORY_MALLOC_FAILED);
        worksheets.push_back(worksheet);
    }
    if (progress) progress(0, total);

    std::size_t done = 0;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        const Sheet& sheet = sheets[s];
        lxw_worksheet* worksheet = worksheets[s];
        const auto write = [&file](lxw_error error) {
            if (error != LXW_NO_ERROR) throw LibraryError(file, error);
        };
        for (std::size_t c = 0; c < sheet.captions.size(); ++c)
            write(worksheet_write_string(worksheet, 0, static_cast<lxw_col_t>(c), sheet.captions[c].c_str(),
                                         nullptr));
        for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
            if (stop.stop_requested()) return false;
            const auto row = static_cast<lxw_row_t>(r + 1);
            const std::vector<std::string>& texts = sheet.rows[r];
            for (std::size_t c = 0; c < texts.size(); ++c) {
                const auto column = static_cast<lxw_col_t>(c);
                const std::string& text = texts[c];
                if (text.empty()) continue;
                if (IsPlainDecimal(text))
                    if (const std::optional<double> value = ParseDecimal(text)) {
                        write(worksheet_write_number(worksheet, row, column, *value, nullptr));
                        continue;
                    }
                write(worksheet_write_string(worksheet, row, column, text.c_str(), nullptr));
            }
            if (progress && ++done % 256 == 0) progress(done, total);
        }
    }
    if (const lxw_error closed = workbook_close(workbook.release())) throw LibraryError(file, closed);
    written.PutInPlace(file, folder);
    if (progress) progress(total, total);
    return true;
}

namespace {

// The latest modification in an export folder: of the folder itself or of anything directly in it (a
// workbook saved again yesterday keeps its folder). Sets `held` when a spreadsheet program's lock file
// is in it.
std::filesystem::file_time_type LastChange(const std::filesystem::path& folder, bool& held) {
    std::filesystem::file_time_type latest = std::filesystem::last_write_time(folder);
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".~lock.") && name.ends_with('#')) held = true;
        std::error_code unreadable;  // a link that leads nowhere
        const std::filesystem::file_time_type changed = entry.last_write_time(unreadable);
        if (!unreadable) latest = std::max(latest, changed);
    }
    return latest;
}

}  // namespace

std::size_t RemoveOldExportFolders(const std::filesystem::path& parent, std::chrono::hours age,
                                   std::filesystem::file_time_type now) {
    std::size_t removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::path folder = it->path();
        if (!folder.filename().string().starts_with(kExportFolderPrefix)) continue;
        struct stat status {};
        // Only real folders (no link to one elsewhere) of this user are this program's.
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
            continue;
        try {
            bool held = false;
            if (now - LastChange(folder, held) < age || held) continue;
            std::filesystem::remove_all(folder);
            ++removed;
        } catch (const std::filesystem::filesystem_error&) {
            // Left as it is; the next export tries again.
        }
    }
    return removed;
}

}  // namespace korvane::tasks
