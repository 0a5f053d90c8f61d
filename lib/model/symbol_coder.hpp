// One stream's coder, either direction: the model, the front end and the
// bit stream, with the symbol loop kept here in one visible place. The
// programs' codings (bytes, byte pairs, slots) sit on top and only choose
// what a symbol is.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "bitstream/code_bits.hpp"
#include "model/run_loops.hpp"

namespace ahuff {

// The model takes symbol s as coding it would change it; no bit goes
// anywhere. A symbol of N or more counts as symbol 0.
inline void train_model(model& m, std::uint32_t s) {
    struct discard_bits {
        void put_code_bits(std::uint64_t, unsigned) {}
    };
    if (s >= m.tree.alphabet_size) s = 0;
    if (!m.tree.is_new(s)) {
        m.tree.raise_known(s);
        return;
    }
    discard_bits none;
    encode_symbol(m.tree, m.pool, none, s);
}

// train_model for symbol_of(0), ..., symbol_of(n-1), known symbols in one
// loop.
template <class F>
void train_each(model& m, std::size_t n, F&& symbol_of) {
    for (std::size_t i = 0; i < n; ++i) {
        i = m.tree.raise_known_run(i, n, symbol_of);
        if (i == n) break;
        train_model(m, symbol_of(i));
    }
}

class symbol_encoder {
public:
    explicit symbol_encoder(std::uint32_t n, std::uint64_t wide_weight_limit = symbol_tree::default_wide_weight_limit,
                            std::uint32_t horizon = symbol_tree::default_horizon)
        : model_(n, wide_weight_limit, horizon) {}
    // Starts from a model trained beforehand (see train_model).
    explicit symbol_encoder(const model& trained) : model_(trained) {}

    void open(byte_output sink) {
        drain();
        front_.open_writer(sink);
    }
    void set_sink(byte_output sink) {
        drain();
        front_.bit_writer.set_sink(sink);
    }
    // Symbols given one at a time are gathered and coded in runs by
    // encode_each; everything below hands them on first.
    void encode(std::uint32_t s) {
        pending_[pending_count_++] = s;
        if (pending_count_ == pending_.size()) drain();
    }
    // Codes symbol_of(0), ..., symbol_of(n-1), as n calls of encode would,
    // with the writer's state held in registers for the whole loop.
    template <class F>
    void encode_each(std::size_t n, F&& symbol_of) {
        drain();
        encode_run(n, symbol_of);
    }
    // The same for a large alphabet: runs of known symbols in the tree's
    // own loop (code_wide_run), and what it leaves one at a time.
    template <class F>
    void encode_each_wide(std::size_t n, F&& symbol_of) {
        drain();
        symbol_tree& tree = model_.tree;
        if (!tree.large_alphabet()) {
            encode_run(n, symbol_of);
            return;
        }
        code_bit_writer::burst out(front_);
        for (std::size_t i = 0; i < n; ++i) {
            i = tree.code_wide_run(out, i, n, symbol_of);
            if (i == n) break;
            std::uint32_t s = symbol_of(i);
            if (s >= tree.alphabet_size) s = 0;
            encode_left(out, s);
        }
    }
    void flush() {
        drain();
        front_.bit_writer.flush();
    }
    void finish() {
        drain();
        front_.finish_output();
    }

    // The model after every symbol given so far.
    const model& state() {
        drain();
        return model_;
    }

private:
    template <class F>
    void encode_run(std::size_t n, F&& symbol_of) {
        symbol_tree& tree = model_.tree;
        code_bit_writer::burst out(front_);
        for (std::size_t i = 0; i < n; ++i) {
            // Runs of deferred leaves first: nearly every symbol of a settled
            // tree (or, where the caches stand down, the bare loop).
            i = tree.code_deferred_run(out, i, n, symbol_of);
            // Where the caches stand down, every symbol the plain way, in
            // a loop of its own (inlined here, it cost the other symbols
            // registers).
            if (i == n) break;
            std::uint32_t s = symbol_of(i);
            if (s >= tree.alphabet_size) s = 0;
            if (tree.near_root(s)) [[unlikely]] {
                if (const std::size_t k = tree.code_near_run(out, i, n, s, symbol_of); k > i) {
                    i = k - 1;
                    continue;
                }
            }
            encode_left(out, s);
        }
    }
    // A symbol that the run loops left, on their burst.
    AHUFF_FORCE_INLINE void encode_left(code_bit_writer::burst& out, std::uint32_t s) {
        symbol_tree& tree = model_.tree;
        out.begin_symbol_out();
        // A cached code means a known symbol: then that one check is all.
        if (tree.cached_code(s) || !tree.is_new(s)) [[likely]] {
            tree.code_known(out, s);
        } else {
            // New symbols, at most N of them, go the plain way.
            out.through_front([this, s](code_bit_writer&) { encode_new(s); });
        }
    }
    AHUFF_NO_INLINE void encode_new(std::uint32_t s) { encode_symbol(model_.tree, model_.pool, front_, s); }
    void drain() {
        if (!pending_count_) return;
        const std::size_t n = pending_count_;
        pending_count_ = 0;
        encode_run(n, [this](std::size_t i) { return pending_[i]; });
    }

    model model_;
    code_bit_writer front_;
    std::array<std::uint32_t, 256> pending_;
    std::size_t pending_count_ = 0;
};

class symbol_decoder {
public:
    enum class step { symbol, last_symbol, ended, need_input };

    explicit symbol_decoder(std::uint32_t n, std::uint64_t wide_weight_limit = symbol_tree::default_wide_weight_limit,
                            std::uint32_t horizon = symbol_tree::default_horizon)
        : model_(n, wide_weight_limit, horizon) {
        front_.open_reader();
    }
    // Starts from a model trained beforehand (see train_model).
    explicit symbol_decoder(const model& trained) : model_(trained) { front_.open_reader(); }

    // Training: the model takes the symbols as the encoder's training did.
    void train(std::uint32_t s) { train_model(model_, s); }

    void feed(const std::uint8_t* data, std::size_t n) {
        front_.bit_reader.compact();
        front_.bit_reader.append_input(data, n);
    }
    // False for a stream without a single byte.
    bool end_input() { return front_.bit_reader.end_input(); }

    // Decodes the next symbol when the input received so far surely holds
    // all of its bits, or the input has ended.
    step next(std::uint32_t& s) {
        // Known symbols are decoded in runs, and handed out from a queue.
        if (queued_ < queue_count_) {
            s = queue_[queued_++];
            return step::symbol;
        }
        if (done_) return step::ended;
        std::uint32_t* const q = queue_.data();
        queued_ = 0;
        queue_count_ = 0;  // decode_known_run hands out what is queued first
        queue_count_ = decode_known_run(queue_.size(), [q](std::size_t i, std::uint32_t x) { q[i] = x; });
        if (queue_count_) {
            s = queue_[0];
            queued_ = 1;
            return step::symbol;
        }
        return next_left(s);
    }

    // As next, for a caller whose own decode_known_run has just returned
    // 0: what the run leaves (a new symbol, a code longer than its words,
    // the end of the input) is read bit by bit, once the input surely
    // holds every bit the symbol can take or has ended.
    step next_left(std::uint32_t& s) {
        if (done_) return step::ended;
        const bit_byte& in = front_.bit_reader;
        if (in.bit_position() + model_.tree.max_code_bits() > in.data_end() && !in.input_ended())
            return step::need_input;
        // Most of these are new symbols, whose code (the escape node's path
        // and the pool's code) is read from one word where it lies in it
        // (bit by bit, a wide decoder's new symbols had cost 10% of its
        // instructions on a shared library). Within the data bits no stop
        // bit is read, and the stop-bit state follows the code.
        const std::uint64_t bits = in.peek64();
        const word_symbol w = decode_symbol_in(model_.tree, model_.pool, bits,
                                               unsigned(std::min<std::uint64_t>(64, in.safe_bits())));
        if (w.length) {
            front_.bit_reader.skip(w.length);
            front_.needs_stop_bit = code_bit_reader::needs_stop_bit_after(front_.needs_stop_bit, bits, w.length);
            front_.in_started = 1;
            s = w.symbol;
            return step::symbol;
        }
        front_.begin_symbol_in();
        s = decode_symbol(model_.tree, model_.pool, front_);
        if (front_.ended == stream_end::before_symbol) {
            done_ = true;
            return step::ended;
        }
        if (front_.ended == stream_end::within_symbol) {
            done_ = true;
            return step::last_symbol;
        }
        return step::symbol;
    }

    // Decodes known symbols for as long as every bit each can take surely
    // lies in the input received so far, at most `limit` of them, handing
    // the i-th to put(i, s); the read position and needs_stop_bit stay in registers
    // for the loop. Returns how many. It stops, with nothing read, at a new
    // symbol, at a code longer than 57 bits and near the end of the input:
    // next() decodes those.
    template <class Put>
    std::size_t decode_known_run(std::size_t limit, Put&& put) {
        std::size_t k = 0;
        for (; queued_ < queue_count_ && k < limit; ++k) put(k, queue_[queued_++]);
        if (done_) return k;
        symbol_tree& tree = model_.tree;
        bit_byte& in = front_.bit_reader;
        const std::uint8_t* const input = in.input();
        // Neither moves within the run: no new symbol, no new input.
        const std::uint64_t end = in.data_end(), longest = tree.max_code_bits();
        // Positions in the loop count from input()'s first bit.
        const std::uint64_t origin = 8 * in.input_base();
        if (end < origin + longest) return k;
        const std::uint64_t last = end - longest - origin;
        std::uint64_t pos = in.bit_position() - origin;
        int end_state = front_.needs_stop_bit;
        // Whether the caches stand down is checked as each run starts:
        // runs of at most bare_check symbols, so that few are decoded the
        // slow way once they have (checked in the loop, it cost the loop's
        // registers 2% of its instructions).
        k = tree.decode_words(input, pos, last, end_state, k, std::min(limit, k + symbol_tree::bare_check), put);
        in.set_bit_position(origin + pos);
        front_.needs_stop_bit = end_state;
        return k;
    }

    const model& state() const { return model_; }

private:
    model model_;
    code_bit_reader front_;
    bool done_ = false;
    std::array<std::uint32_t, 256> queue_;
    std::size_t queue_count_ = 0, queued_ = 0;
};

}  // namespace ahuff
