#include "model/decode_table.hpp"

#include <algorithm>
#include <cstring>

namespace ahuff {

std::uint32_t decode_table::fill_entry(const code_tree& t, std::uint32_t i) {
    const std::uint32_t root = t.root(), escape = t.escape;
    std::uint32_t x = root;
    unsigned length = 0;
    std::uint32_t deepest = 0;
    while (x > escape && length < table_bits) {
        const unsigned b = (i >> (table_bits - 1 - length)) & 1;
        const std::uint32_t p = 2 * (root - x) + 2 - b;
        x = t.node_[p];
        deepest = p;  // positions grow down a path
        ++length;
    }
    const std::uint32_t entry = make_entry(x, length, escape);
    // While the table stands down, the walk is all a lookup does.
    if (table_budget_.standing_down()) return entry;
    table_watch_ = std::max(table_watch_, deepest);
    // Every index that starts with these `length` bits takes the same
    // walk: all of them are filled at once, the walk being what a fill
    // costs (a leaf 4 bits deep would otherwise be walked to 64 times).
    // The budget counts the walk.
    const unsigned free_bits = table_bits - length;
    std::fill_n(&table_[std::size_t(i >> free_bits) << free_bits], std::size_t(1) << free_bits, entry);
    ++table_budget_.writes;
    return entry;
}

void decode_table::stand_down() {
    table_budget_.stand_down();
    std::fill(table_.begin(), table_.end(), none);
    table_watch_ = 0;
}

// The code of position p, first bit highest, and its length, in code and
// depth; false when it is longer than table_bits. A cached leaf holds its
// own (nothing has moved yet); others are climbed, their own bit lowest.
// On a shared library nearly every exchange is between leaves.
AHUFF_FORCE_INLINE inline bool decode_table::table_range(const code_tree& t, const code_cache& cache, std::uint32_t p,
                                                         std::uint32_t& code, unsigned& depth) {
    code = 0;
    depth = 0;
    const std::uint32_t y = t.node_[p];
    if (y < t.alphabet_size && cache.enabled() && cache.codes_[y].kind != leaf_state::not_cached) {
        const code_word& c = cache.codes_[y].code;
        if (c.count > table_bits) return false;
        code = std::uint32_t(c.bits());
        depth = c.count;
        return true;
    }
    // Only the decoder's loop of a cached alphabet fills the table, and
    // such a tree has no groups: a parent's position is its entry of pos_.
    const std::uint32_t* const pos = t.pos_.data();
    const std::uint32_t above = t.above_root();
    for (; p != 0; p = pos[code_tree::parent_above(above, p)]) {
        if (depth == table_bits) return false;  // deeper than any entry goes
        code |= (p & 1) << depth++;
    }
    return true;
}

// The entries of the code `code` of `depth` bits, all set to `entry`;
// false when that stood the table down.
AHUFF_FORCE_INLINE inline bool decode_table::rewrite_range(std::uint32_t code, unsigned depth, std::uint32_t entry) {
    const unsigned free_bits = table_bits - depth;
    table_budget_.writes += std::size_t(1) << free_bits;
    if (table_budget_.writes > write_cap_) [[unlikely]] {
        stand_down();
        return false;
    }
    std::fill_n(&table_[std::size_t(code) << free_bits], std::size_t(1) << free_bits, entry);
    return true;
}

// The entries of the code `from` copied to those of `code`, both of
// `depth` bits; false when that stood the table down.
AHUFF_FORCE_INLINE inline bool decode_table::copy_range(std::uint32_t from, std::uint32_t code, unsigned depth) {
    const unsigned free_bits = table_bits - depth;
    table_budget_.writes += std::size_t(1) << free_bits;
    if (table_budget_.writes > write_cap_) [[unlikely]] {
        stand_down();
        return false;
    }
    // Two entries at a time, not through memmove: most ranges moved so
    // are of 2 to 8 entries.
    const std::uint32_t* const src = &table_[std::size_t(from) << free_bits];
    std::uint32_t* const dst = &table_[std::size_t(code) << free_bits];
    if (free_bits == 0) {
        dst[0] = src[0];
        return true;
    }
    for (std::size_t i = 0; i < std::size_t(1) << free_bits; i += 2) {
        std::uint64_t two;
        std::memcpy(&two, src + i, 8);
        std::memcpy(dst + i, &two, 8);
    }
    return true;
}

void decode_table::forget_entries_through(const code_tree& t, const code_cache& cache, std::uint32_t p,
                                          std::uint32_t x) {
    std::uint32_t code;
    unsigned depth;
    if (!table_range(t, cache, p, code, depth)) return;
    rewrite_range(code, depth, x <= t.escape ? make_entry(x, depth, t.escape) : none);
}

// The code and depth of position q, as table_range gives them, with the
// climb ending where it meets the last one (see climb_memo).
AHUFF_FORCE_INLINE inline bool decode_table::shared_range(const code_tree& t, const code_cache& cache, climb_memo& m,
                                                          std::uint32_t q, std::uint32_t& code, unsigned& depth) {
    const std::uint32_t y = t.node_[q];
    if (y < t.alphabet_size && cache.enabled() && cache.codes_[y].kind != leaf_state::not_cached)
        return table_range(t, cache, q, code, depth);
    code = 0;
    depth = 0;
    // As table_range climbs (no groups in a cached alphabet).
    const std::uint32_t* const pos = t.pos_.data();
    const std::uint32_t above = t.above_root();
    std::uint32_t p = q;
    for (; p != 0; p = pos[code_tree::parent_above(above, p)]) {
        if (depth < m.n && m.seen[depth] == p) {
            code |= m.code >> depth << depth;
            depth = m.depth;
            m.code = code;
            return true;
        }
        if (depth == table_bits) {
            m.n = 0;  // deeper than any entry goes
            return false;
        }
        m.seen[depth] = p;
        code |= (p & 1) << depth++;
    }
    m.n = depth;
    m.code = code;
    m.depth = depth;
    return true;
}

void decode_table::forget_run_through(const code_tree& t, const code_cache& cache, std::uint32_t a, std::uint32_t b,
                                      std::uint32_t x) {
    // Each node of a..b-1 moves one place on, its subtree with it: where
    // the place it comes to is as deep as the one it leaves, the entries
    // through the new place are those through the old one, copied (no
    // range holds another: no node of a block is below another). Else,
    // and at a, they are rewritten as before. From the last place back,
    // each range read before it is written; the writes are as many as
    // before, and a stand-down comes where it would have come.
    const std::uint32_t end = std::min(b, table_watch_);
    climb_memo m;
    std::uint32_t code, from;
    unsigned depth, from_depth;
    bool in = shared_range(t, cache, m, end, code, depth);
    for (std::uint32_t q = end; q > a; --q) {
        const bool from_in = shared_range(t, cache, m, q - 1, from, from_depth);
        if (in) {
            const bool copied = from_in && from_depth == depth;
            if (!(copied ? copy_range(from, code, depth) : rewrite_range(code, depth, none))) return;
        }
        in = from_in;
        code = from;
        depth = from_depth;
    }
    if (in) rewrite_range(code, depth, x <= t.escape ? make_entry(x, depth, t.escape) : none);
}

void decode_table::forget_pair_through(const code_tree& t, const code_cache& cache, std::uint32_t a,
                                       std::uint32_t xa, std::uint32_t b, std::uint32_t xb) {
    climb_memo m;
    std::uint32_t code_a, code_b;
    unsigned depth_a, depth_b;
    const bool in_a = a <= table_watch_ && shared_range(t, cache, m, a, code_a, depth_a);
    const bool in_b = b <= table_watch_ && shared_range(t, cache, m, b, code_b, depth_b);
    // An internal node that comes forward to a place as deep as its own,
    // in exchange for a leaf (the general update's exchange of a node that
    // passes a block of leaves), takes its entries with it (see
    // forget_run_through), copied before the range they come from is
    // written. Any other range leads to the leaf (or the escape node)
    // that comes, or is dropped. The writes are as many as before.
    auto entry = [&t](std::uint32_t x, unsigned depth) { return x <= t.escape ? make_entry(x, depth, t.escape) : none; };
    const bool carried = in_a && in_b && depth_a == depth_b && xa > t.escape && xb <= t.escape;
    if (in_a && !(carried ? copy_range(code_b, code_a, depth_a) : rewrite_range(code_a, depth_a, entry(xa, depth_a))))
        return;
    if (in_b) rewrite_range(code_b, depth_b, entry(xb, depth_b));
}

void decode_table::trade_leaf_entries(const code_tree& t, const code_cache& cache, std::uint32_t a,
                                      std::uint32_t b) {
    // Each range then leads to the other leaf, after as many bits as
    // before: an entry without the rare flag.
    const std::uint32_t na = t.node_[a], nb = t.node_[b];
    // Both cached and within the table, but not as deep (trade_leaves
    // takes those that are): on a shared library, one trade in four.
    const code_cache::leaf_code& ca = cache.codes_[na];
    const code_cache::leaf_code& cb = cache.codes_[nb];
    if (ca.kind != leaf_state::not_cached && cb.kind != leaf_state::not_cached && b <= table_watch_ &&
        std::max(ca.code.count, cb.code.count) <= table_bits) {
        const unsigned fa = table_bits - ca.code.count, fb = table_bits - cb.code.count;
        const std::uint64_t writes = table_budget_.writes + (std::size_t(1) << fa) + (std::size_t(1) << fb);
        if (writes <= write_cap_) {
            table_budget_.writes = writes;
            fill_code(ca.code, fa, ca.code.count | nb << node_shift);
            fill_code(cb.code, fb, cb.code.count | na << node_shift);
            return;
        }
    }
    std::uint32_t code;
    unsigned depth;
    if (table_range(t, cache, a, code, depth) && !rewrite_range(code, depth, depth | nb << node_shift)) return;
    if (b <= table_watch_ && table_range(t, cache, b, code, depth)) rewrite_range(code, depth, depth | na << node_shift);
}

bool decode_table::check(const code_tree& t) const {
    for (std::uint32_t i = 0; i < table_.size(); ++i) {
        if (table_[i] == none) continue;
        if (table_budget_.standing_down()) return false;
        std::uint32_t x = t.root();
        unsigned length = 0;
        while (x > t.escape && length < table_bits) {
            const std::uint32_t p = 2 * (t.root() - x) + 2 - ((i >> (table_bits - 1 - length)) & 1);
            if (p > table_watch_) return false;
            x = t.node_[p];
            ++length;
        }
        if (table_[i] != make_entry(x, length, t.escape)) return false;
    }
    return true;
}

}  // namespace ahuff
