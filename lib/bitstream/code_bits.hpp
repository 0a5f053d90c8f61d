// The front ends between the model's code bits and the bit stream.
//
// Compressing: zero bits are held back until a 1 follows, so the stream can
// be closed by its last 1 code bit when that is unambiguous. It is not when
// the last symbol's code has no 1 after its first bit and the code begins
// with 0 (needs_stop_bit): then the held zeros are written and an explicit
// stop bit follows.
//
// Decompressing: the reader's needs_stop_bit follows the same rule over the
// bits read, so at every symbol boundary it equals the compressor's, and
// when the stop bit arrives both sides agree whether it ended the stream
// before the symbol now being decoded or inside it (see stream_end).
#pragma once

#include <bit>
#include <algorithm>
#include <cstdint>

#include "bitstream/bit_byte.hpp"

namespace ahuff {

// One symbol's whole code, worked out once for the compressing front end:
// what put_code_bits would find in (bits, count) on every call.
struct code_word {
    std::uint64_t lead = 0;      // the code up to its last 1 bit (code >> tail)
    std::uint8_t count = 0;      // bits in the code, 1 to 64
    std::uint8_t lead_bits = 0;  // count - tail; 0 for a code without a 1
    std::uint8_t tail = 0;       // zeros after the last 1
    // needs_stop_bit after the code, sent as a symbol's first bits, is
    // (before & keep_stop) | set_stop.
    std::uint8_t keep_stop = 0;
    std::uint8_t set_stop = 0;

    std::uint64_t bits() const { return lead_bits ? lead << tail : 0; }

    void make(std::uint64_t bits, unsigned n) {
        count = std::uint8_t(n);
        const std::uint64_t rest = bits & ((std::uint64_t(1) << (n - 1)) - 1);
        if (bits == 0) {
            lead = 0;
            lead_bits = 0;
            tail = std::uint8_t(n);
        } else {
            tail = std::uint8_t(std::countr_zero(bits));
            lead = bits >> tail;
            lead_bits = std::uint8_t(n - tail);
        }
        // A 1 after the first bit clears the flag; otherwise a first bit 0
        // sets it and a first bit 1 leaves it.
        keep_stop = !rest && (bits >> (n - 1));
        set_stop = !rest && !(bits >> (n - 1));
    }
};

// The writing state of a run of whole symbol codes, for a loop that keeps
// it in registers (see code_bit_writer::burst::run_words), with codes of at
// most `longest` bits.
//
// In the loop (see begin) the bits waiting in the accumulator and the
// zeros held after them are one count, `held`: a code goes out behind both
// alike. put() is then what put_first_word does, but for needs_stop_bit,
// and the two parts are told apart again at the loop's end (see end),
// both from the last codes put, which do not change in the loop. A code
// of zeros alone is held itself; such codes are common (the heaviest leaf
// of skewed data often sits on the 0 side of the root), so the loop must
// not stop for them, only once too many zeros are held for the next code
// to go out in one word.
struct word_run {
    bit_cursor cur;
    std::uint64_t zeros;     // zero code bits held back
    const std::uint8_t* full;  // the buffer wants draining once cur.end reaches it
    int stop;                // needs_stop_bit

    static constexpr unsigned longest = 20;
    static constexpr unsigned most_held = 63 - longest;

    // The loop's form; false when it cannot start (too many zeros held).
    struct loop {
        std::uint64_t acc;
        std::uint8_t* end;
        std::uint64_t held;

        // False when too many zeros are now held for the next code.
        AHUFF_FORCE_INLINE bool put(const code_word& c) {
            if (c.lead_bits) [[likely]] {
                // As bit_cursor::put, with the zeros as leading bits;
                // written out, as with a cursor in the loop's state GCC
                // kept the accumulator on the stack (5% more instructions).
                const unsigned n = unsigned(held + c.lead_bits);
                const std::uint64_t a = acc | c.lead << ((64 - n) & 63);
                std::uint8_t* const e = end;
                store_be64(e, a);
                acc = a << (n & ~7u);
                end = e + (n >> 3);
                held = (n & 7) + c.tail;
                return true;
            }
            held += c.tail;  // all of the code
            return held <= most_held;
        }
    };
    bool begin(loop& l) const {
        l = {cur.acc, cur.end, cur.pending + zeros};
        return l.held <= most_held;
    }
    bool wants_drain(const loop& l) const { return l.end >= full; }

    // Back from the loop that put code(0), ..., code(k-1), last first.
    // needs_stop_bit: a code with a 1 after its first bit, or with a first
    // bit 0 and no 1, sets the flag by itself; one with a first 1 and no
    // other leaves it. The zeros held: the tail of the last code with a 1,
    // and the codes of zeros after it. Nearly always the last code decides
    // both.
    template <class Code>
    void end(const loop& l, std::size_t k, Code code) {
        std::size_t j = k;
        while (j) {
            const code_word& c = code(--j);
            if (!c.keep_stop) {
                stop = c.set_stop;
                break;
            }
        }
        std::uint64_t z = 0;
        for (j = k;;) {
            if (!j) {
                z += zeros;  // no code with a 1: the zeros held before stay
                break;
            }
            const code_word& c = code(--j);
            z += c.tail;
            if (c.lead_bits) break;
        }
        cur.acc = l.acc;
        cur.end = l.end;
        cur.pending = unsigned(l.held - z);
        zeros = z;
    }
};

// Where the writer stands in the current symbol's code, or that it drops
// every bit while the model learns.
enum class symbol_out : int { at_start, within, training };

class code_bit_writer {
public:

    bit_byte bit_writer;
    std::uint64_t zero_run = 0;  // zero code bits held back
    symbol_out out_started = symbol_out::at_start;
    int needs_stop_bit = 0;

    void open_writer(byte_output sink) {
        bit_writer.open_writer();
        bit_writer.set_sink(sink);
        needs_stop_bit = 0;
        out_started = symbol_out::at_start;
    }
    // Code bits are dropped until open_writer: the model learns, nothing is
    // written.
    void begin_training() { out_started = symbol_out::training; }
    void begin_symbol_out() { out_started = symbol_out::at_start; }

    // The low `count` bits of v, highest first, as if given to
    // put_code_bit one at a time.
    void put_code_bits(std::uint64_t v, unsigned count) { put_bits(*this, v, count); }
    void put_code_bit(int bit) { put_code_bits(std::uint64_t(bit & 1), 1); }

    // A whole symbol's code, as put_code_bits(c.bits(), c.count) after
    // begin_symbol_out, with the work done beforehand.
    void put_code_word(const code_word& c) {
        if (out_started != symbol_out::at_start)  // training, or not at a symbol's start
            put_code_bits(c.bits(), c.count);
        else
            put_first_word(*this, c);
    }

    class burst;

    // Closes the stream by the end rule; the writer is idle afterwards.
    void finish_output() {
        if (needs_stop_bit) {
            bit_writer.write_zeros(zero_run);
            bit_writer.close(stream_close::with_stop_bit);
        } else {
            bit_writer.close(stream_close::as_is);
        }
        zero_run = 0;
    }

private:
    // put_code_bits and put_code_word at a symbol's start, on the front
    // end or on a burst (which hold the same state under the same names).
    template <class S>
    AHUFF_FORCE_INLINE static void put_bits(S& s, std::uint64_t v, unsigned count) {
        if (s.out_started == symbol_out::training || count == 0) return;
        const std::uint64_t mask = count == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << count) - 1;
        v &= mask;
        // needs_stop_bit: a first bit 0 asks for a stop bit; a first bit 1
        // leaves the flag as it was, else a leading 1 could be taken for
        // the stop bit; any 1 after the first bit clears it.
        if (s.out_started == symbol_out::at_start) {
            s.out_started = symbol_out::within;
            if (!(v >> (count - 1))) s.needs_stop_bit = 1;
            if (v & (mask >> 1)) s.needs_stop_bit = 0;
        } else if (v) {
            s.needs_stop_bit = 0;
        }
        put_held(s, v, count);
    }
    // The code bits v (below 2^count) behind the zeros held: everything up
    // to the last 1 goes out now (as leading zeros of the same word when
    // they fit), and the zeros after it are held.
    template <class S>
    AHUFF_FORCE_INLINE static void put_held(S& s, std::uint64_t v, unsigned count) {
        if (!v) {
            s.zero_run += count;
            return;
        }
        const unsigned tail = unsigned(std::countr_zero(v));
        const unsigned n = count - tail;
        if (s.zero_run + n <= bit_byte::word_bits)
            s.put_lead(v >> tail, unsigned(s.zero_run) + n);
        else
            s.put_long(v >> tail, n);
        s.zero_run = tail;
    }
    template <class S>
    AHUFF_FORCE_INLINE static void put_first_bits(S& s, std::uint64_t v, unsigned count) {
        s.out_started = symbol_out::within;
        const std::uint64_t first = std::uint64_t(1) << (count - 1);
        if (v & (first - 1))
            s.needs_stop_bit = 0;
        else if (!(v & first))
            s.needs_stop_bit = 1;
        put_held(s, v, count);
    }
    template <class S>
    AHUFF_FORCE_INLINE static void put_first_word(S& s, const code_word& c) {
        s.out_started = symbol_out::within;
        s.needs_stop_bit = (s.needs_stop_bit & c.keep_stop) | c.set_stop;
        if (!c.lead_bits) {
            s.zero_run += c.count;
            return;
        }
        // Everything up to the last 1 goes out now, behind the zeros held
        // so far: as the leading zeros of one word when they fit.
        const std::uint64_t n = s.zero_run + c.lead_bits;
        if (n <= bit_byte::word_bits)
            s.put_lead(c.lead, unsigned(n));
        else
            s.put_long(c.lead, c.lead_bits);
        s.zero_run = c.tail;
    }
    void put_lead(std::uint64_t v, unsigned count) { bit_writer.put_word(v, count); }
    // The zeros held, then the bits of v (below 2^count), too long for one word.
    void put_long(std::uint64_t v, unsigned count) {
        bit_writer.write_zeros(zero_run);
        bit_writer.write_bits(v, count);
    }
};

// A coding loop's working copy of the front end's state and of the
// writer's cursor. In the objects themselves every byte stored into the
// output buffer could alias them, so the compiler reloads and stores them
// around each symbol; a copy in a local object can stay in registers for
// the whole loop. Open one for the loop and code through it as through the
// front end; it hands the state back at its end, and around the rare calls
// that need the objects (a full buffer, a long zero run, codes given in
// pieces). Nothing else may use the front end while a burst is open.
class code_bit_writer::burst {
public:
    explicit burst(code_bit_writer& w) : w_(w) { load(); }
    AHUFF_FORCE_INLINE ~burst() { store(); }
    burst(const burst&) = delete;
    burst& operator=(const burst&) = delete;

    void begin_symbol_out() { out_started = symbol_out::at_start; }

    // Everything here is inlined into the loop: a call that got the
    // burst's address would keep its state in memory.
    AHUFF_FORCE_INLINE void put_code_word(const code_word& c) {
        if (out_started != symbol_out::at_start)  // training, or not at a symbol's start
            put_code_bits(c.bits(), c.count);
        else
            code_bit_writer::put_first_word(*this, c);
    }

    AHUFF_FORCE_INLINE void put_code_bits(std::uint64_t v, unsigned count) {
        code_bit_writer::put_bits(*this, v, count);
    }
    // A symbol's whole code of 1 to 64 bits (v below 2^count), as
    // begin_symbol_out and put_code_bits would put it on an encoder's
    // burst (not training's): a loop that climbs for every code saves the
    // tests those make for every call.
    AHUFF_FORCE_INLINE void put_first_bits(std::uint64_t v, unsigned count) {
        code_bit_writer::put_first_bits(*this, v, count);
    }

    // `count` more codes of the one bit 1, each a symbol of its own, right
    // after such a code was put: no zeros are held then, and a code that
    // is a 1 alone leaves needs_stop_bit as it is.
    AHUFF_FORCE_INLINE void put_ones(std::size_t count) {
        while (count) {
            const unsigned m = unsigned(std::min<std::size_t>(count, bit_byte::word_bits));
            put_lead((std::uint64_t(1) << m) - 1, m);
            count -= m;
        }
    }

    // Hands run() the writer's state as a word_run, for a loop that puts
    // whole symbol codes with everything in registers; run returns how
    // many it put. The buffer is drained afterwards when it is full.
    template <class Run>
    AHUFF_FORCE_INLINE std::size_t run_words(Run&& run) {
        word_run r{cur_, zero_run, full_, needs_stop_bit};
        const std::size_t k = run(r);
        cur_ = r.cur;
        zero_run = r.zeros;
        needs_stop_bit = r.stop;
        if (k) out_started = symbol_out::within;
        if (cur_.end >= full_) through_front([](code_bit_writer& w) { w.bit_writer.flush(); });
        return k;
    }

    // Runs f on the front end itself, with the state handed over to it.
    template <class F>
    AHUFF_FORCE_INLINE void through_front(F&& f) {
        store();
        f(w_);
        load();
    }

private:
    friend class code_bit_writer;

    AHUFF_FORCE_INLINE void put_lead(std::uint64_t v, unsigned count) {
        cur_.put(v, count);
        if (cur_.end >= full_) through_front([](code_bit_writer& w) { w.bit_writer.flush(); });
    }
    AHUFF_FORCE_INLINE void put_long(std::uint64_t v, unsigned count) {
        through_front([v, count](code_bit_writer& w) { w.put_long(v, count); });
    }
    AHUFF_FORCE_INLINE void load() {
        cur_ = w_.bit_writer.cursor();
        full_ = w_.bit_writer.full();
        zero_run = w_.zero_run;
        out_started = w_.out_started;
        needs_stop_bit = w_.needs_stop_bit;
    }
    AHUFF_FORCE_INLINE void store() {
        w_.bit_writer.set_cursor(cur_);
        w_.zero_run = zero_run;
        w_.out_started = out_started;
        w_.needs_stop_bit = needs_stop_bit;
    }

    code_bit_writer& w_;
    bit_cursor cur_;
    std::uint8_t* full_;
    std::uint64_t zero_run;
    symbol_out out_started;
    int needs_stop_bit;
};

// Whether the stop bit has been read, and where it fell.
enum class stream_end {
    not_yet,
    before_symbol,  // the stream ended before the symbol now being decoded, which is dropped
    within_symbol,  // the symbol now being decoded is the last one
};

class code_bit_reader {
public:
    bit_byte bit_reader;
    int in_started = 0;
    int needs_stop_bit = 0;  // as the writer's, over the bits read so far
    stream_end ended = stream_end::not_yet;

    void open_reader() {
        bit_reader.open_reader();
        needs_stop_bit = 0;
        ended = stream_end::not_yet;
        in_started = 0;
    }
    void begin_symbol_in() { in_started = 0; }

    // needs_stop_bit after a whole symbol's code, the first `count` bits of
    // `top` (first bit highest, 1 <= count <= 64), all of them data bits,
    // read from `state`: as get_code_bit would leave it bit by bit.
    static int needs_stop_bit_after(int state, std::uint64_t top, unsigned count) {
        // The bits after the first, at the top of a word.
        const std::uint64_t rest = (top << 1) & ~(~std::uint64_t(0) >> (count - 1));
        const int first_bit_zero = int(top >> 63) ^ 1;
        return rest ? 0 : (state | first_bit_zero);
    }

    int get_code_bit() {
        const int r = bit_reader.read_bit();
        if (r < 0) {
            if (ended == stream_end::not_yet)
                ended = needs_stop_bit == 1 && in_started == 0 ? stream_end::before_symbol : stream_end::within_symbol;
            // The stop bit reads as a 1; past it, the dropped zeros.
            return r == bit_byte::stop_bit ? 1 : 0;
        }
        if (!in_started) {
            in_started = 1;
            if (r == 0) needs_stop_bit = 1;
        } else if (r) {
            needs_stop_bit = 0;
        }
        return r;
    }
};

}  // namespace ahuff
