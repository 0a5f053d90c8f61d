// condcoder's decoder on arbitrary bytes, under any condition.
// Input: the condition's length L (two bytes, low first), L bytes of
// condition, how to split the stream into pieces (one byte), then the
// stream.
#include "cond_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ahuff::fuzz::input in(data, size);
    const auto c = ahuff::fuzz::condition_coding(in);
    if (!c) return 0;
    const std::uint8_t split = in.byte();
    ahuff::fuzz::check_decoder(*c, in.rest(), split, 1);
    return 0;
}
