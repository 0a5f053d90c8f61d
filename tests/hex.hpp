// Bytes written as hexadecimal text, one byte per whitespace-separated
// token ("86 40 50"), as the tests and the fuzz seeds give expected files.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace ahuff::testing {

inline std::vector<std::uint8_t> hex(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::uint8_t> out;
    unsigned value = 0;
    while (in >> std::hex >> value) out.push_back(std::uint8_t(value));
    return out;
}

}  // namespace ahuff::testing
