#include "bitstream/bit_byte.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>

namespace ahuff {

void bit_byte::reset() {
    mode = stream_mode::idle;
    zero_seen = 0;
    cur_ = {0, out_.data(), 0};
    in_.clear();
    size_ = 0;
    base_ = 0;
    bitpos_ = 0;
    stop_ = ~std::uint64_t(0);
    ended_ = false;
}

void bit_byte::check_idle() const {
    if (mode != stream_mode::idle) {
        std::fprintf(stderr, " all read in use bit_byte use error %x \n", unsigned(mode));
        std::abort();
    }
}

// ---- writing ---------------------------------------------------------------

void bit_byte::open_writer() {
    check_idle();
    mode = stream_mode::writing;
    out_.assign(flush_size + 16, 0);
    cur_ = {0, out_.data(), 0};
    full_ = cur_.end + flush_size;
}

void bit_byte::flush() {
    const std::size_t n = std::size_t(cur_.end - out_.data());
    if (n == 0) return;
    zero_seen = zero_seen_after(out_.data(), n, zero_seen);
    if (sink_) sink_.write(out_.data(), n);
    cur_.end = out_.data();
}

void bit_byte::write_zeros(std::uint64_t count) {
    if (count <= word_bits) {
        if (count) put_word(0, unsigned(count));
        return;
    }
    // Long runs: complete the partial byte, then whole zero bytes in
    // blocks, so that memory stays bounded however long the run is.
    const unsigned head = (8 - cur_.pending) & 7;
    if (head) put_word(0, head);
    count -= head;
    for (std::uint64_t bytes = count / 8; bytes;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(bytes, std::uint64_t(full_ - cur_.end)));
        std::memset(cur_.end, 0, n);
        cur_.end += n;
        bytes -= n;
        if (cur_.end >= full_) flush();
    }
    if (count & 7) put_word(0, unsigned(count & 7));
}

// Ends the stream by the end rule. The bits are already closed by a 1 bit
// (the caller's last code bit or an explicit stop bit).
void bit_byte::end_stream() {
    const std::uint8_t cur = cur_.pending ? std::uint8_t(cur_.acc >> 56) : 0;
    if (cur == end_byte) {
        // A lone stop bit at the start of a byte: left out when the reader
        // will imply it, that is when a 0x00 lies in the trailing run.
        if (zero_seen_after(out_.data(), std::size_t(cur_.end - out_.data()), zero_seen) == 0) *cur_.end++ = cur;
    } else if (cur != 0) {
        *cur_.end++ = cur;
    }
    flush();
    reset();
}

bool bit_byte::write_bit(unsigned bit) {
    if (mode != stream_mode::writing) return false;
    put_word(bit & 1, 1);
    return true;
}

bool bit_byte::close(stream_close how) {
    if (mode != stream_mode::writing) return false;
    if (how == stream_close::with_stop_bit) put_word(1, 1);
    end_stream();
    return true;
}

// ---- reading ---------------------------------------------------------------

void bit_byte::open_reader() {
    check_idle();
    mode = stream_mode::reading;
    in_.assign(pad, 0);
}

void bit_byte::append_input(const std::uint8_t* data, std::size_t n) {
    if (mode != stream_mode::reading || ended_ || n == 0) return;
    in_.resize(size_ + n + pad);
    std::memcpy(in_.data() + size_, data, n);
    std::memset(in_.data() + size_ + n, 0, pad);
    size_ += n;
}

void bit_byte::compact() {
    if (mode != stream_mode::reading) return;
    const std::uint64_t used = std::min<std::uint64_t>((bitpos_ >> 3) - base_, size_);
    if (used < (1u << 16) || used * 2 < size_) return;
    // The trailing-run state of the discarded bytes carries over.
    zero_seen = zero_seen_after(in_.data(), std::size_t(used), zero_seen);
    in_.erase(in_.begin(), in_.begin() + std::ptrdiff_t(used));
    size_ -= std::size_t(used);
    base_ += used;
}

bool bit_byte::end_input() {
    if (mode != stream_mode::reading) return true;
    if (ended_) return true;
    ended_ = true;
    if (base_ + size_ == 0) return false;
    // A file whose trailing 0x00/0x80 run holds a 0x00 is read as if a
    // byte 0x80 followed. The stop bit is the lowest 1 bit of the final
    // byte, real or implied, which always holds one.
    if (zero_seen_after(in_.data(), size_, zero_seen)) {
        in_.resize(size_ + 1 + pad);
        in_[size_++] = end_byte;
    }
    const std::uint8_t last = in_[size_ - 1];
    const unsigned low = unsigned(std::countr_zero(last));
    stop_ = 8 * (base_ + size_ - 1) + (7 - low);
    return true;
}

}  // namespace ahuff
