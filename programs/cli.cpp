#include "cli.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

namespace ahuff::cli {

long long parse_size(const char* text) {
    const long long cap = 1'000'000'000'000LL;  // far above any alphabet size
    const char* s = text;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '\f' || *s == '\r') ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        if (v > cap) v = cap;
    }
    return negative ? -v : v;
}

bool same_file(const char* a, const char* b) {
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
    // Not both there yet: one name would still be created, then used as the
    // other. Compare where the names lead instead.
    std::error_code ea, eb;
    const auto pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea),
               pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
    return !ea && !eb && pa == pb;
}

void complain(const char* program, const char* message) { std::fprintf(stderr, "%s: %s\n", program, message); }

int run_coding(const char* program, const coding& c, bool decompress, std::FILE* in, std::FILE* out) {
    try {
        if (decompress)
            ahuff::decompress(c, in, out);
        else
            ahuff::compress(c, in, out);
    } catch (const error& e) {
        if (e.code() == error::kind::empty_stream)
            std::fputs(" empty file in bit_byte \n", stderr);
        else
            complain(program, e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        complain(program, "out of memory");
        return 1;
    }
    return 0;
}

std::FILE* open_input(const char* program, const char* name) {
    std::FILE* in = names_closed_standard_stream(name) ? (errno = EBADF, nullptr) : std::fopen(name, "rb");
    if (!in) complain_about(program, name, errno);
    return in;
}

bool open_output(const char* program, output_file& out, const char* name) {
    if (out.open(name)) return true;
    complain_about(program, name, errno);
    return false;
}

int end_run(const char* program, output_file* out, int status) {
    if (!out) return status;
    if (status != 0) {
        out->discard();
        return status;
    }
    if (!out->commit()) {
        complain(program, (std::string("cannot write output: ") + std::strerror(errno)).c_str());
        return 1;
    }
    return 0;
}

void complain_about(const char* program, const char* name, int err) {
    std::fprintf(stderr, "%s: %s: %s\n", program, name, std::strerror(err));
}

namespace {

// Neither text ends with a newline: the second follows the first directly.
void print_usage(const sized_program& p, const char* argv0) {
    std::printf("for compression: %s c[s]nn infile outfile\nnn -- alphabet size\ninfile -- source file\n"
                "outfile -- output file",
                argv0);
    std::printf("for decompression: %s d[s]nn infile outfile\nnn -- alphabet size\ninfile -- source file\n"
                "outfile -- output file",
                argv0);
    if (p.usage_tail) std::fputs(p.usage_tail, stdout);
    if (p.usage_shows_range) std::fputs(p.range_message, stdout);
}

}  // namespace

int run_sized(const sized_program& p, int argc, char** argv) {
    guard_standard_descriptors();
    if (argc < 2) {
        print_usage(p, argc > 0 && argv[0] ? argv[0] : p.name);
        return 1;
    }
    const char mode = argv[1][0];
    const char* size_text = mode ? argv[1] + 1 : argv[1];
    // Opening the output would truncate the input before it is read.
    if (argc > 3 && same_file(argv[2], argv[3])) {
        complain(p.name, (std::string("input and output are the same file: ") + argv[2]).c_str());
        return 1;
    }
    // Standard output may be the input file as well (`>> f` or `1<> f`):
    // then the output is read back as input and the run never ends, or it
    // overwrites input not yet read.
    if (argc <= 3) {
        const char* in_name = argc > 2 ? argv[2] : "/dev/stdin";
        std::error_code ec;
        if (std::filesystem::is_regular_file(in_name, ec) && same_file(in_name, "/dev/stdout")) {
            complain(p.name, (std::string("input and output are the same file: ") +
                              (argc > 2 ? argv[2] : "standard input")).c_str());
            return 1;
        }
    }
    // Everything is checked before the output is touched: a run that stops
    // early leaves an existing output file as it was.
    std::FILE* in = stdin;
    if (argc > 2 && !(in = open_input(p.name, argv[2]))) return 1;
    long long n = parse_size(size_text);
    if (n == 0) n = p.default_size;
    if (n < 3 || n > p.max_size) {
        std::fputs(p.range_message, stdout);
        return 2;
    }
    const coding c = p.make(std::uint32_t(n));
    output_file named;
    if (argc > 3 && !open_output(p.name, named, argv[3])) return 1;
    const int status = run_coding(p.name, c, mode == 'd', in, argc > 3 ? named.stream() : stdout);
    return end_run(p.name, argc > 3 ? &named : nullptr, status);
}

}  // namespace ahuff::cli
