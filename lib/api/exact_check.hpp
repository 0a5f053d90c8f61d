// Whether a coding gives an input back exactly, decided while the input
// passes, so that the framed encoder can refuse it at the first value that
// would be lost instead of writing a frame that restores other bytes.
//
// What is lost, by coding:
//   bytes(N)        a byte of N or more (coded as 0);
//   conditioned     a byte that does not occur in the condition (dropped);
//   wide(N)         a pair (first byte + 256 x second) of N or more; the last
//                   byte of an odd input when its symbol (the byte, plus
//                   0x8000 when the input ends in 00 followed by 80s) is N or
//                   more; and for an even input that ends in 00 followed by
//                   80s without being made of such pairs, the closing symbol
//                   0x0080 when N is 128 or less.
// Every other symbol is below N, is coded as itself and comes back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ahuff/ahuff.hpp"
#include "codings/pairing.hpp"

namespace ahuff::detail {

class exact_check {
public:
    explicit exact_check(const coding& c);
    // False when the coding gives every input back: nothing to check.
    bool can_lose() const noexcept { return can_lose_; }
    // Throw error(kind::not_exact) naming the first value that is lost.
    void feed(const std::uint8_t* data, std::size_t n);
    void finish();

private:
    [[noreturn]] void lost(const std::string& what) const;
    coding::kind type_;
    std::uint32_t n_;
    bool missing_[256] = {};    // conditioned: byte values without a slot
    bool can_lose_;
    std::uint64_t offset_ = 0;  // of the next byte
    byte_pairing pairs_;        // the wide coding's symbols, as its encoder makes them
};

}  // namespace ahuff::detail
