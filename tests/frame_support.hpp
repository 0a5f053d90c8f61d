// Reading a frame by hand in tests, independently of the library's reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ahuff::testing {

// The chunks' bytes of the frame that starts `frame`, put together; the
// header is `header` bytes long (15, or 31 for the conditioned coding).
// `end`, when given, receives the offset just past the end mark.
inline std::vector<std::uint8_t> frame_payload(const std::vector<std::uint8_t>& frame, std::size_t header,
                                               std::size_t* end = nullptr) {
    std::vector<std::uint8_t> out;
    std::size_t p = header;
    for (;;) {
        const std::uint32_t len = frame[p] | frame[p + 1] << 8 | frame[p + 2] << 16 | std::uint32_t(frame[p + 3]) << 24;
        p += 4;
        if (!len) break;
        out.insert(out.end(), frame.begin() + std::ptrdiff_t(p), frame.begin() + std::ptrdiff_t(p + len));
        p += len;
    }
    if (end) *end = p;
    return out;
}

}  // namespace ahuff::testing
