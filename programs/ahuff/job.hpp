// One input coded, tested or listed, from opening it to the last message
// about it; any number run side by side, each on its own input and output.
#pragma once

#include <optional>
#include <string>

#include "ahuff/ahuff.hpp"
#include "programs/ahuff/files.hpp"
#include "programs/ahuff/options.hpp"

namespace ahuff::program {

struct run_context {
    const settings& s;
    std::optional<ahuff::coding> chosen;     // compressing, and bare streams both ways
    std::optional<ahuff::coding> condition;  // decompressing frames: from -D
    bool show_progress;               // standard error is a terminal (or --progress)
};

void code_one(const run_context& rc, const input& in);

// -l: one row per input, and a total for more than one.
void list_all(const run_context& rc, const std::vector<input>& inputs);

}  // namespace ahuff::program
