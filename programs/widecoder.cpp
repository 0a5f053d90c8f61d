// widecoder: compresses or decompresses one stream, one symbol per pair of
// bytes.
#include "cli.hpp"

namespace {

ahuff::coding make(std::uint32_t n) { return ahuff::coding::wide(n); }

}  // namespace

int main(int argc, char** argv) {
    static const ahuff::cli::sized_program program{
        "widecoder",
        65536,
        65536,
        " for 2 byte wide symbols default 65536 symbols file can be odd length \n",
        true,
        " size % has to be in range 3 to 65536 try again \n",
        make,
    };
    return ahuff::cli::run_sized(program, argc, argv);
}
