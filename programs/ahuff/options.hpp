// ahuff's command line: gzip's grammar (short options combine, `--` ends
// them, `-` is standard input) parsed with getopt_long into one settings
// struct.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ahuff::program {

enum class mode { compress, decompress, test, list };
enum class format { ahz, raw };
enum class coding_choice { bytes, wide, conditioned };

struct settings {
    mode run = mode::compress;
    bool test_too = false;  // -l with -t: decode and check while listing
    format form = format::ahz;
    bool to_stdout = false;
    std::optional<std::string> output;  // -o
    bool force = false;
    bool remove_input = false;  // --rm (-k cancels it)
    int verbosity = 1;          // 0 with -q, 2 with -v
    bool recursive = false;
    unsigned threads = 1;
    coding_choice coding = coding_choice::bytes;
    std::optional<std::uint32_t> alphabet;
    std::optional<std::string> condition;  // -D
    bool lossy = false;
    int progress = -1;  // -1: when standard error is a terminal; 0 never; 1 always
    std::vector<std::string> inputs;  // "-" is standard input
};

// The status to end with now (0 after --help or --version, 1 after a
// message), or nothing to go on with `s`.
std::optional<int> parse(int argc, char** argv, settings& s);

// The suffix of compressed files: .ahz, or for bare streams that of the
// program that makes them (.ahb, .ahw, .ahc).
std::string suffix(const settings& s);

}  // namespace ahuff::program
