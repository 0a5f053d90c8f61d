// widecoder: compresses or decompresses one stream, one symbol per pair of
// bytes.
#include <cstdio>

#include "cli/cli.hpp"

namespace {

// Print this with fputs, as usage does: in a printf format the bare % would start a conversion.
constexpr const char* range_message = " size % has to be in range 3 to 65536 try again \n";

void usage(const char* argv0) {
    std::printf("for compression: %s c[s]nn infile outfile\nnn -- alphabet size\ninfile -- source file\n"
                "outfile -- output file",
                argv0);
    std::printf("for decompression: %s d[s]nn infile outfile\nnn -- alphabet size\ninfile -- source file\n"
                "outfile -- output file",
                argv0);
    std::fputs(" for 2 byte wide symbols default 65536 symbols file can be odd length \n", stdout);
    std::fputs(range_message, stdout);
}

// Does no range check of its own; n goes to wide() as given.
ahuff::coding make(std::uint32_t n) { return ahuff::coding::wide(n); }

}  // namespace

int main(int argc, char** argv) {
    // Initializers are positional, so their order must match the fields of sized_program; usage
    // and make are passed as callbacks, not called here.
    static const ahuff::cli::sized_program program{
        "widecoder", 65536, 65536, usage, range_message, make,
    };
    // The result becomes the process exit status.
    return ahuff::cli::run_sized(program, argc, argv);
}
