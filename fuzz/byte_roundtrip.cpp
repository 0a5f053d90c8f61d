// bytecoder's round trip: compressing then decompressing gives the input
// back, with each byte of N or more as 0; compressing in pieces gives what
// compressing it whole gives.
// Input: N (one byte; below 3 means 256), how to split (one byte), then the
// data.
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ahuff::fuzz;
    input in(data, size);
    const std::uint32_t n = byte_alphabet(in.byte());
    const auto c = ahuff::coding::bytes(n);
    const std::uint8_t split = in.byte();
    const auto x = in.rest();

    const bytes z = ahuff::compress(c, x);
    FUZZ_CHECK(compress_in_pieces(c, x, pieces(split, x.size())) == z);
    FUZZ_CHECK(z.empty() == x.empty());
    if (x.empty()) {
        FUZZ_CHECK(throws_empty_stream(c, z));
        return 0;
    }
    bytes expected(x.begin(), x.end());
    for (auto& b : expected)
        if (b >= n) b = 0;
    FUZZ_CHECK(decompress_in_pieces(c, z, pieces(split ^ 0xa5, z.size())) == expected);
    return 0;
}
