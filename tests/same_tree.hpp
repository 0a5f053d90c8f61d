// The whole tree of the fast model, node by node, against the literal
// model's: weights, parents, branch bits, the order list and children.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "reference/literal_model.hpp"
#include "tree_inspector.hpp"

namespace ahuff::testing {

inline void expect_same_tree(const symbol_tree& fast, const literal::model& slow) {
    ASSERT_EQ(fast.escape, slow.tree.escape);
    const auto in = inspect(fast);
    for (std::uint32_t x = 0; x < 2 * fast.alphabet_size; ++x) {
        const auto& node = slow.tree.nodes[x];
        ASSERT_EQ(in.weight(x), node.weight) << "node " << x;
        ASSERT_EQ(in.parent(x), node.parent) << "node " << x;
        ASSERT_EQ(in.branch_bit(x), node.branch_bit) << "node " << x;
        ASSERT_EQ(in.order_next(x), node.order_next) << "node " << x;
        ASSERT_EQ(in.order_prev(x), node.order_prev) << "node " << x;
        if (x > fast.escape) {
            ASSERT_EQ(in.child0(x), node.child0) << "node " << x;
            ASSERT_EQ(in.child1(x), node.child1) << "node " << x;
        }
    }
}

}  // namespace ahuff::testing
