// A conditioned coding's starting point, worked out once from the
// condition and shared by every encoder and decoder made from it: the
// slots, and the model trained on the whole condition.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "codings/slots.hpp"
#include "model/symbol_tree.hpp"

namespace ahuff::detail {

struct condition_state {
    slot_table slots;
    model trained;
    std::uint64_t size = 0;            // bytes in the condition
    std::uint64_t xxh3 = 0;            // XXH3-64 of the condition bytes
    std::vector<std::uint8_t> bytes;   // kept only when given in memory

    explicit condition_state(const slot_table& s) : slots(s), trained(s.n) {}
};

// Both throw error(kind::bad_condition) for fewer than 3 distinct values;
// the second error(kind::io) when reading fails.
std::shared_ptr<const condition_state> condition_from_bytes(std::vector<std::uint8_t> bytes);
std::shared_ptr<const condition_state> condition_from_file(std::FILE* f);

}  // namespace ahuff::detail
