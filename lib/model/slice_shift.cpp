#include "model/slice_shift.hpp"

#include <cstring>

namespace ahuff {

namespace {
// Eight nodes; loads and stores through memcpy, so unaligned.
using lanes = std::uint32_t __attribute__((vector_size(32)));

// By reference: a vector passed or returned by value would take a
// different calling convention in each clone.
inline void load(lanes& v, const std::uint32_t* s) { std::memcpy(&v, s, sizeof v); }
inline void store(std::uint32_t* s, const lanes& v) { std::memcpy(s, &v, sizeof v); }
}  // namespace

// From the end down: each store reaches one place past its load, into
// nodes already read. The first eight are read before anything is stored
// and written last, over places the loop may have written already with
// the same values, so no count needs a loop of single nodes but the
// shortest.
__attribute__((target_clones("avx2", "default"))) void shift_one_on(std::uint32_t* s, std::size_t n) {
    if (n < 8) {
        for (std::size_t i = n; i > 0; --i) s[i] = s[i - 1];
        return;
    }
    lanes head;
    load(head, s);
    std::size_t i = n;  // s[0..i-1] still to move, i > 8
    while (i > 32) {
        i -= 32;
        lanes a, b, c, d;
        load(a, s + i + 24);
        load(b, s + i + 16);
        load(c, s + i + 8);
        load(d, s + i);
        store(s + i + 25, a);
        store(s + i + 17, b);
        store(s + i + 9, c);
        store(s + i + 1, d);
    }
    while (i > 8) {
        i -= 8;
        lanes a;
        load(a, s + i);
        store(s + i + 1, a);
    }
    store(s + 1, head);
}

}  // namespace ahuff
