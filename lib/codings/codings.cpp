// Where the codings are chosen.
#include <cstdlib>

#include "codings/stream_coder.hpp"

namespace ahuff::detail {

const coding_entry& coding_for(coding::kind k) {
    // Every coding, once: a new one is a file of its own and a line here.
    static const coding_entry* const all[] = {&byte_coding, &wide_coding, &conditioned_coding};
    for (const coding_entry* e : all)
        if (e->kind == k) return *e;
    std::abort();  // a kind without its coding: the list above is incomplete
}

}  // namespace ahuff::detail
