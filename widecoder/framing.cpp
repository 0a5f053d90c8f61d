// Placeholder until the byte-pair framing lands.
#include "api/coders.hpp"

namespace ahuff::detail {

std::unique_ptr<stream_coder> make_wide_encoder(std::uint32_t) {
    throw error(error::kind::bad_alphabet_size, "wide coding not available yet");
}
std::unique_ptr<stream_coder> make_wide_decoder(std::uint32_t) {
    throw error(error::kind::bad_alphabet_size, "wide coding not available yet");
}

}  // namespace ahuff::detail
