#include "model/code_cache.hpp"

#include <algorithm>

namespace ahuff {

void code_cache::enable(std::uint32_t n) {
    codes_.resize(cached_alphabet);
    filled_in_.resize(cached_alphabet);
    stack_.resize(2 * std::size_t(n));
}

void code_cache::forget_codes_through(const code_tree& t, std::uint32_t x) {
    // In locals: the entries' stores could be any member as far as the
    // compiler knows.
    const std::uint32_t size = t.alphabet_size, escape = t.escape, top = t.root(), watch = codes_watch_;
    const std::uint32_t* const node = t.node_.data();
    leaf_code* const codes = codes_.data();
    std::uint32_t* const stack = stack_.data();
    std::uint64_t writes = 0;
    std::size_t n = 0;
    stack[n++] = x;
    while (n) {
        ++writes;
        const std::uint32_t y = stack[--n];
        if (y < size) {
            codes[y].kind = leaf_state::not_cached;
        } else if (y > escape) {
            // A child past codes_watch_ has no cached leaf below it: each
            // such leaf's path, the child among its places, lies within
            // it. On a tree trained on every byte value and then led by a
            // few (condcoder on bytes of four values), the nodes near the
            // root that trade places hold hundreds of light leaves never
            // cached. The child still counts as a write, as the budget
            // counted every node below.
            const std::uint32_t p = 2 * (top - y) + 1;
            if (p <= watch)
                stack[n++] = node[p];
            else
                ++writes;
            if (p + 1 <= watch)
                stack[n++] = node[p + 1];
            else
                ++writes;
        }
    }
    codes_budget_.writes += writes;
}

bool code_cache::remember(const code_tree& t, leaf_code& c, std::uint32_t n) {
    if (n == 0 || n > cached_edges || codes_budget_.standing_down()) return false;
    // Filling an entry costs about as much as dropping a chunk's worth of
    // others.
    codes_budget_.writes += 2 * chunk + n;
    std::uint32_t& filled = filled_in_[std::size_t(&c - codes_.data())];
    codes_budget_.fills += filled == codes_budget_.epoch;
    filled = codes_budget_.epoch;
    // On data whose statistics keep moving, exchanges drop codes often and
    // this runs for some symbols in thirty (on a shared library, for one in
    // forty): the path is stored and its code gathered over a fixed number
    // of places, without a loop whose end follows the path's length (the
    // loops over the path and the spares had ended in 1.5 mispredicted
    // branches a call).
    const std::uint32_t* const climbed = t.scratch_.data();
    const bool shortcut = t.climbed_shortcut(n);
    c.first = std::uint16_t(shortcut ? climbed[0] : t.no_shortcut());
    const std::uint32_t levels = n - shortcut;
    c.levels = std::uint8_t(levels);
    // The code, the leaf's own bit lowest: bit i is place i's lowest bit.
    // Past the path the places climbed are stale and their bits cut off.
    static_assert(1 + 20 <= code_tree::scratch_min && cached_edges < 20, "the places read lie in scratch_");
    const std::uint32_t* const places = climbed + shortcut;
    const std::uint64_t low = std::uint64_t(low_bits_of_20(places)) << shortcut | (climbed[0] & 1);
    c.code.make(low & ((std::uint64_t(2) << (n - 1)) - 1), n);
    c.kind = settled(c);
    // The chunk's places past the path are spares; the place after the
    // chunk is the root's (0) for a path the chunk holds, and entries past
    // both are never read.
    static_assert(chunk == 8 && cached_edges == 19, "the chunk, the place after it and the rest");
    store_path_places(c.path, places, levels, std::uint16_t(t.spare(0)));
    // Parents stand before their children: the leaf's place is the deepest.
    codes_watch_ = std::max(codes_watch_, climbed[0]);
    return true;
}

void code_cache::stand_down() {
    codes_budget_.stand_down();
    for (leaf_code& c : codes_) c.kind = leaf_state::not_cached;
    codes_watch_ = 0;
}

bool code_cache::check(const code_tree& t) const {
    for (std::uint32_t s = 0; s < codes_.size(); ++s) {
        const leaf_code& c = codes_[s];
        if (c.kind == leaf_state::not_cached) continue;
        if (s >= t.alphabet_size || t.is_new(s)) return false;
        // A fresh climb, leaf first.
        std::vector<std::uint32_t> climbed;
        for (std::uint32_t p = t.where(s); p != 0; p = t.where(t.parent_at(p))) climbed.push_back(p);
        const std::uint32_t n = std::uint32_t(climbed.size());
        if (n == 0 || n > cached_edges || climbed[0] > codes_watch_) return false;
        const bool shortcut = (n >= 2 ? climbed[1] : 0) + 1 == climbed[0];
        if (c.first != (shortcut ? climbed[0] : t.no_shortcut()) || c.levels != n - shortcut) return false;
        std::uint64_t bits = 0;
        for (std::uint32_t i = 0; i < n; ++i) bits |= std::uint64_t(climbed[i] & 1) << i;
        if (c.code.count != n || c.code.bits() != bits) return false;
        for (std::uint32_t i = 0; i < c.levels; ++i)
            if (c.path[i] != climbed[i + shortcut]) return false;
        for (std::uint32_t i = c.levels; i < chunk; ++i)
            if (c.path[i] != t.spare(i)) return false;
        if (c.levels <= chunk && c.path[chunk] != 0) return false;
        if (c.kind == leaf_state::deferred && c.own != climbed[0]) return false;
        if (c.kind != leaf_state::deferred && c.kind != settled(c)) return false;
    }
    return true;
}

}  // namespace ahuff
