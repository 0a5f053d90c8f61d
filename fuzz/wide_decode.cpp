// widecoder's decoder on arbitrary bytes, under every alphabet size.
// Input: N (two bytes, low first; below 3 means 65536), how to split the
// stream into pieces (one byte), then the stream.
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ahuff::fuzz::input in(data, size);
    const auto c = ahuff::coding::wide(ahuff::fuzz::wide_alphabet(in.u16()));
    const std::uint8_t split = in.byte();
    ahuff::fuzz::check_decoder(c, in.rest(), split, 2);
    return 0;
}
