#include "bitstream/bit_byte.hpp"

#include <cstdio>
#include <cstdlib>

namespace ahuff {

void bit_byte::reset() {
    mode = idle;
    zero_seen = 0;
    acc_ = 0;
    nacc_ = 0;
    in_.clear();
    base_ = 0;
    bitpos_ = 0;
    stop_ = ~std::uint64_t(0);
    ended_ = false;
}

void bit_byte::check_idle() const {
    if (mode != idle) {
        std::fprintf(stderr, " all read in use bit_byte use error %x \n", unsigned(mode));
        std::abort();
    }
}

// ---- writing ---------------------------------------------------------------

void bit_byte::open_writer() {
    check_idle();
    mode = writing;
    out_.reserve(flush_size + 64);
}

void bit_byte::flush() {
    if (out_.empty()) return;
    zero_seen = zero_seen_after(out_.data(), out_.size(), zero_seen);
    if (sink_) sink_->write(out_.data(), out_.size());
    out_.clear();
}

void bit_byte::write_zeros(std::uint64_t count) {
    if (count <= 56) {
        put_small(0, unsigned(count));
        return;
    }
    // Long runs: complete the partial byte, then whole zero bytes in
    // blocks, so that memory stays bounded however long the run is.
    const unsigned head = (8 - nacc_) & 7;
    put_small(0, head);
    count -= head;
    std::uint64_t bytes = count / 8;
    while (bytes) {
        const std::size_t room = flush_size > out_.size() ? flush_size - out_.size() : 0;
        const std::size_t n = bytes < room ? std::size_t(bytes) : room;
        out_.insert(out_.end(), n, std::uint8_t(0));
        bytes -= n;
        if (bytes) flush();
    }
    put_small(0, unsigned(count & 7));
}

// Ends the stream by the end rule. The bits are already closed by a 1 bit
// (the caller's last code bit or an explicit stop bit).
void bit_byte::end_stream() {
    const std::uint8_t cur = nacc_ ? std::uint8_t(acc_ << (8 - nacc_)) : 0;
    if (cur == end_byte) {
        // A lone stop bit at the start of a byte: left out when the reader
        // will imply it, that is when a 0x00 lies in the trailing run.
        if (zero_seen_after(out_.data(), out_.size(), zero_seen) == 0) out_.push_back(cur);
    } else if (cur != 0) {
        out_.push_back(cur);
    }
    flush();
    reset();
}

int bit_byte::write_bit(int v) {
    if (mode != writing) return -2;
    if (v == -1) {
        write_bits(1, 1);
        end_stream();
        return -1;
    }
    if (v == -2) {
        end_stream();
        return -2;
    }
    write_bits(std::uint64_t(v & 1), 1);
    return 0;
}

// ---- reading ---------------------------------------------------------------

void bit_byte::open_reader() {
    check_idle();
    mode = reading;
}

void bit_byte::append_input(const std::uint8_t* data, std::size_t n) {
    if (mode != reading || ended_) return;
    in_.insert(in_.end(), data, data + n);
}

void bit_byte::compact() {
    const std::uint64_t used = (bitpos_ >> 3) - base_;
    if (used < (1u << 16) || used * 2 < in_.size()) return;
    // The trailing-run state of the discarded bytes carries over.
    zero_seen = zero_seen_after(in_.data(), std::size_t(used), zero_seen);
    in_.erase(in_.begin(), in_.begin() + std::ptrdiff_t(used));
    base_ += used;
}

bool bit_byte::end_input() {
    if (mode != reading) return true;
    if (ended_) return true;
    ended_ = true;
    if (base_ + in_.size() == 0) return false;
    // A file whose trailing 0x00/0x80 run holds a 0x00 is read as if a
    // byte 0x80 followed. The stop bit is the lowest 1 bit of the final
    // byte, real or implied, which always holds one.
    if (zero_seen_after(in_.data(), in_.size(), zero_seen)) in_.push_back(end_byte);
    const std::uint8_t last = in_.back();
    unsigned low = 0;
    while (!((last >> low) & 1)) ++low;
    stop_ = 8 * (base_ + in_.size() - 1) + (7 - low);
    return true;
}

}  // namespace ahuff
