#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace korvane::gp {

// Allocator for arrays of tens of megabytes that are read at random: the
// memory is aligned to 2 MiB and, on Linux, offered to the kernel for huge
// pages, so that filling it costs a few page faults instead of thousands and
// reading it misses the TLB far less. Pages are still touched only when used.
template <class T>
struct LargeBufferAllocator {
    using value_type = T;
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

    LargeBufferAllocator() noexcept = default;
    template <class U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHugePage) return std::allocator<T>().allocate(n);
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* p = std::aligned_alloc(kHugePage, rounded);
        if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        madvise(p, rounded, MADV_HUGEPAGE);  // a hint: without huge pages all still works
#endif
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < kHugePage)
            std::allocator<T>().deallocate(p, n);
        else
            std::free(p);
    }
    template <class U>
    bool operator==(const LargeBufferAllocator<U>&) const noexcept {
        return true;
    }
};

// A vector whose storage comes from LargeBufferAllocator.
template <class T>
using LargeVector = std::vector<T, LargeBufferAllocator<T>>;

// An array of trivial elements from LargeBufferAllocator, left uninitialized.
template <class T>
class LargeArray {
public:
    LargeArray() noexcept = default;
    explicit LargeArray(std::size_t n) : m_data(LargeBufferAllocator<T>().allocate(n)), m_size(n) {}
    ~LargeArray() {
        if (m_data) LargeBufferAllocator<T>().deallocate(m_data, m_size);
    }
    LargeArray(LargeArray&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
    LargeArray& operator=(LargeArray&& other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        return *this;
    }

    T* data() const noexcept { return m_data; }

private:
    T* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace korvane::gp
