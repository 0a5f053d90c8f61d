// bytecoder: compresses or decompresses one stream, one symbol per byte.
#include <cstdio>

#include "cli/cli.hpp"

namespace {

void usage(const char* argv0) {
    // The alphabet size is written straight after the mode letters, with the optional s between
    // them: c256 or cs256 asks for compression with 256 symbols.
    std::printf("for compression: %s c[s]nn infile outfile\nnn -- alphabet size\ninfile -- source file\n"
                "outfile -- output file",
                argv0);
    std::printf("for decompression: %s d[s]nn infile outfile\nnn -- alphabet size\ninfile -- source file\n"
                "outfile -- output file",
                argv0);
}

ahuff::coding make(std::uint32_t n) { return ahuff::coding::bytes(n); }

}  // namespace

int main(int argc, char** argv) {
    // The fields are positional, so their order must match sized_program; usage and make go in as
    // functions for run_sized to use.
    static const ahuff::cli::sized_program program{
        "bytecoder", 256, 256, usage, " size % has to be in range 3 to 256 try again \n", make,
    };
    return ahuff::cli::run_sized(program, argc, argv);
}
