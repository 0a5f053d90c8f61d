#include <gtest/gtest.h>

#include "ahuff/ahuff.hpp"

TEST(Smoke, RoundTrip) {
    std::vector<std::uint8_t> in{0x61, 0x62, 0x63};
    auto z = ahuff::compress(ahuff::coding::bytes(), in);
    EXPECT_EQ(z, (std::vector<std::uint8_t>{0x86, 0x40, 0x50}));
    EXPECT_EQ(ahuff::decompress(ahuff::coding::bytes(), z), in);
}
