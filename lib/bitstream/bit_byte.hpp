// Packs bits into bytes, most significant bit first, and reads them back,
// under an end rule that needs no length and no end marker:
//
//   - a stream is closed by a 1 bit, its stop bit; the file ends with the
//     byte that holds it, and the stop bit is the lowest 1 bit of that byte;
//   - except: when the stop bit would start a new byte (that byte would be
//     0x80) and the run of 0x00 and 0x80 bytes at the end of what was
//     written holds a 0x00, the 0x80 is left out; the reader, seeing a file
//     whose trailing 0x00/0x80 run holds a 0x00, implies it.
//
// Between bit sequences and non-empty files this is one-to-one: any
// non-empty file reads as exactly one bit sequence, which written again
// gives the same file.
//
// Bits are handled in words, not one call per bit. The writer keeps up to
// seven pending bits at the top of a 64-bit accumulator and stores whole
// words into a byte buffer, which the owner drains; the end rule is settled
// only when the stream closes. The reader holds the input in a buffer with
// zero padding behind it, so that 64 bits can be looked at from any bit
// position with one unaligned load, and applies the end rule only once it
// knows where the input ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/compiler.hpp"

namespace ahuff {

// State of the trailing 0x00/0x80 run after `bytes`, given the state before
// them: 1 when a 0x00 lies in the run of 0x00 and 0x80 bytes at the end.
inline int zero_seen_after(const std::uint8_t* bytes, std::size_t n, int before) {
    for (std::size_t i = n; i-- > 0;) {
        if (bytes[i] == 0x00) return 1;
        if (bytes[i] != 0x80) return 0;
    }
    return before;
}

// Where the writer hands its full bytes: any object with a member
// write(const std::uint8_t*, std::size_t), held by pointer and not owned.
// The bit stream knows nothing of who consumes its bytes (the library's
// public sink, a test's vector); the call goes through one function
// pointer, once per block of about 64 KiB.
class byte_output {
public:
    byte_output() = default;
    byte_output(std::nullptr_t) {}
    template <class T>
        requires requires(T& t, const std::uint8_t* d, std::size_t n) { t.write(d, n); }
    byte_output(T* target)
        : target_(target), write_([](void* t, const std::uint8_t* d, std::size_t n) { static_cast<T*>(t)->write(d, n); }) {}

    explicit operator bool() const { return target_ != nullptr; }
    void write(const std::uint8_t* data, std::size_t n) const { write_(target_, data, n); }

private:
    void* target_ = nullptr;
    void (*write_)(void*, const std::uint8_t*, std::size_t) = nullptr;
};

// The writer's working state: up to seven pending bits at the top of a
// word, and where the next whole byte goes. A plain value, so that a coding
// loop can keep a copy in registers (see code_bit_writer::burst).
struct bit_cursor {
    std::uint64_t acc = 0;  // pending bits, first one highest; the rest 0
    std::uint8_t* end = nullptr;
    unsigned pending = 0;   // < 8 between calls

    // The bits of v (below 2^count), highest first, for 1 <= count <= 56:
    // one shift and one 8-byte store, whatever the count. Needs 8 bytes
    // of room at end.
    void put(std::uint64_t v, unsigned count) {
        // Everything is read before the store, which may alias it.
        const unsigned n = pending + count;
        const std::uint64_t a = acc | v << (64 - n);
        std::uint8_t* const e = end;
        store_be64(e, a);
        acc = a << (n & ~7u);
        pending = n & 7;
        end = e + (n >> 3);
    }
};

// What a bit stream object is doing. The numbers are the ones the misuse
// message of check_idle prints.
enum class stream_mode : unsigned { reading = 1, writing = 2, idle = 105 };

// How the writer closes a stream: by appending the stop bit, or as it
// stands (its last code bit is the stop bit).
enum class stream_close { with_stop_bit, as_is };

class bit_byte {
public:
    static constexpr std::uint8_t end_byte = 0x80;
    // What read_bit returns in place of a data bit.
    static constexpr int stop_bit = -1;   // the stop bit; the object is idle afterwards
    static constexpr int no_stream = -2;  // not reading: never opened, or past the stop bit

    bit_byte() = default;
    bit_byte(const bit_byte&) = delete;
    bit_byte& operator=(const bit_byte&) = delete;

    stream_mode mode = stream_mode::idle;
    // Writer: 1 when a 0x00 lies in the trailing 0x00/0x80 run of the bytes
    // already drained. Reader: the same over bytes already discarded.
    int zero_seen = 0;

    // Back to idle; the owner keeps any bytes already drained.
    void reset();
    // Aborts with a message unless idle: opening an object twice is a
    // programming error, never a matter of input.
    void check_idle() const;

    // ---- writing ----
    void open_writer();
    // One data bit (0 or 1); false, with nothing written, while not writing.
    bool write_bit(unsigned bit);
    // Ends the stream by the end rule; the object is idle afterwards. False,
    // with nothing written, while not writing.
    bool close(stream_close how);
    // Data bits: the low `count` bits of v, highest first (count <= 64).
    void write_bits(std::uint64_t v, unsigned count) {
        if (count < 64) v &= (std::uint64_t(1) << count) - 1;
        if (count > word_bits) {
            put_word(v >> 32, count - 32);
            v &= 0xffffffffu;
            count = 32;
        }
        if (count) put_word(v, count);
    }
    // The bits of v (below 2^count), highest first, for 1 <= count <= 56;
    // the whole bytes are handed on once the buffer is full.
    void put_word(std::uint64_t v, unsigned count) {
        std::uint8_t* const full = full_;
        cur_.put(v, count);
        if (cur_.end >= full) flush();
    }
    // The cursor, for a loop that keeps a copy (and gives it back before
    // any other call), and the point past which the buffer must be flushed.
    bit_cursor cursor() const { return cur_; }
    void set_cursor(const bit_cursor& c) { cur_ = c; }
    std::uint8_t* full() const { return full_; }
    static constexpr unsigned word_bits = 56;
    void write_zeros(std::uint64_t count);
    // Where full bytes go; set before writing, may change between calls.
    void set_sink(byte_output sink) { sink_ = sink; }
    // Hands the full bytes written so far to the sink.
    void flush();
    // Flushes once enough bytes have piled up. The writer does so by
    // itself as well; this is for owners that want the bytes early.
    void maybe_flush() {
        if (cur_.end >= full_) flush();
    }
    static constexpr std::size_t flush_size = 1 << 16;

    // ---- reading ----
    void open_reader();
    void append_input(const std::uint8_t* data, std::size_t n);
    // Declares the end of the input and settles where the stop bit lies.
    // Returns false for an empty stream.
    bool end_input();
    bool input_ended() const { return ended_; }
    // Bits that are surely data bits, whatever follows: all bits before the
    // last byte received (the stop bit lies in the last byte of a file).
    std::uint64_t safe_bits() const { return data_end() > bitpos_ ? data_end() - bitpos_ : 0; }
    // The stream position (in bits) up to which every bit is a data bit:
    // the stop bit once the input has ended, else the start of the last
    // byte received.
    std::uint64_t data_end() const {
        if (ended_) return stop_;
        const std::uint64_t total = base_ + size_;
        return total == 0 ? 0 : 8 * (total - 1);
    }
    std::uint64_t bit_position() const { return bitpos_; }
    // The 64 bits from the read position on, first bit highest; zeros past
    // the input. Reads nothing.
    std::uint64_t peek64() const { return peek64(in_.data(), base_, bitpos_); }
    // The same at stream bit `pos`, given input() and input_base(), for a
    // loop that keeps the position in a register and hands it back with
    // set_bit_position.
    static std::uint64_t peek64(const std::uint8_t* in, std::uint64_t base, std::uint64_t pos) {
        const std::uint8_t* p = in + std::size_t((pos >> 3) - base);
        const unsigned sh = unsigned(pos & 7);
        // No branch: the byte after the word comes in shifted by 8 - sh,
        // taken as two shifts so that sh = 0 shifts it out.
        return (load_be64(p) << sh) | ((std::uint64_t(p[8]) >> 1) >> (7 - sh));
    }
    const std::uint8_t* input() const { return in_.data(); }
    std::uint64_t input_base() const { return base_; }  // stream offset of input()[0]
    // Moves the read position on; only over data bits (see data_end).
    void skip(std::uint64_t bits) { bitpos_ += bits; }
    void set_bit_position(std::uint64_t pos) { bitpos_ = pos; }
    // 0 or 1; stop_bit for the stop bit, after which the object is idle;
    // no_stream when not reading.
    int read_bit() {
        if (mode != stream_mode::reading) return no_stream;
        if (bitpos_ == stop_) {
            reset();
            return stop_bit;
        }
        const std::size_t i = std::size_t((bitpos_ >> 3) - base_);
        const int bit = (in_[i] >> (7 - (bitpos_ & 7))) & 1;
        ++bitpos_;
        return bit;
    }
    // Drops input bytes already read.
    void compact();

private:
    static constexpr std::size_t pad = 16;  // zero bytes behind the input, for peek64
    void end_stream();

    // writer: out_[0, cur_.end) holds whole bytes. Past full_ (flush_size
    // bytes in) there is room for one more word and the 8 bytes of a store.
    std::vector<std::uint8_t> out_;
    bit_cursor cur_;
    std::uint8_t* full_ = nullptr;
    byte_output sink_;

    // reader: in_[0, size_) is input, followed by `pad` zero bytes
    std::vector<std::uint8_t> in_;
    std::size_t size_ = 0;
    std::uint64_t base_ = 0;           // stream offset of in_[0]
    std::uint64_t bitpos_ = 0;         // next bit, counted from the stream's start
    std::uint64_t stop_ = ~std::uint64_t(0);
    bool ended_ = false;
};

}  // namespace ahuff
