// The encoder's loop for large alphabets: every known symbol climbs once
// for its code and its raise (code_climbing), with the writer's state, the
// tables' addresses and the segment's bound in the loop's registers, and a
// run of the leaf right below the root goes out at once. Small trees take
// the bare loop instead (see small_tree), as they do one symbol at a time.
// The climbs are chains of loads, each level's place read from the one
// below: in a tree whose tables outgrow the first-level cache the loop
// asks for the next symbols' first lines ahead, so that their chains start
// from lines already on their way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "bitstream/code_bits.hpp"
#include "common/compiler.hpp"
#include "model/symbol_tree.hpp"
#include "model/wide_update.hpp"

namespace ahuff {

template <class Burst, class Of>
AHUFF_FORCE_INLINE inline std::size_t symbol_tree::code_wide_run(Burst& out, std::size_t i, std::size_t n, Of&& of) {
    if (bare_)
        out.through_front([&](code_bit_writer& w) { i = code_bare_front(w, i, n, of); });
    else
        out.through_front([&](code_bit_writer& w) {
            i = last_ >= ahead_from ? code_wide_front<true>(w, i, n, of) : code_wide_front<false>(w, i, n, of);
        });
    return i;
}

// The loop stops before a new symbol, before the update that ends the
// segment and before the weights could widen (the limits of bare_room):
// those take code_known or the plain way, one symbol at a time. Within
// them nothing that the loop holds changes but through its own updates:
// the top is planned at a segment's end, and the weights' table stays.
//
// A leaf at position 1 stands right behind the root and has the code 1:
// its climb is its own raise, with no check (the root is heavier), and the
// root's. A run of it is then one addition to each, and its codes a row
// of 1 bits. (Where the root is in the fixed top, code_climbing counts its
// raise there; a direct raise of a node of the top only brings its stored
// weight to its true one, which the top's margin allows: see
// fixed_top.hpp.) On data where one pair takes most symbols (a byte that
// is nine in ten of a file's bytes) that is most of the symbols.
template <bool ahead, class Of>
AHUFF_NO_INLINE std::size_t symbol_tree::code_wide_front(code_bit_writer& writer, std::size_t i, std::size_t n,
                                                         Of& symbols) {
    code_bit_writer::burst out(writer);
    // A copy: behind the caller's reference, the output's stores could
    // change it as far as the compiler knows.
    std::remove_cvref_t<Of> of = symbols;
    const std::size_t end = i + std::min(n - i, bare_room());
    std::uint32_t* const w = w32_.data();
    const std::uint32_t* const pos = pos_.data();
    const std::uint32_t size = alphabet_size;
    climb_view view = climb_view_here();
    std::size_t k = i;
    std::uint32_t next_leaf = 1;  // the place of the leaf after the next one, once read
    while (k < end) {
        std::uint32_t s = of(k);
        if (s >= size) s = 0;
        if constexpr (ahead) {
            // Three symbols on, the leaf's entry; two on, the leaf's weights
            // and its parent's entry; the next one, its parent's weights and
            // the entry above (from the leaf's place read the round before:
            // a place that has moved since costs a wasted line).
            if (k + 3 < end) [[likely]] {
                std::uint32_t t3 = of(k + 3), t2 = of(k + 2);
                if (t3 >= size) t3 = 0;
                if (t2 >= size) t2 = 0;
                prefetch(pos + t3);
                const std::uint32_t q1 = next_leaf;
                next_leaf = pos[t2] + (pos[t2] == 0);
                prefetch(w + next_leaf);
                prefetch(pos + parent_above(view.above, next_leaf));
                std::uint32_t r1 = pos[parent_above(view.above, q1)];
                if (r1 & grouped) r1 = q1;
                r1 += r1 == 0;
                prefetch(w + r1);
                prefetch(pos + parent_above(view.above, r1));
            }
        }
        const std::uint32_t p = pos[s];
        if (p <= 1) [[unlikely]] {
            if (p == 0) break;  // a new symbol
            std::size_t j = k + 1;
            for (; j < end; ++j) {
                std::uint32_t t = of(j);
                if (t >= size) t = 0;
                if (t != s) break;
            }
            const std::uint32_t run = std::uint32_t(j - k);
            out.put_first_bits(1, 1);
            out.put_ones(run - 1);
            w[1] += 2 * run;
            w[0] += 2 * run;
            k = j;
            continue;
        }
        if (code_climbing<true, ahead>(out, w, p, view, s)) renew_groups(view);
        ++k;
    }
    segment_left_ -= std::uint32_t(k - i) * eager_cost_;
    return k;
}

}  // namespace ahuff
