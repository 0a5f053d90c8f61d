// Command-line plumbing shared by the programs: the size argument, file
// opening in the documented order, the coding run and its error reports.
#pragma once

#include <cstdint>
#include <cstdio>

#include "ahuff/ahuff.hpp"
#include "output_file.hpp"

namespace ahuff::cli {

// Reads a decimal number the way atoi does (leading white space, one
// optional sign, digits up to the first other character; no digits gives 0),
// but saturates instead of overflowing, so that a huge number stays huge.
long long parse_size(const char* text);

// True when both names refer to one file: an existing one under any name
// (links too), or, when one is not there yet, the same path.
bool same_file(const char* a, const char* b);

// "program: message" on standard error.
void complain(const char* program, const char* message);
// "program: NAME: the system's reason for err" on standard error.
void complain_about(const char* program, const char* name, int err);

// A named input opened for reading, or null after the message.
std::FILE* open_input(const char* program, const char* name);
// A named output opened (see output_file), or false after the message.
bool open_output(const char* program, output_file& out, const char* name);
// Ends a run whose result went to `out` (null for standard output): the
// output is put in place after a run with status 0, and removed after any
// other. Returns the final status: 1 when the result could not be put in
// place, after the message.
int end_run(const char* program, output_file* out, int status);

// Runs one coding from `in` to `out`, reporting failures. Returns the exit
// status: 0, or 1 after a message (the empty-stream message included).
int run_coding(const char* program, const coding& c, bool decompress, std::FILE* in, std::FILE* out);

// bytecoder and widecoder: mode letter and alphabet size in argument 1,
// optional input and output file names after it.
struct sized_program {
    const char* name;
    std::uint32_t default_size;
    std::uint32_t max_size;
    const char* usage_tail;       // printed after the two usage texts, or null
    bool usage_shows_range;       // the range message closes the usage output
    const char* range_message;
    coding (*make)(std::uint32_t n);
};
int run_sized(const sized_program& p, int argc, char** argv);

}  // namespace ahuff::cli
