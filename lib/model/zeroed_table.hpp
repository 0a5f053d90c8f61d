// Tables that start as zeros without being written.
//
// The storage comes from calloc, which takes a large block as fresh pages
// that the system hands out zeroed, and value-initialising an element does
// nothing. A table of a large alphabet then costs no time and no memory
// until its pages are touched: a wide coder's tables are over 2 MB, and
// writing them all at start-up was most of what coding a small file cost.
//
// For tables sized once, when they are made: an element that a resize
// adds over storage used before would not be zero.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace ahuff {

template <class T>
struct zeroed_allocator {
    using value_type = T;

    zeroed_allocator() = default;
    template <class U>
    zeroed_allocator(const zeroed_allocator<U>&) {}

    T* allocate(std::size_t n) {
        if (void* p = std::calloc(n, sizeof(T))) return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, std::size_t) { std::free(p); }
    // Value-initialising: the storage holds zeros already.
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    friend bool operator==(zeroed_allocator, zeroed_allocator) { return true; }
};

template <class T>
using zeroed_table = std::vector<T, zeroed_allocator<T>>;

}  // namespace ahuff
