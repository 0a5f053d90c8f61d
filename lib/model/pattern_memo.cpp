// The memo's states: keys, the index over them, and the recorded steps.
#include "model/pattern_memo.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ahuff {
namespace {

constexpr std::uint32_t index_size = 2 * pattern_memo::max_states;  // a power of 2

}  // namespace

std::uint32_t pattern_memo::enter(const std::uint32_t* node, const std::uint32_t* w, std::uint32_t places,
                                  std::uint32_t size, std::uint32_t top) {
    if (probe_left_ || w[0] < resume_at_ || w[0] < settled_at_) return none;
    if (grown_ || places != places_) {
        if (decoding_ && !probed_) {
            std::uint32_t leaves = 0;
            for (std::uint32_t p = 0; p < places; ++p) leaves += node[p] < size;
            probe_left_ = 4 * leaves + 16;
            probed_keys_.clear();
            return none;
        }
        probed_ = false;
        top_ = top;
        reset(node, places, size);
    }
    const std::uint32_t s = find_or_add(node, key_of(w, places_));
    if (s == none) give_up(w);
    return s;
}

const std::uint8_t* pattern_memo::key_of(const std::uint32_t* w, std::uint32_t places) {
    scratch_.resize(places);
    scratch_[0] = 0;
    for (std::uint32_t p = 1; p < places; ++p) scratch_[p] = difference(w, p);
    return scratch_.data();
}

bool pattern_memo::probe(const std::uint32_t* node, const std::uint32_t* w, std::uint32_t places) {
    const std::uint64_t h = hash(node, key_of(w, places), places);
    if (std::find(probed_keys_.begin(), probed_keys_.end(), h) != probed_keys_.end()) {
        probe_left_ = 0;
        probed_ = true;
        return false;
    }
    probed_keys_.push_back(h);
    if (--probe_left_ != 0) return true;
    give_up(w, true);
    return false;
}

void pattern_memo::reset(const std::uint32_t* node, std::uint32_t places, std::uint32_t size) {
    grown_ = false;
    if (leaf_.size() != size) {
        leaf_ = zeroed_table<std::uint8_t>(size);
        in_tree_.clear();
    }
    for (const std::uint32_t x : in_tree_) leaf_[x] = 0;
    in_tree_.clear();
    size_ = size;
    places_ = places;
    for (std::uint32_t p = 0; p < places; ++p)
        if (node[p] < size) {
            in_tree_.push_back(node[p]);
            leaf_[node[p]] = std::uint8_t(in_tree_.size());
        }
    leaves_ = std::uint32_t(in_tree_.size());
    // A state's steps at a power of 2 apart: the loops find one with a
    // shift.
    shift_ = std::uint32_t(std::bit_width(std::max<std::uint32_t>(leaves_, 1) - 1));
    states_ = 0;
    nodes_.clear();
    diffs_.clear();
    steps_.clear();
    changes_.clear();
    table_.clear();
    tabled_.clear();
    index_.assign(index_size, none);
    // The counts go on: a tree that keeps growing (a large alphabet's
    // pairs arriving one by one) makes states that never come back.
}

void pattern_memo::release() {
    grown_ = true;
    states_ = 0;
    for (const std::uint32_t x : in_tree_) leaf_[x] = 0;
    in_tree_ = {};
    nodes_ = {};
    diffs_ = {};
    steps_ = {};
    changes_ = {};
    index_ = {};
    table_ = {};
    tabled_ = {};
}

void pattern_memo::give_up(const std::uint32_t* w, bool barren) {
    // Forgotten, to start afresh after the wait: the input may have
    // changed its shape by then.
    grown_ = true;
    resume_at_ = std::uint64_t(w[0]) + wait_;
    wait_ = std::min<std::uint64_t>((barren || hits_ < 2 * learned_ ? 4 : 2) * wait_, std::uint64_t(1) << 26);
    hits_ = learned_ = 0;
}

std::uint64_t pattern_memo::hash(const std::uint32_t* node, const std::uint8_t* diff, std::uint32_t places) {
    std::uint64_t h = 0x9e3779b97f4a7c15u;
    for (std::uint32_t p = 0; p < places; ++p) h = (h ^ (std::uint64_t(node[p]) << 3 | diff[p])) * 0xff51afd7ed558ccdu;
    return h ^ (h >> 29);
}

std::uint32_t pattern_memo::find_or_add(const std::uint32_t* node, const std::uint8_t* diff) {
    const std::size_t n = places_;
    std::uint32_t i = std::uint32_t(hash(node, diff, places_)) & (index_size - 1);
    for (;; i = (i + 1) & (index_size - 1)) {
        const std::uint32_t s = index_[i];
        if (s == none) break;
        if (std::memcmp(diffs_.data() + s * n, diff, n) == 0 &&
            std::memcmp(nodes_.data() + s * n, node, n * sizeof *node) == 0)
            return s;
    }
    // At most max_steps steps in all: a tree of many leaves has fewer
    // states (the memo's tables stay under 2 MB).
    if (states_ == max_states || (std::size_t(states_ + 1) << shift_) > max_steps) return none;
    const std::uint32_t s = states_++;
    index_[i] = s;
    nodes_.insert(nodes_.end(), node, node + n);
    diffs_.insert(diffs_.end(), diff, diff + n);
    steps_.resize(std::size_t(states_) << shift_);
    // Each leaf's code, climbed in the state's nodes: the internal node
    // numbered top - k has its children at positions 2k+1 and 2k+2, the
    // 1 bit at the odd one.
    std::uint32_t at[max_places];  // by top - internal node: its position
    for (std::uint32_t p = 0; p < n; ++p)
        if (node[p] >= size_ && top_ - node[p] < max_places) at[top_ - node[p]] = p;
    for (std::uint32_t p = 1; p < n; ++p) {
        if (node[p] >= size_) continue;
        std::uint64_t bits = 0;
        std::uint32_t length = 0;
        for (std::uint32_t q = p; q != 0; q = at[(q - 1) >> 1]) bits |= std::uint64_t(q & 1) << length++;
        step& t = step_of(s, leaf_of(node[p]));
        t.code.make(bits, length);
        t.symbol = node[p];
    }
    // A decoder's table waits for the state's second visit (see fill_table):
    // on data whose states never come back it would cost more than the walk.
    if (decoding_) {
        table_.resize(std::size_t(states_) << table_bits);
        tabled_.push_back(0);
    }
    return s;
}

void pattern_memo::fill_table(std::uint32_t s) {
    if (!decoding_ || tabled_.size() <= s) return;
    tabled_[s] = 1;
    std::uint32_t* const table = table_.data() + (std::size_t(s) << table_bits);
    for (std::uint32_t leaf = 0; leaf < leaves_; ++leaf) {
        const step& t = step_of(s, leaf);
        if (t.code.count > table_bits) continue;
        const unsigned free = table_bits - t.code.count;
        const std::uint32_t e = (s << shift_ | leaf) << 8 | t.code.count;
        const std::uint32_t from = std::uint32_t(t.code.bits()) << free;
        for (std::uint32_t j = 0; j < (1u << free); ++j) table[from + j] = e;
    }
}

std::uint32_t pattern_memo::learn(std::uint32_t s, std::uint32_t leaf, const std::uint32_t* before,
                                  const std::uint32_t* node, const std::uint32_t* w) {
    ++learned_;
    // Over a window: an input that turns from a pattern to noise gives up
    // as soon as one that is noise from the start.
    if (hits_ > (std::uint64_t(1) << 20)) {
        hits_ /= 2;
        learned_ /= 2;
    }
    // More than one step recorded in sixteen symbols, past a start: the
    // states keep coming, and the memo costs more than it saves.
    if (learned_ > 128 && 16 * learned_ > hits_) {
        give_up(w);
        return none;
    }
    const std::size_t n = places_;
    const std::uint32_t next = find_or_add(node, key_of(w, places_));
    if (next == none) {
        give_up(w);
        return none;
    }
    const std::uint32_t first = std::uint32_t(changes_.size());
    std::uint32_t raised = 0, watched = 0;
    for (std::uint32_t p = 1; p < n; ++p)
        if (w[p] != before[p]) {
            changes_.push_back({std::uint8_t(p), std::uint8_t(w[p] - before[p])});
            ++raised;
        }
    // A saturated difference that the step brings down: the place's weight
    // grew more than the one before it (the root's always grows by 2).
    const std::uint8_t* const was = diffs_.data() + std::size_t(s) * n;
    for (std::uint32_t p = 1; p < n; ++p) {
        const std::uint32_t grew = w[p] - before[p], grew_before = w[p - 1] - before[p - 1];
        if (was[p] == saturated && grew > grew_before) {
            changes_.push_back({std::uint8_t(p), scratch_[p]});
            ++watched;
        }
    }
    step& t = step_of(s, leaf);
    t.next = next;
    t.first = first;
    t.raised = std::uint8_t(raised);
    t.watched = std::uint8_t(watched);
    // A step that loops is kept apart from the others (next stays none),
    // so that the loops' test for it is made only off their main path.
    t.loops = next == s && watched == 0;
    if (t.loops) t.next = none;
    return next;
}

std::uint32_t pattern_memo::rekey(std::size_t i, const std::uint32_t* w) {
    const step& t = steps_[i];
    const change* const watches = changes_.data() + t.first + t.raised;
    if (t.other != none) {
        bool same = true;
        for (unsigned j = 0; j < t.watched; ++j)
            same &= difference(w, watches[j].place) == changes_[t.other_first + j].value;
        if (same) return t.other;
    }
    const std::size_t n = places_;
    // A copy: find_or_add may grow nodes_.
    std::uint32_t node[max_places];
    std::memcpy(node, nodes(t.next), n * sizeof *node);
    const std::uint32_t s = find_or_add(node, key_of(w, places_));
    if (s == none) {
        give_up(w);
        return none;
    }
    step& u = steps_[i];  // find_or_add may have grown steps_
    u.other = s;
    u.other_first = std::uint32_t(changes_.size());
    for (unsigned j = 0; j < u.watched; ++j) {
        const std::uint8_t p = changes_[u.first + u.raised + j].place;
        changes_.push_back({p, scratch_[p]});
    }
    return s;
}

}  // namespace ahuff
