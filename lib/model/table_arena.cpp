/*
 * Gets one zeroed block in the constructor, from mmap if it is large enough and huge pages are on,
 * else from calloc. take() hands out pieces by advancing used_, and the destructor releases the
 * whole block by the route mapped_ records.
 */
#include "model/table_arena.hpp"

#include <atomic>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ahuff {

namespace {
std::atomic<bool> huge_pages{true};

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }
}  // namespace

void table_arena::use_huge_pages(bool on) noexcept { huge_pages.store(on, std::memory_order_relaxed); }
bool table_arena::huge_pages_in_use() noexcept { return huge_pages.load(std::memory_order_relaxed); }

table_arena::table_arena(std::size_t bytes) {
    bytes = round_up(bytes ? bytes : 1, align);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= huge_min && huge_pages_in_use()) {
        // Map a huge page more than needed, keep the aligned part.
        const std::size_t size = round_up(bytes, huge_page), span = size + huge_page;
        void* m = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m != MAP_FAILED) {
            char* const start = static_cast<char*>(m);
            // With size 2 MB and a mapping at 5 MB, lead is 1 MB, so base_ lands at 6 MB and the
            // last 1 MB is unmapped too.
            const std::size_t lead = round_up(reinterpret_cast<std::uintptr_t>(start), huge_page) -
                                     reinterpret_cast<std::uintptr_t>(start);
            if (lead) ::munmap(start, lead);
            if (span - lead > size) ::munmap(start + lead + size, span - lead - size);
            base_ = start + lead;
            size_ = size;
            mapped_ = true;
            advised_ = ::madvise(base_, size_, MADV_HUGEPAGE) == 0;
            return;
        }
    }
#endif
    // calloc takes a large block as fresh zeroed pages too; a line more,
    // for the alignment.
    raw_ = std::calloc(bytes + align, 1);
    if (!raw_) throw std::bad_alloc();
    // A raw_ 16 bytes past a boundary moves base_ by 48; the outer remainder keeps an aligned one
    // in place.
    base_ = static_cast<char*>(raw_) + (align - reinterpret_cast<std::uintptr_t>(raw_) % align) % align;
    size_ = bytes;
}

table_arena::~table_arena() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (mapped_) {
        ::munmap(base_, size_);
        return;
    }
#endif
    std::free(raw_);
}

void* table_arena::take(std::size_t bytes) noexcept {
    bytes = round_up(bytes ? bytes : 1, align);
    // used_ never passes size_, so the subtraction cannot wrap; a refused request leaves used_
    // alone, and a smaller one may still fit.
    if (bytes > size_ - used_) return nullptr;
    void* p = base_ + used_;
    used_ += bytes;
    return p;
}

}  // namespace ahuff
