#include "model/unseen_pool.hpp"

namespace ahuff {

void init_pool(unseen_pool& pool, std::uint32_t capacity) {
    // Fresh tables: all zeros, the identity order.
    pool.pool_symbol = zeroed_table<std::uint32_t>(capacity);
    pool.pool_position = zeroed_table<std::uint32_t>(capacity);
    pool.cursor = 0;
}

}  // namespace ahuff
