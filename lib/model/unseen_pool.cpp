#include "model/unseen_pool.hpp"

namespace ahuff {

void init_pool(unseen_pool& pool, std::uint32_t capacity) {
    pool.pool_symbol.resize(capacity);
    pool.pool_position.resize(capacity);
    for (std::uint32_t i = 0; i < capacity; ++i) {
        pool.pool_symbol[i] = i;
        pool.pool_position[i] = i;
    }
    pool.cursor = 0;
}

}  // namespace ahuff
