/*
 * Holds one descriptor with a single owner. Moving hands it over and leaves -1 behind, so only the
 * last holder closes it; -1 means no descriptor.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace korvane::services {

// Owns a file descriptor and closes it when it goes.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    ~UniqueFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        // Self-assignment is skipped, since closing first would close the very descriptor about to
        // be kept.
        if (this != &other) {
            if (m_fd >= 0) ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const noexcept { return m_fd; }
    bool Valid() const noexcept { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace korvane::services
