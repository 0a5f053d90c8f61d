// Moving a slice of the node table one place on, as a leaf passing a block
// of internal nodes does (see code_tree::pass_block).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ahuff {

// s[0..n-1] to s[1..n]; s[0] keeps its value. In a large alphabet the
// slices are long (on the library a pass moves about 1900 nodes, on PCM
// about 260, 64 to 512 for most), and the copy is made here rather than
// by memmove, whose size classes and overlap tests cost about 30
// instructions a call around its loop (one call per pass, about a
// million passes on 4 MB of PCM). The vector width is chosen once at
// load time by the processor.
void shift_one_on(std::uint32_t* s, std::size_t n);

}  // namespace ahuff
