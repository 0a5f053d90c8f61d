// Which files a run works on: the names given, with folders walked under
// -r, and the name each one's output gets.
#pragma once

#include <string>
#include <vector>

#include "programs/ahuff/options.hpp"

namespace ahuff::program {

struct input {
    std::string name;     // "-" for standard input
    bool walked = false;  // found in a folder under -r
};

// The inputs in order. A folder without -r is skipped with a warning; in a
// walk, only files that fit the mode are taken (compressing skips files
// that have the suffix, the other modes take only those), without a word
// about the rest.
std::vector<input> expand(const settings& s);

bool has_suffix(const std::string& name, const std::string& suffix);

}  // namespace ahuff::program
