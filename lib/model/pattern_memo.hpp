// What the bare update does from each state of a small tree, remembered.
//
// On a short pattern repeated, the tree of a few leaves comes back to the
// same few states over and over, and in each the same symbol makes the
// same exchanges: the bare loops redo them at 140 to 270 instructions a
// symbol (patterns of 2 to 8 bytes). The memo records, for each state met
// and each leaf, the code, the state that follows and the weights that
// change, so that a symbol seen from that state before costs a lookup and
// a few additions (a decoder's lookup is a table on the code's first bits,
// filled once a state comes back), and a run of one symbol whose step
// leads back to its own state costs its codes and one pass of additions.
//
// What a state is. The bare update's every decision is a comparison of two
// neighbours' weights in the order list: equal, one apart, or further. So
// the nodes by position and the differences between neighbours' weights
// decide what any symbol does, and not the weights themselves, which only
// grow. A difference of `saturated` or more counts as one value in the
// key: an update changes each place's weight once, by 1 or 2, so such a
// difference is still at least 2 at every comparison, which then comes out
// alike (with the exact differences, a pattern of two symbols at unequal
// rates makes a new state at every symbol: the root's children drift
// apart). The weights stay real through the memo's steps, by the changes
// each step records (a place's weight only ever grows, by 1 or 2). Where a
// step brings a saturated difference down, the difference it leaves is
// watched: when it is not what the recorded next state says, the next
// state is looked up by its key instead, and kept as the step's other
// next state (a difference that swings around the cap had cost a lookup
// at nearly every symbol: a wide decoder led by a stream of 0x55 bytes
// took 38% more instructions than without the memo).
//
// Invariants: a state's steps are those the bare update makes from its
// nodes with any weights whose capped differences are its key; nothing in
// the memo is part of the tree between its loops, so there is nothing to
// check against the tree (the exactness tests compare streams and trees
// with the literal model's through every path of it).
//
// The tree's nodes and positions (node_, pos_) are those of the state the
// memo last left the tree in: the memo's loops write them back (see
// symbol_tree's memo loops) before anything else reads them. The weights
// are always the tree's own.
//
// Bounds. Trees of up to max_places positions (64 leaves and the escape
// node; a cycle of 20 to 64 bytes had taken the bare loops at 1.3 to 1.9
// times the plain model's speed), up to max_states states and max_steps
// steps (fewer states for more leaves: the tables stay under 2 MB).
// Recording a step costs about 2500 instructions in a tree of 32 leaves,
// and there a recorded step saves little over the bare update (it changes
// nearly as many weights as the update makes moves). Where the states keep
// coming (random data over a few values, a decoder led by a ruler
// sequence), each costs a key and a recorded step on top of the bare
// update, so the memo gives up when it records more than one step in
// sixteen symbols, or runs out of states, and tries again only after a
// wait that doubles each time (with one step in eight and trees of up to
// 32 leaves, a large alphabet's pairs of a Fibonacci word over 16 bytes
// took 16% more instructions than without the memo).
#pragma once

#include <cstdint>
#include <vector>

#include "bitstream/code_bits.hpp"
#include "model/zeroed_table.hpp"

namespace ahuff {

class pattern_memo {
public:
    static constexpr std::uint32_t none = 0xffffffffu;
    static constexpr std::uint32_t max_places = 129;
    static constexpr std::uint32_t max_states = 1024;
    static constexpr std::uint32_t max_steps = 16384;
    static constexpr std::uint32_t saturated = 4;

    // What a known symbol does from a state: the next state (none until
    // recorded), its weight changes and watches (in changes_ from `first`),
    // and its code, as a symbol's whole code.
    struct step {
        std::uint32_t next = none;
        std::uint32_t first = 0;
        std::uint8_t raised = 0, watched = 0;
        // It leads back to its own state with nothing watched (next is
        // then none): a run of its symbol takes it again and again (see
        // the memo's loops).
        bool loops = false;
        std::uint32_t symbol = 0;
        code_word code;
        // The state last found by key where a watch failed, and where its
        // own values of the watched differences are in changes_: where
        // a difference swings around `saturated`, the step keeps leading
        // to one of the two.
        std::uint32_t other = none, other_first = 0;
    };
    // A decoder's table on a code's first table_bits bits, by state: the
    // step's index in the steps << 8 | the code's length, 0 for a code
    // longer than that (or the escape node's).
    static constexpr unsigned table_bits = 8;
    // A weight change (place, amount), or a watch (place, the saturated
    // difference to the place before that the next state has there).
    struct change {
        std::uint8_t place, value;
    };

    // The tree has grown: every state is forgotten at the next enter.
    // The memo waits for the tree to settle: until `settle` symbols have
    // passed without a new one (a tree that keeps growing, as text's does
    // at its start, would make states for nothing).
    static constexpr std::uint32_t settle = 512;
    // `clock`: the root's weight then.
    // `places`: the tree's positions after it grew. A tree past
    // max_places has outgrown the memo, and only grows: its tables go, for
    // the larger tree's own (up to 2 MB of them).
    void tree_grew(std::uint64_t clock, std::uint32_t places) {
        grown_ = true;
        probe_left_ = 0;
        probed_ = false;
        settled_at_ = clock + 2 * settle;
        if (places > max_places && (states_ || !steps_.empty())) [[unlikely]]
            release();
    }
    // How many symbols the bare loops may code before the memo would
    // enter, the root's weight being `clock`: up to the tree's settling
    // (else a large alphabet's bare loop, which has no segments to stop
    // it, would take the whole input with the memo never asked again).
    std::size_t until_settled(std::uint64_t clock) const {
        return settled_at_ > clock ? std::size_t(settled_at_ - clock + 1) / 2 : ~std::size_t(0);
    }

    // Whether enter may find a state with the root's weight `clock`: a
    // test the loops make before their call (a decoder calls at every
    // segment, most of them while the memo waits).
    bool may_enter(std::uint64_t clock) const { return clock >= resume_at_ && clock >= settled_at_ && !probe_left_; }

    // The state of the tree of `places` positions, nodes `node` and
    // weights `w` by position (size: the alphabet size, top: the root's
    // number), found or added; none when the memo does not run now.
    std::uint32_t enter(const std::uint32_t* node, const std::uint32_t* w, std::uint32_t places,
                        std::uint32_t size, std::uint32_t top);
    // A decoder's try starts with a probe: a ruler sequence (a decoder led
    // by a stream of zero bytes) makes a new state at every symbol, and a
    // try recorded about 130 steps, at some 9000 instructions each, before
    // giving up (2% of such a decoder's instructions). While probing,
    // enter finds nothing; the bare loop codes one symbol at a time and
    // hands each tree after it to probe, which keeps a hash of its key.
    // The first hash that comes back ends the probe and the try goes on
    // (the next enter records as before; a hash that collides only lets a
    // try go on that would have given up later); where none has come back within
    // a few times the leaves (a cycle through every leaf comes back after
    // as many symbols), the memo gives up as after a try in which nothing
    // came back. Returns whether the probe goes on.
    bool probing() const { return probe_left_ != 0; }
    bool probe(const std::uint32_t* node, const std::uint32_t* w, std::uint32_t places);
    // The tree now in node and w follows state s by leaf `leaf`'s update,
    // which changed the weights from `before`: records the step and
    // returns the new state, or none when the memo gives up.
    std::uint32_t learn(std::uint32_t s, std::uint32_t leaf, const std::uint32_t* before, const std::uint32_t* node,
                        const std::uint32_t* w);
    // The state that follows step i (its index in the steps) whose watch
    // failed with the weights w: its other state where that one's values
    // hold, else found or added by its key; none when the memo gives up.
    std::uint32_t rekey(std::size_t i, const std::uint32_t* w);
    // Symbols taken by recorded steps.
    void hits(std::uint64_t n) {
        hits_ += n;
        taken_ += n;
    }
    // All of them, over every state forgotten too.
    std::uint64_t taken() const { return taken_; }

    // The tables as the memo's loops read them, valid until the next
    // learn or rekey.
    struct view {
        const step* steps;
        const change* changes;
        const std::uint8_t* leaf;
        const std::uint32_t* nodes;
        const std::uint32_t* table;
        const std::uint8_t* tabled;
        std::uint32_t shift, places;

        // The step of symbol x, a leaf of the tree; of leaf index i.
        const step& step_of(std::uint32_t s, std::uint32_t x) const { return at(s, leaf[x] - 1u); }
        const step& at(std::uint32_t s, std::uint32_t i) const { return steps[std::size_t(s) << shift | i]; }
        const std::uint32_t* nodes_of(std::uint32_t s) const { return nodes + std::size_t(s) * places; }
    };
    view here() const {
        return {steps_.data(), changes_.data(), leaf_.data(), nodes_.data(),
                table_.data(), tabled_.data(), shift_,        places_};
    }
    // A decoder's memo keeps the tables (from the next state found on).
    void decoding() {
        decoding_ = true;
        if (tabled_.size() < states_) {  // states found before
            tabled_.resize(states_);
            table_.resize(std::size_t(states_) << table_bits);
        }
    }
    // Fills state s's table (a decoder's, once the state comes back).
    void fill_table(std::uint32_t s);

    const std::uint32_t* nodes(std::uint32_t s) const { return nodes_.data() + std::size_t(s) * places_; }
    step& step_of(std::uint32_t s, std::uint32_t leaf) { return steps_[std::size_t(s) << shift_ | leaf]; }
    const change* changes(const step& t) const { return changes_.data() + t.first; }
    // The leaf index of symbol x, a leaf of the tree.
    std::uint32_t leaf_of(std::uint32_t x) const { return leaf_[x] - 1u; }
    std::uint32_t places() const { return places_; }
    // Saturated difference between the weights at p-1 and p.
    static std::uint8_t difference(const std::uint32_t* w, std::uint32_t p) {
        const std::uint32_t d = w[p - 1] - w[p];
        return std::uint8_t(d < saturated ? d : saturated);
    }

private:
    void reset(const std::uint32_t* node, std::uint32_t places, std::uint32_t size);
    // `barren`: nothing came back (the wait grows faster).
    void give_up(const std::uint32_t* w, bool barren = false);
    void release();
    std::uint32_t find_or_add(const std::uint32_t* node, const std::uint8_t* diff);
    // The capped differences of weights w, the key's second half (in scratch_).
    const std::uint8_t* key_of(const std::uint32_t* w, std::uint32_t places);
    static std::uint64_t hash(const std::uint32_t* node, const std::uint8_t* diff, std::uint32_t places);

    bool grown_ = true;
    std::uint32_t places_ = 0, leaves_ = 0, shift_ = 0, size_ = 0, top_ = 0, states_ = 0;
    std::vector<std::uint32_t> nodes_;   // by state, then position
    std::vector<std::uint8_t> diffs_;    // by state, then position (0 at the root)
    std::vector<step> steps_;            // by state, then leaf index
    std::vector<change> changes_;        // the steps' changes and watches
    std::vector<std::uint32_t> index_;   // open addressing over the keys: states, none for empty
    zeroed_table<std::uint8_t> leaf_;    // by symbol: leaf index + 1, 0 outside the tree
    std::vector<std::uint32_t> in_tree_; // the symbols with an entry in leaf_
    std::vector<std::uint8_t> scratch_;  // a key's differences
    std::vector<std::uint32_t> table_;   // by state, then a code's first bits (decoders only)
    std::vector<std::uint8_t> tabled_;   // by state: whether its table is filled
    bool decoding_ = false;
    std::uint64_t hits_ = 0, learned_ = 0, taken_ = 0;
    // The memo waits until the root's weight reaches resume_at_, after
    // giving up; the wait doubles at each give-up.
    std::uint64_t resume_at_ = 0, wait_ = std::uint64_t(1) << 17;
    std::uint64_t settled_at_ = 0;  // the root's weight from which the tree counts as settled
    // A decoder's probe before a try (see probe): symbols left to it, the
    // hashes of the keys seen, and whether the last one saw a key again.
    std::uint32_t probe_left_ = 0;
    bool probed_ = false;
    std::vector<std::uint64_t> probed_keys_;
};

}  // namespace ahuff
