// condcoder's round trip: compressing then decompressing gives the input
// back without the bytes that have no slot; compressing in pieces gives
// what compressing it whole gives.
// Input: the condition's length L (two bytes, low first), L bytes of
// condition, how to split (one byte), then the data.
#include "cond_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ahuff::fuzz;
    input in(data, size);
    const auto c = condition_coding(in);
    if (!c) return 0;
    const std::uint8_t split = in.byte();
    const auto x = in.rest();

    std::array<bool, 256> has_slot{};
    for (const std::uint8_t b : c->condition()) has_slot[b] = true;
    bytes expected;
    for (const std::uint8_t b : x)
        if (has_slot[b]) expected.push_back(b);

    const bytes z = ahuff::compress(*c, x);
    FUZZ_CHECK(compress_in_pieces(*c, x, pieces(split, x.size())) == z);
    FUZZ_CHECK(z.empty() == expected.empty());
    if (z.empty()) {
        FUZZ_CHECK(throws_empty_stream(*c, z));
        return 0;
    }
    FUZZ_CHECK(decompress_in_pieces(*c, z, pieces(split ^ 0xa5, z.size())) == expected);
    return 0;
}
