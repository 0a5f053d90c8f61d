// Placeholder until the conditioned coding lands.
#include "api/coders.hpp"

namespace ahuff::detail {

std::uint32_t distinct_values(const std::vector<std::uint8_t>& bytes) {
    bool seen[256] = {};
    std::uint32_t n = 0;
    for (std::uint8_t b : bytes)
        if (!seen[b]) seen[b] = true, ++n;
    return n;
}

std::unique_ptr<stream_coder> make_cond_encoder(const std::vector<std::uint8_t>&) {
    throw error(error::kind::bad_condition, "conditioned coding not available yet");
}
std::unique_ptr<stream_coder> make_cond_decoder(const std::vector<std::uint8_t>&) {
    throw error(error::kind::bad_condition, "conditioned coding not available yet");
}

}  // namespace ahuff::detail
