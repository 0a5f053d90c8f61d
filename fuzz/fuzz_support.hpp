// What the fuzz targets share: a reader over the fuzz input for the few
// parameter bytes at its front, deterministic piece sizes for feeding a
// coder in parts, and a check that fails loudly in any build.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "ahuff/ahuff.hpp"

namespace ahuff::fuzz {

using bytes = std::vector<std::uint8_t>;

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

}  // namespace ahuff::fuzz

// Not assert(): it must hold in Release builds too.
#define FUZZ_CHECK(cond) ((cond) ? void(0) : ::ahuff::fuzz::fail(#cond, __FILE__, __LINE__))

namespace ahuff::fuzz {

// Parameters first, then the payload. Reading past the end gives zeros.
class input {
public:
    input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t u16() {
        const std::uint16_t lo = byte();
        return std::uint16_t(lo | (byte() << 8));
    }
    std::span<const std::uint8_t> take(std::size_t n) {
        n = std::min(n, size_ - pos_);
        const std::span<const std::uint8_t> s(data_ + pos_, n);
        pos_ += n;
        return s;
    }
    std::span<const std::uint8_t> rest() { return take(size_ - pos_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Alphabet sizes from parameter bytes; the values below 3 stand for the
// programs' defaults, so that the default is as easy to reach as any size.
inline std::uint32_t byte_alphabet(std::uint8_t v) { return v < 3 ? 256 : v; }
inline std::uint32_t wide_alphabet(std::uint16_t v) { return v < 3 ? 65536 : v; }

// Piece sizes for feeding a coder in parts: single bytes, small and large
// pieces and the whole rest, drawn from a generator seeded by the input so
// that a crash reproduces. `mode` 0 feeds everything in one call.
class pieces {
public:
    pieces(std::uint8_t mode, std::size_t total) : mode_(mode), state_(std::uint32_t(total) * 2654435761u + mode + 1) {}

    std::size_t next(std::size_t left) {
        if (mode_ == 0) return left;
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        std::size_t n = 0;
        switch (state_ % 4) {
        case 0: n = 1; break;
        case 1: n = 1 + (state_ >> 8) % 16; break;
        case 2: n = 1 + (state_ >> 8) % 5000; break;
        default: n = left; break;
        }
        return std::min(n, left);
    }

private:
    std::uint8_t mode_;
    std::uint32_t state_;
};

inline bytes compress_in_pieces(const coding& c, std::span<const std::uint8_t> data, pieces p) {
    bytes out;
    encoder e(c);
    for (std::size_t i = 0; i < data.size();) {
        const std::size_t n = p.next(data.size() - i);
        e.feed(data.data() + i, n, out);
        i += n;
    }
    e.finish(out);
    return out;
}

inline bytes decompress_in_pieces(const coding& c, std::span<const std::uint8_t> data, pieces p) {
    bytes out;
    decoder d(c);
    for (std::size_t i = 0; i < data.size();) {
        const std::size_t n = p.next(data.size() - i);
        d.feed(data.data() + i, n, out);
        i += n;
    }
    d.finish(out);
    return out;
}

inline bool throws_empty_stream(const coding& c, std::span<const std::uint8_t> data) {
    try {
        (void)decompress(c, data);
    } catch (const error& e) {
        return e.code() == error::kind::empty_stream;
    }
    return false;
}

// Every decoded symbol takes at least one bit, and the stream ends at its
// stop bit, so a decoder writes at most one symbol per input bit, plus the
// one it completes with zeros.
inline bool output_bounded(std::size_t in, std::size_t out, std::size_t bytes_per_symbol) {
    return out <= (8 * in + 1) * bytes_per_symbol;
}

// The checks every decoder target makes on a non-empty stream z: decoding
// in parts gives what decoding it whole gives, the output stays within its
// bound, and compressing the output with the same coding gives z back.
inline void check_decoder(const coding& c, std::span<const std::uint8_t> z, std::uint8_t piece_mode,
                          std::size_t bytes_per_symbol) {
    if (z.empty()) {
        FUZZ_CHECK(throws_empty_stream(c, z));
        return;
    }
    const bytes out = decompress(c, z);
    FUZZ_CHECK(output_bounded(z.size(), out.size(), bytes_per_symbol));
    FUZZ_CHECK(decompress_in_pieces(c, z, pieces(piece_mode, z.size())) == out);
    const bytes again = compress(c, out);
    FUZZ_CHECK(std::equal(again.begin(), again.end(), z.begin(), z.end()));
}

}  // namespace ahuff::fuzz
