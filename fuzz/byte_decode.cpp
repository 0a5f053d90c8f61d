// bytecoder's decoder on arbitrary bytes, under every alphabet size.
// Input: N (one byte; below 3 means 256), how to split the stream into
// pieces (one byte), then the stream.
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ahuff::fuzz::input in(data, size);
    const auto c = ahuff::coding::bytes(ahuff::fuzz::byte_alphabet(in.byte()));
    const std::uint8_t split = in.byte();
    ahuff::fuzz::check_decoder(c, in.rest(), split, 1);
    return 0;
}
