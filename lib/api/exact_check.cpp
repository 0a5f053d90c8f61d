/*
 * Refuses input values that a coding could not give back. The constructor takes from the coding
 * its alphabet size and a table of bytes without a slot, and decides whether a loss is possible at
 * all. feed then tests the values block by block, with offset_ carrying the position across calls,
 * and throws at the first one lost. finish belongs after the last feed, since it tests the symbol
 * that only the end of the input settles.
 */
#include "api/exact_check.hpp"

#include <cstdio>
#include <string>


namespace ahuff::detail {

namespace {

std::string hex(std::uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*x", digits, unsigned(v));
    return buf;
}

}  // namespace

exact_check::exact_check(const coding& c) : type_(c.type()), n_(c.alphabet_size()) {
    for (int b = 0; b < 256; ++b) missing_[b] = !c.in_condition(std::uint8_t(b));
    switch (type_) {
    case coding::kind::bytes: can_lose_ = n_ < 256; break;
    case coding::kind::wide: can_lose_ = n_ < 65536; break;
    case coding::kind::conditioned: can_lose_ = n_ < 256; break;
    }
}

void exact_check::lost(const std::string& what) const {
    throw error(error::kind::not_exact, what);
}

void exact_check::feed(const std::uint8_t* data, std::size_t n) {
    if (!can_lose_) return;
    switch (type_) {
    case coding::kind::bytes:
        for (std::size_t i = 0; i < n; ++i)
            if (data[i] >= n_)
                lost("byte " + hex(data[i], 2) + " at offset " + std::to_string(offset_ + i) +
                     " is not below the alphabet size " + std::to_string(n_));
        break;
    case coding::kind::conditioned:
        for (std::size_t i = 0; i < n; ++i)
            if (missing_[data[i]])
                lost("byte " + hex(data[i], 2) + " at offset " + std::to_string(offset_ + i) +
                     " does not occur in the condition");
        break;
    case coding::kind::wide:
        // The second byte of a pair may open a new block: with offset_ 5 and i 0 the message names
        // offset 4, in the block before.
        pairs_.feed(data, n, [this](std::uint32_t pair, std::size_t i) {
            if (pair >= n_)
                lost("pair " + hex(pair, 4) + " at offset " + std::to_string(offset_ + i - 1) +
                     " is not below the alphabet size " + std::to_string(n_));
        });
        break;
    }
    // Stays 0 for a coding that can lose nothing, since feed returns before this.
    offset_ += n;
}

void exact_check::finish() {
    std::uint32_t last = 0;
    if (!can_lose_ || type_ != coding::kind::wide || !pairs_.last_symbol(last) || last < n_) return;
    if (pairs_.has_first)
        lost("last byte " + hex(pairs_.first, 2) + " at offset " + std::to_string(offset_ - 1) +
             " of an odd length is coded as " + hex(last, 4) + ", not below the alphabet size " + std::to_string(n_));
    lost("the end at offset " + std::to_string(offset_) + " needs the closing symbol 0x0080, not below the alphabet size " +
         std::to_string(n_));
}

}  // namespace ahuff::detail
