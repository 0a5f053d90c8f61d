// The frame decoder on arbitrary bytes: it must refuse or decode, never
// crash, hang or take memory beyond a chunk. Input: how to split it into
// two pieces (one byte), then the data, decoded with the condition "abc"
// at hand for conditioned frames. Whatever decodes without an error must
// agree with its trailer, which the decoder itself checks, so here only
// the outcome of the whole against the pieces is compared.
#include <optional>
#include <vector>

#include "ahuff/frame.hpp"
#include "fuzz_support.hpp"

namespace {

std::optional<std::vector<std::uint8_t>> decode(const std::uint8_t* data, std::size_t size, std::size_t cut) {
    static const ahuff::coding condition = ahuff::coding::conditioned({'a', 'b', 'c'});
    std::vector<std::uint8_t> out;
    try {
        ahuff::frame_decoder dec(condition);
        dec.feed(data, cut, out);
        dec.feed(data + cut, size - cut, out);
        dec.finish(out);
    } catch (const ahuff::error&) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ahuff::fuzz::input in(data, size);
    const std::uint8_t split = in.byte();
    const auto rest = in.rest();
    const auto whole = decode(rest.data(), rest.size(), rest.size());
    const auto pieces = decode(rest.data(), rest.size(), rest.size() * split / 256);
    if (whole != pieces) __builtin_trap();
    return 0;
}
