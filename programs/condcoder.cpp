// condcoder: compresses or decompresses one file with an alphabet and a
// starting model taken from a condition file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli.hpp"

namespace {

const char* const program = "condcoder";

void usage(const char* argv0) {
    std::printf("for compression: %s c infile outfile conditonfile\nnn -- alphabet size\ninfile -- source file\n"
                "outfile -- output file\n",
                argv0);
    std::printf("for decompression: %s d infile outfile condtionfile\nnn -- alphabet size\ninfile -- source file\n"
                "outfile -- output file\n",
                argv0);
    std::fputs(" **condtion** as symbol first appers assigned a slot \n", stdout);
    std::fputs(" each addtion appearance cause it to build huffman tree \n", stdout);
}

// Reads the condition, then codes. The output is created only once the
// input and the condition file have been opened and the condition checked,
// so a run that stops before leaves an existing output as it was.
int code(bool decompress, std::FILE* in, std::FILE* cond, const char* out_name) {
    // The condition is streamed (read twice, or copied aside first when it
    // is a pipe), so memory stays small however long it is.
    std::optional<ahuff::coding> c;
    try {
        c.emplace(ahuff::coding::conditioned_from(cond));
    } catch (const ahuff::error& e) {
        if (e.code() != ahuff::error::kind::bad_condition) throw;
        std::fputs(" size % has to be in range 3 to 256 try again \n", stdout);
        return 2;
    }
    std::printf(" number of symbols allowed is %u \n", unsigned(c->alphabet_size()));
    std::printf(" the number of symbol values used to make tree %llu \n",
                static_cast<unsigned long long>(c->condition_size()));
    // The counts come before anything the coding run may say on stderr.
    std::fflush(stdout);
    ahuff::cli::output_file out;
    if (!ahuff::cli::open_output(program, out, out_name)) return 1;
    return ahuff::cli::end_run(program, &out, ahuff::cli::run_coding(program, *c, decompress, in, out.stream()));
}

}  // namespace

int main(int argc, char** argv) {
    ahuff::cli::guard_standard_descriptors();
    if (argc != 5 || (argv[1][0] != 'c' && argv[1][0] != 'd')) {
        usage(argc > 0 && argv[0] ? argv[0] : program);
        return 1;
    }
    const bool decompress = argv[1][0] == 'd';
    const char* in_name = argv[2];
    const char* out_name = argv[3];
    const char* cond_name = argv[4];
    // Writing the output would destroy the other file before it is read.
    if (ahuff::cli::same_file(in_name, out_name)) {
        ahuff::cli::complain(program, (std::string("input and output are the same file: ") + in_name).c_str());
        return 1;
    }
    if (ahuff::cli::same_file(cond_name, out_name)) {
        ahuff::cli::complain(program,
                             (std::string("condition file and output are the same file: ") + cond_name).c_str());
        return 1;
    }
    std::FILE* in = ahuff::cli::open_input(program, in_name);
    if (!in) return 1;
    std::FILE* cond = ahuff::cli::open_input(program, cond_name);
    if (!cond) return 1;
    try {
        return code(decompress, in, cond, out_name);
    } catch (const ahuff::error& e) {
        ahuff::cli::complain(program, e.what());
    } catch (const std::bad_alloc&) {
        ahuff::cli::complain(program, "out of memory");
    }
    return 1;
}
