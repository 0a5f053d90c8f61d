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
// Bits are handled in words, not one call per bit. The writer keeps the
// partial byte in an accumulator and full bytes in a buffer that the owner
// drains; the reader holds the input in a buffer and applies the end rule
// only once it knows where the input ends.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ahuff/ahuff.hpp"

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

class bit_byte {
public:
    static constexpr int idle = 105;
    static constexpr int reading = 1;
    static constexpr int writing = 2;
    static constexpr std::uint8_t end_byte = 0x80;

    bit_byte() = default;
    bit_byte(const bit_byte&) = delete;
    bit_byte& operator=(const bit_byte&) = delete;

    int mode = idle;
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
    // One bit (0 or 1), or an end code: -1 appends the stop bit and ends,
    // -2 ends. Returns 0 for a bit, -1 or -2 for the end codes, and -2 for
    // any call while not writing.
    int write_bit(int v);
    // Data bits: the low `count` bits of v, highest first (count <= 64).
    void write_bits(std::uint64_t v, unsigned count) {
        if (count > 56) {
            put_small(v >> 32, count - 32);
            v &= 0xffffffffu;
            count = 32;
        }
        put_small(v, count);
    }
    void write_zeros(std::uint64_t count);
    // Where full bytes go; set before writing, may change between calls.
    void set_sink(byte_sink* sink) { sink_ = sink; }
    // Hands the full bytes written so far to the sink.
    void flush();
    // Flushes once enough bytes have piled up; called between symbols.
    void maybe_flush() {
        if (out_.size() >= flush_size) flush();
    }
    static constexpr std::size_t flush_size = 1 << 16;

    // ---- reading ----
    void open_reader();
    void append_input(const std::uint8_t* data, std::size_t n);
    // Declares the end of the input and settles where the stop bit lies.
    // Returns false for an empty stream.
    bool end_input();
    bool input_ended() const { return ended_; }
    std::uint64_t bytes_seen() const { return base_ + in_.size(); }
    // Bits that are surely data bits, whatever follows: all bits before the
    // last byte received (the stop bit lies in the last byte of a file).
    std::uint64_t safe_bits() const {
        if (ended_) return ~std::uint64_t(0);
        const std::uint64_t total = base_ + in_.size();
        return (total == 0 || 8 * (total - 1) < bitpos_) ? 0 : 8 * (total - 1) - bitpos_;
    }
    // 0 or 1; -1 for the stop bit, after which the object is idle; -2 when
    // not reading.
    int read_bit() {
        if (mode != reading) return -2;
        if (bitpos_ == stop_) {
            reset();
            return -1;
        }
        const std::size_t i = std::size_t((bitpos_ >> 3) - base_);
        const int bit = (in_[i] >> (7 - (bitpos_ & 7))) & 1;
        ++bitpos_;
        return bit;
    }
    // Drops input bytes already read.
    void compact();

private:
    void put_small(std::uint64_t v, unsigned count) {  // count <= 56
        acc_ = (acc_ << count) | v;
        nacc_ += count;
        while (nacc_ >= 8) {
            nacc_ -= 8;
            out_.push_back(std::uint8_t(acc_ >> nacc_));
        }
        acc_ &= (std::uint64_t(1) << nacc_) - 1;
    }
    void end_stream();

    // writer
    std::uint64_t acc_ = 0;  // pending bits, right-aligned
    unsigned nacc_ = 0;      // < 8 between calls
    std::vector<std::uint8_t> out_;
    byte_sink* sink_ = nullptr;

    // reader
    std::vector<std::uint8_t> in_;
    std::uint64_t base_ = 0;           // stream offset of in_[0]
    std::uint64_t bitpos_ = 0;         // next bit, counted from the stream's start
    std::uint64_t stop_ = ~std::uint64_t(0);
    bool ended_ = false;
};

}  // namespace ahuff
