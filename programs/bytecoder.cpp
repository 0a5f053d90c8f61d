// bytecoder: compresses or decompresses one stream, one symbol per byte.
#include "cli.hpp"

namespace {

ahuff::coding make(std::uint32_t n) { return ahuff::coding::bytes(n); }

}  // namespace

int main(int argc, char** argv) {
    static const ahuff::cli::sized_program program{
        "bytecoder", 256, 256, nullptr, false, " size % has to be in range 3 to 256 try again \n", make,
    };
    return ahuff::cli::run_sized(program, argc, argv);
}
