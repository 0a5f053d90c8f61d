// The conditioned coding's alphabet: each byte value that occurs in the
// condition bytes gets a slot, in the order of its first appearance, and
// the slots are the symbols the model codes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ahuff::detail {

struct slot_table {
    // Marks a byte value without a slot and a slot without a value; it lies
    // above every byte value and every slot number.
    static constexpr int no_slot = 777;

    slot_table() {
        value_to_slot.fill(no_slot);
        slot_to_value.fill(no_slot);
    }
    explicit slot_table(std::span<const std::uint8_t> condition) : slot_table() { add(condition); }
    // The condition's bytes, in pieces of any size.
    void add(std::span<const std::uint8_t> bytes) {
        if (n == 256) return;  // every value has its slot
        for (const std::uint8_t b : bytes) {
            if (value_to_slot[b] != no_slot) continue;
            value_to_slot[b] = int(n);
            slot_to_value[n] = b;
            ++n;
        }
    }

    std::array<int, 256> value_to_slot;
    std::array<int, 256> slot_to_value;  // entries from n up stay no_slot
    std::uint32_t n = 0;                 // number of slots, N
};

}  // namespace ahuff::detail
