// One block of memory for a large alphabet's hottest tables, backed by
// huge pages where the system gives them.
//
// A 65536-symbol tree's tables by place and by node are each 256-512 KB,
// and an update climbs and walks them at random, one dependent load after
// another. With 4 KB pages the first-level TLB covers about 256 KB, so most
// of those loads also miss the TLB. Packed into one 2 MB-aligned block with
// the advice to back it by a huge page, the same tables need one TLB entry.
//
// The block comes from an anonymous mapping, which the system hands out
// zeroed and commits only when touched, as calloc does for large blocks;
// a touched huge page is committed (and zeroed) whole, which is why only
// tables that a large input fills anyway go here. Where huge pages are not
// available (another system, the advice refused or switched off) the block
// is an ordinary mapping or calloc and everything works as before.
//
// Tables take their storage from the block in order and never give it
// back: each table is sized once, when it is made (as zeroed_table's), so
// storage handed out is always fresh zeros.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace ahuff {

class table_arena {
public:
    // Below this many bytes a block is not worth a huge page: the page
    // would be mostly unused and its zeroing would cost a small input's
    // start-up.
    static constexpr std::size_t huge_min = std::size_t(1) << 20;
    static constexpr std::size_t huge_page = std::size_t(2) << 20;
    static constexpr std::size_t align = 64;  // each table on its own cache lines

    // A block for `bytes` (rounded up to a huge page where one is asked for).
    explicit table_arena(std::size_t bytes);
    ~table_arena();
    table_arena(const table_arena&) = delete;
    table_arena& operator=(const table_arena&) = delete;

    // `bytes` of zeros from the block, or null once it is used up.
    void* take(std::size_t bytes) noexcept;
    bool holds(const void* p) const noexcept {
        return static_cast<const char*>(p) >= base_ && static_cast<const char*>(p) < base_ + size_;
    }
    // Whether the system accepted the huge-page advice for the block.
    bool advised() const noexcept { return advised_; }

    // On by default; off makes every block an ordinary one (for tests, and
    // for comparing the two).
    static void use_huge_pages(bool on) noexcept;
    static bool huge_pages_in_use() noexcept;

private:
    char* base_ = nullptr;
    std::size_t size_ = 0, used_ = 0;
    bool mapped_ = false;  // from a mapping, else from calloc
    void* raw_ = nullptr;  // calloc's block, which base_ is aligned within
    bool advised_ = false;
};

// An allocator over a shared table_arena that falls back to calloc when
// it has none or the block is used up. Like zeroed_allocator, value
// initialising does nothing. The arena travels with the storage (the
// propagate flags), so a table always hands its storage back to where it
// came from.
template <class T>
struct arena_allocator {
    using value_type = T;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    std::shared_ptr<table_arena> arena;

    arena_allocator() = default;
    explicit arena_allocator(std::shared_ptr<table_arena> a) : arena(std::move(a)) {}
    template <class U>
    arena_allocator(const arena_allocator<U>& o) : arena(o.arena) {}

    T* allocate(std::size_t n) {
        if (arena)
            if (void* p = arena->take(n * sizeof(T))) return static_cast<T*>(p);
        if (void* p = std::calloc(n, sizeof(T))) return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, std::size_t) noexcept {
        if (!arena || !arena->holds(p)) std::free(p);
    }
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    template <class U>
    friend bool operator==(const arena_allocator& a, const arena_allocator<U>& b) {
        return a.arena == b.arena;
    }
};

template <class T>
using arena_table = std::vector<T, arena_allocator<T>>;

}  // namespace ahuff
