// Compresses standard input to standard output as `bytecoder c[N]` does,
// or decompresses as `bytecoder d[N]` does, feeding the library pieces as
// they are read:
//   example c < notes.txt > notes.ahb
//   example d < notes.ahb > notes.txt
#include <ahuff/ahuff.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

template <class Coder>  // ahuff::encoder or ahuff::decoder
void run(Coder& coder) {
    std::vector<std::uint8_t> piece(1 << 16), out;
    while (std::size_t n = std::fread(piece.data(), 1, piece.size(), stdin)) {
        coder.feed(piece.data(), n, out);  // appends what is settled
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
    }
    coder.finish(out);  // the rest: the stream is complete
    std::fwrite(out.data(), 1, out.size(), stdout);
}

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "c";
    try {
        const int n = mode[0] ? std::atoi(mode + 1) : 0;
        const auto coding = ahuff::coding::bytes(n ? n : 256);  // throws unless 3..256
        if (mode[0] == 'd') {
            ahuff::decoder dec(coding);
            run(dec);
        } else {
            ahuff::encoder enc(coding);
            run(enc);
        }
    } catch (const ahuff::error& e) {  // a bad size, an empty stream to decompress
        std::fprintf(stderr, "example: %s\n", e.what());
        return 1;
    }
    return std::ferror(stdin) || std::fflush(stdout) != 0 ? 1 : 0;
}
