// widecoder's round trip: inputs of any length and any tail come back
// exactly whenever every symbol the framing makes is below N. When one is
// not, it is coded as 0 and the output differs, but it still compresses
// back to the same stream.
// Input: N (two bytes, low first; below 3 means 65536), how to split (one
// byte), then the data.
#include "fuzz_support.hpp"

namespace {

void update_tail(int& flag, std::uint32_t v) {
    if (v == 0)
        flag = 1;
    else if (v != 0x80)
        flag = 0;
}

// Whether every symbol of the framing (pairs, then an odd-byte symbol or a
// closing symbol) lies below n.
bool symbols_below(std::span<const std::uint8_t> x, std::uint32_t n) {
    int byte_tail = 0, pair_tail = 0;
    std::size_t i = 0;
    for (; i + 1 < x.size(); i += 2) {
        update_tail(byte_tail, x[i]);
        update_tail(byte_tail, x[i + 1]);
        const std::uint32_t s = x[i] + 256u * x[i + 1];
        update_tail(pair_tail, s);
        if (s >= n) return false;
    }
    if (i < x.size()) {
        update_tail(byte_tail, x[i]);
        return x[i] + (byte_tail ? 0x8000u : 0u) < n;
    }
    return !(byte_tail && !pair_tail) || 0x80 < n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ahuff::fuzz;
    input in(data, size);
    const std::uint32_t n = wide_alphabet(in.u16());
    const auto c = ahuff::coding::wide(n);
    const std::uint8_t split = in.byte();
    const auto x = in.rest();

    const bytes z = ahuff::compress(c, x);
    FUZZ_CHECK(compress_in_pieces(c, x, pieces(split, x.size())) == z);
    FUZZ_CHECK(z.empty() == x.empty());
    if (x.empty()) {
        FUZZ_CHECK(throws_empty_stream(c, z));
        return 0;
    }
    const bytes back = decompress_in_pieces(c, z, pieces(split ^ 0xa5, z.size()));
    if (symbols_below(x, n))
        FUZZ_CHECK(std::equal(back.begin(), back.end(), x.begin(), x.end()));
    else
        FUZZ_CHECK(ahuff::compress(c, back) == z);
    return 0;
}
