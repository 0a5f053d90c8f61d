// The per-leaf code cache of small alphabets: each leaf's code word and the
// positions of its path, so that coding a known symbol sends one word and
// raises the weights along a stored path without climbing the tree.
//
// Most updates change weights only: on text less than one symbol in a
// hundred makes an exchange, and nearly all exchanges are among the light
// nodes at the end of the list. An exchange drops the entries of the
// leaves below the nodes it moves, and only those (see
// symbol_tree::moving); two leaves that trade places trade their entries.
//
// Invariants (check() tests them), for every leaf with an entry:
//   - its code word and path are what a fresh climb from the leaf gives;
//   - unless deferred, it is near_root exactly when its path has at most
//     near_levels places;
//   - the chunk's places past the path are spares, and the place after
//     the chunk is the root's (0) when the path ends within it;
//   - no position on its path lies past codes_watch_;
//   - a deferred leaf's `own` is its position.
//
// Standing down. Where the nodes a level or two below the root trade
// places at nearly every symbol (a short pattern repeated, a stream of zero
// bytes handed to the decoder), each move drops the codes of most leaves,
// to be climbed for again at once, and the decode table rewrites hundreds
// of entries for a code of two bits: on a stream of zero bytes 71% of
// decoding went into the table's writes and 14% into dropping codes. Each
// of the two counts what it writes in a segment (cache_budget), and after
// a segment that wrote more per update than it may (or, the code cache,
// where most updates were general ones, whose moves all go through the
// caches' hooks), it stands down: it holds nothing, is watched nowhere and
// fills nothing, so that moves cost it nothing and each symbol climbs (or
// walks) as the plain form does. It comes back after a number of segments
// that doubles each time it has to stand down again at once. What a cache
// holds changes nothing but the speed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "bitstream/code_bits.hpp"
#include "common/compiler.hpp"
#include "model/code_tree.hpp"

namespace ahuff {

// What an entry holds: nothing, a code and path, or a code and path whose
// raise of the ancestors waits for the segment's end (see
// segment_planner.hpp). A leaf near the root, whose path has at most
// near_levels places to check, is near_root instead of cached (while not
// deferred): where a few such leaves take nearly every symbol, none of
// them can be deferred, and their raise is those places and the root's,
// not the chunk of spares (see symbol_tree::raise_near_head).
enum class leaf_state : std::uint8_t { not_cached = 0, cached = 1, deferred = 2, near_root = 3 };

// What a cache spends in a segment, and how long it stands down.
struct cache_budget {
    std::uint64_t writes = 0;  // entries written or dropped in this segment
    std::uint64_t fills = 0;   // entries filled again in this segment (see code_cache::remember)
    std::uint64_t moves = 0;   // general updates in this segment, with the caches' hooks
    std::uint32_t epoch = 1;   // counts the segments
    std::uint32_t off = 0;     // segments it still stands down
    std::uint32_t run = 0;     // how long it stands down the next time, less 1, halved
    bool cold = true;          // this segment began with the cache empty (see over)

    bool standing_down() const { return off != 0; }
    // At a segment's end: whether the cache must stand down now, having
    // written more than `allowed`, filled entries again more than
    // `misses` times (an entry that is dropped before it serves a second
    // symbol only costs its fill), or seen more than `most_moves` general
    // updates (which pay for the hooks and never take a cached raise). A
    // segment it stood down counts down; a segment within budget halves
    // the next stand-down, so that data that thrashes the cache in most
    // segments, not all, keeps it down for long (a stream of 0x55 bytes
    // into a trained tree: 43% fewer instructions than forgetting at
    // once). A segment that began with the cache empty (the first, or the
    // first after standing down) is not held to its general updates: each
    // leaf's first symbol there takes one (random bytes held to them with
    // a bar of a quarter: 13% more instructions). Nor does it halve the
    // next stand-down when it has more than `most_moves` of them, so that
    // a trial on data that keeps the cache down does not shorten the next
    // one.
    bool over(std::uint64_t allowed, std::uint64_t misses, std::uint64_t most_moves = ~std::uint64_t(0)) {
        const std::uint64_t spent = writes, filled = fills, moved = moves;
        writes = fills = moves = 0;
        ++epoch;
        const bool was_cold = cold;
        cold = false;
        if (off) {
            --off;
            cold = off == 0;
            return false;
        }
        if (spent <= allowed && filled <= misses) {
            if (moved <= most_moves)
                run /= 2;
            else if (!was_cold)
                return true;
            return false;
        }
        return true;
    }
    // Stands down, for twice as many segments (plus one) as `run` says,
    // and at most 1023: where the caches thrash, the segments they come
    // back for cost several times what a bare segment does.
    void stand_down() {
        if (!off) off = run = std::min<std::uint32_t>(2 * run + 1, 1023);
        writes = fills = moves = 0;
    }
};

class code_cache {
public:
    // Paths up to this many edges are cached per leaf, in alphabets of up
    // to 256 symbols (positions then fit 16 bits). 22 edges cover nearly
    // every code a settled tree gives, and the entry fills a cache line.
    //
    // The raise along a cached path always runs over the first `chunk`
    // places: shorter paths are padded with spare positions past the list,
    // each behind a position of the largest weight, so that their check
    // always passes and their raises (which may wrap) do no harm. A loop
    // of as many rounds as the path is long would end in a mispredicted
    // branch on nearly every symbol, and the next symbol would wait for
    // it; most codes of a settled byte alphabet are 8 bits or shorter.
    // Each place has a spare of its own, so that the padding does not
    // chain one raise to the next through the same memory.
    static constexpr unsigned cached_edges = 19;
    static constexpr unsigned chunk = code_tree::spares;
    static constexpr std::uint32_t cached_alphabet = 256;
    // What raise_cached_head leaves for the path past the chunk.
    static constexpr unsigned rest_of_path = chunk + 1;
    // Paths of at most this many places to check are near_root: four
    // instead of two took bytes of 16 values at random (leaves four levels
    // down) from 1.94 to 2.28 times the plain model's speed decoding, and
    // the bench slices up to 0.7% fewer instructions; their raise checks
    // the second pair only for paths that have one.
    static constexpr unsigned near_levels = 4;

    struct leaf_code {
        code_word code;              // the path bits
        leaf_state kind = leaf_state::not_cached;
        std::uint8_t levels = 0;     // entries of path in use
        std::uint16_t first = 0;     // raised without a check: the leaf if it stands right
                                     // behind its parent, else the no_shortcut() slot
        std::uint16_t own = 0;       // the leaf's position, while deferred
        std::uint16_t path[cached_edges] = {};  // the positions to check and raise, leaf side first
        // While deferred: the leaf's weight (its low 32 bits) at which the
        // updates counted reach its budget. The count itself is the
        // weight's growth since the segment's start (see
        // segment_planner::deferred_from_).
        std::uint32_t limit = 0;
    };
    static_assert(sizeof(leaf_code) == 64, "one cache line per leaf");

    // What a cached entry that is not deferred holds: cached, or near_root
    // for a short path.
    static leaf_state settled(const leaf_code& c) {
        return c.levels <= near_levels ? leaf_state::near_root : leaf_state::cached;
    }

    // Whether the cache is in use: alphabets of up to cached_alphabet symbols.
    bool enabled() const { return !codes_.empty(); }
    // The cached code word of known leaf s, or nullptr while none is cached.
    const code_word* cached_code(std::uint32_t s) const {
        if (codes_.empty() || codes_[s].kind == leaf_state::not_cached) return nullptr;
        return &codes_[s].code;
    }

    // The invariants above, against the tree; for tests.
    bool check(const code_tree& t) const;

protected:
    // Sets the cache up for an alphabet of n symbols.
    void enable(std::uint32_t n);
    // Entries written or dropped per update that a segment may spend.
    static constexpr std::uint64_t writes_per_update = 16;
    // Drops every entry and caches none until the budget lets it again.
    void stand_down();
    // Drops the entries of the leaves below node x. A leaf's own entry is
    // dropped inline: near the root of a small tree (a short pattern
    // repeated) the nodes that move are leaves half the time, and the call
    // cost more than the drop. So are those of a node right above two
    // leaves, most of the nodes that move deep in a tree of near-equal
    // counts (the call and the walk had cost 80 instructions there): a
    // leaf past the watch has no entry, and dropping it again does no
    // harm; the budget counts the three nodes as the walk does.
    void forget_codes_below(const code_tree& t, std::uint32_t x) {
        const std::uint32_t size = t.alphabet_size;
        if (x < size) {
            codes_[x].kind = leaf_state::not_cached;
            ++codes_budget_.writes;
            return;
        }
        if (x > t.escape) {
            const std::uint32_t p = 2 * (t.root() - x) + 1;
            const std::uint32_t y0 = t.node_[p], y1 = t.node_[p + 1];
            if ((y0 | y1) < size) {
                codes_[y0].kind = leaf_state::not_cached;
                codes_[y1].kind = leaf_state::not_cached;
                codes_budget_.writes += 3;
                return;
            }
        }
        forget_codes_through(t, x);
    }
    void forget_codes_through(const code_tree& t, std::uint32_t x);
    // Two leaves that trade places trade their entries, whole: everything
    // in one but the deferred state (which neither has then) is its
    // place's. As whole lines, not field by field, which had taken 40
    // instructions a trade.
    static void trade_entries(leaf_code& x, leaf_code& y) {
        static_assert(std::is_trivially_copyable_v<leaf_code> && sizeof(leaf_code) == 64);
        swap_64_bytes(&x, &y);
    }
    // Keeps the path just climbed (n edges, in t.scratch_) as c, if it is
    // short enough.
    bool remember(const code_tree& t, leaf_code& c, std::uint32_t n);

    // By leaf; cached_alphabet entries, so that a byte beyond N reads a
    // leaf that is never cached.
    std::vector<leaf_code> codes_;
    std::uint32_t codes_watch_ = 0;     // no path of a cached leaf goes below this position
    std::vector<std::uint32_t> stack_;  // for forget_codes_through
    // By leaf: the segment (codes_budget_.epoch) in which its entry was
    // last filled. Only a second fill in one segment counts against the
    // cache: after standing down it starts empty, and on data that uses
    // every byte value it fills most entries once before they serve.
    std::vector<std::uint32_t> filled_in_;
    cache_budget codes_budget_;

    friend class decode_table;
    friend class segment_planner;
};

}  // namespace ahuff
