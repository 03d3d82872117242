#include "common/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const noexcept { return m_fd; }
    // Closes now, reporting the result (a failing close can mean lost data).
    int Close() noexcept {
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

// Removes the temporary file unless the rename took it.
class TempFile {
public:
    explicit TempFile(std::string path) : m_path(std::move(path)) {}
    ~TempFile() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& Path() const noexcept { return m_path; }
    void Release() noexcept { m_path.clear(); }

private:
    std::string m_path;
};

[[noreturn]] void Fail(const std::filesystem::path& target, const char* step, int error) {
    throw std::runtime_error("写入 " + target.string() + " 失败（" + step + "）：" + std::strerror(error));
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& target, std::string_view content, FileAccess access) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string leaf = ".";
    leaf.append(target.filename().string()).append(".tmp-XXXXXX");
    const std::string pattern = (folder / leaf).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp creates the file readable by its owner only, so a secret is never readable by others.
    FileDescriptor fd(::mkstemp(name.data()));
    if (fd.Get() < 0) Fail(target, "创建临时文件", errno);
    TempFile temp(name.data());
    if (access == FileAccess::Everyone && ::fchmod(fd.Get(), 0644) != 0) Fail(target, "设置权限", errno);

    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd.Get(), content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(target, "写入临时文件", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.Get()) != 0) Fail(target, "同步到磁盘", errno);
    if (fd.Close() != 0) Fail(target, "关闭临时文件", errno);
    if (::rename(temp.Path().c_str(), target.c_str()) != 0) Fail(target, "替换原文件", errno);
    temp.Release();

    // Make the rename itself durable; a failure here no longer risks a half-written file.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (dir.Get() >= 0) ::fsync(dir.Get());
}

}  // namespace korvane
