// One symbol per pair of bytes, first byte low, with a framing that lets
// inputs of any length and any tail come back exactly.
//
// The difficulty is the end. The decompressor writes both bytes of every
// symbol, so an input of odd length needs a last symbol whose high byte can
// be told apart as filler, and the decompressor must hold back a high byte
// until it knows whether it belongs to the input. Both sides keep two tail
// flags by one rule:
//   byte_zero_tail: 1 when the bytes so far end in 00 followed by any
//                   number of 80;
//   pair_zero_tail: 1 when the symbol values so far end in 0x0000 followed
//                   by any number of 0x0080.
// A held high byte (always 00 or 80, as byte_zero_tail is 1 after it) is
// written when another symbol follows, or at the end when pair_zero_tail is
// also 1; otherwise the end drops it. So:
//   - odd length: the last byte goes out as an odd-byte symbol, the byte
//     itself plus 0x8000 when byte_zero_tail is 1 after it. Its high byte,
//     00 or 80, always leaves byte_zero_tail at 1 and pair_zero_tail at 0,
//     so it is dropped.
//   - even length ending with byte_zero_tail 1 and pair_zero_tail 0 (41 00,
//     00 80, ...): the last high byte would be dropped, so a closing symbol
//     0x0080 follows. A last symbol 0x0080 that arrives in that state stands
//     for the held byte alone. Read as an ordinary symbol it would add a
//     byte 80 and turn 41 00 into 41 00 80, and the decompressed output of
//     such a stream would no longer compress back to the same stream.
//
// Symbols of N or more are coded as 0 by the model, while the flags follow
// the real bytes: with N below 65536 some inputs come back altered.
#include "codings/stream_coder.hpp"
#include "model/symbol_coder.hpp"
#include "codings/pairing.hpp"
#include "common/compiler.hpp"

namespace ahuff::detail {

namespace {

class wide_encoder final : public stream_coder {
public:
    explicit wide_encoder(const coder_settings& s) : enc_(s.n) { enc_.open(nullptr); }

    void feed(const std::uint8_t* data, std::size_t n, byte_sink& out) override {
        enc_.set_sink(&out);
        auto one = [this](std::uint32_t pair, std::size_t) { enc_.encode(pair); };
        // A pair split by the last call first; then the whole pairs, read
        // from the input by the encoder's loop itself (one at a time through
        // the pairing and a queue, they cost a tenth of its instructions on
        // text); then an odd byte, which waits for the next call.
        std::size_t i = 0;
        if (pairs_.has_first && n) {
            pairs_.feed(data, 1, one);
            i = 1;
        }
        if (const std::size_t m = (n - i) / 2) {
            const std::uint8_t* const b = data + i;
            enc_.encode_each_wide(m, [b](std::size_t k) { return load_le16(b + 2 * k); });
            pairs_.skip_pairs(b, m);
            i += 2 * m;
        }
        pairs_.feed(data + i, n - i, one);
        enc_.flush();
    }

    void finish(byte_sink& out) override {
        enc_.set_sink(&out);
        std::uint32_t last = 0;
        if (pairs_.last_symbol(last)) enc_.encode(last);
        enc_.finish();
    }

private:
    symbol_encoder enc_;
    byte_pairing pairs_;
};

class wide_decoder final : public decoding_stream {
public:
    explicit wide_decoder(const coder_settings& s) : decoding_stream(s.n) {}

private:
    using step = symbol_decoder::step;

    void drain(byte_sink& sink) override {
        if (done_) return;
        output_buffer out(sink);
        for (;;) {
            // Runs of known symbols straight from the decoder's loop into
            // the output, two bytes each, after the room for what the tail
            // rules put in front of them (see put_run); what a run leaves
            // (a new symbol, the end) one at a time.
            const std::size_t front = std::size_t(pending_80_) + std::size_t(byte_zero_tail_ != 0);
            std::uint8_t* const run = out.room(run_room) + front;
            if (const std::size_t m =
                    dec_.decode_known_run(run_size, [run](std::size_t i, std::uint32_t x) { store_le16(run + 2 * i, x); })) {
                put_run(out, run, m);
                continue;
            }
            std::uint32_t s = 0;
            const step st = dec_.next_left(s);
            if (st == step::need_input) break;
            if (st == step::ended) {
                // The symbol before was the last one; a closing symbol's
                // byte 80 is dropped with it.
                end(out);
                break;
            }
            if (!take(out, s, st)) break;
        }
        out.flush();
    }

    // One symbol, which may be the last (st): false once nothing follows.
    bool take(output_buffer& out, std::uint32_t s, step st) {
        if (pending_80_) {
            // Another symbol came, so the 0x0080 before was an ordinary
            // one.
            out.put(0x80);
            pending_80_ = false;
        }
        if (s == closing_symbol && byte_zero_tail_ && !pair_zero_tail_) {
            // Either a closing symbol or an ordinary 0x0080; both begin
            // with the held byte.
            out.put(held_byte_);
            if (st == step::last_symbol) {
                done_ = true;
                return false;
            }
            // As an ordinary symbol it also writes 80 and holds 00,
            // leaving both flags as they are; the 80 waits until the next
            // attempt tells which it was.
            pending_80_ = true;
            held_byte_ = 0x00;
            return true;
        }
        put_symbol(out, s);
        if (st == step::last_symbol) {
            end(out);
            return false;
        }
        return true;
    }

    // A run of m known symbols. Each but the last is followed by another
    // symbol, so nothing about the end can hang on it: its bytes go out as
    // they are (a held byte, or the 80 of what might have been a closing
    // symbol, comes out when the next symbol does, in the same order), and
    // the flags after it are read back from the last values that are not
    // 0x80. The last goes through take, which knows the end. One at a time
    // through take, each symbol had cost a wide decoder 40 instructions.
    //
    // The run's bytes are already in the output buffer, at `run`, right
    // after the bytes that go in front of them (the 80, the held byte): those
    // are put there now, then the run's bytes but the last one's are taken
    // as written. Taken one by one from a run of symbols, they had cost 8
    // instructions a symbol.
    void put_run(output_buffer& out, const std::uint8_t* run, std::size_t m) {
        auto at = [run](std::size_t j) { return load_le16(run + 2 * j); };
        // take writes over the room of the last one.
        const std::uint32_t final_symbol = at(m - 1);
        if (m > 1) {
            if (pending_80_) {
                out.put(0x80);
                pending_80_ = false;
            }
            if (byte_zero_tail_) out.put(held_byte_);
            const std::size_t last = m - 2;  // the last one followed by another in the run
            out.wrote(2 * last + 1);
            for (std::size_t j = last + 1; j-- > 0;) {
                const std::uint32_t v = at(j);
                if (v >> 8 != 0x80) {
                    byte_zero_tail_ = v >> 8 == 0;
                    break;
                }
                if ((v & 0xff) != 0x80) {
                    byte_zero_tail_ = (v & 0xff) == 0;
                    break;
                }
            }
            for (std::size_t j = last + 1; j-- > 0;) {
                if (at(j) != 0x80) {
                    pair_zero_tail_ = at(j) == 0;
                    break;
                }
            }
            // The high byte of the last one is held as put_symbol holds it
            // (put writes it where it stands).
            const std::uint8_t hi = run[2 * last + 1];
            if (byte_zero_tail_)
                held_byte_ = hi;
            else
                out.put(hi);
        }
        take(out, final_symbol, step::symbol);
    }

    void put_symbol(output_buffer& out, std::uint32_t s) {
        if (byte_zero_tail_) out.put(held_byte_);
        const std::uint8_t lo = std::uint8_t(s & 0xff);
        const std::uint8_t hi = std::uint8_t(s >> 8);
        update_tail(byte_zero_tail_, lo);
        update_tail(pair_zero_tail_, s);
        out.put(lo);
        update_tail(byte_zero_tail_, hi);
        if (byte_zero_tail_)
            held_byte_ = hi;
        else
            out.put(hi);
    }

    // A byte still held is part of the input only when the symbols end in
    // 0x0000 (0x0080)*: then no closing symbol was needed.
    void end(output_buffer& out) {
        if (byte_zero_tail_ && pair_zero_tail_) out.put(held_byte_);
        done_ = true;
    }

    // A run's symbols, two bytes each, and the two in front of them.
    static constexpr std::size_t run_size = 4096;
    static constexpr std::size_t run_room = 2 * run_size + 2;
    static_assert(run_room <= output_buffer::size);
    int byte_zero_tail_ = 0;
    int pair_zero_tail_ = 0;
    std::uint8_t held_byte_ = 0;
    bool pending_80_ = false;  // the 80 of a possible closing symbol
    bool done_ = false;
};

}  // namespace

const coding_entry wide_coding = entry_of<wide_encoder, wide_decoder>(coding::kind::wide);

}  // namespace ahuff::detail
