/*
 * Turns the command line into a settings struct in two stages. A getopt_long loop first stores
 * each option as it comes and refuses values that are wrong by themselves; then, with every option
 * known, the rules that join several options are checked, so that those checks do not depend on
 * the order they were typed in. parse returns an exit status when the run is to end at once and
 * nothing when it may go on. suffix is meant for settings that parse has completed, since the
 * coding may change after the loop.
 */
#include "programs/ahuff/options.hpp"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "programs/ahuff/report.hpp"

#ifndef AHUFF_VERSION
// Takes effect only when the build defines no version; a definition has to be a string, as it is
// printed with %s.
#define AHUFF_VERSION "unknown"
#endif

namespace ahuff::program {

namespace {

const char help_text[] =
    "Usage: ahuff [OPTION]... [FILE]...\n"
    "Compress FILEs to FILE.ahz (keeping them), or restore them with -d.\n"
    "With no FILE, or when FILE is -, read standard input and write standard output.\n"
    "\n"
    "  -d, --decompress     restore FILE.ahz to FILE\n"
    "  -z, --compress       compress (the default)\n"
    "  -c, --stdout         write to standard output, keep every file\n"
    "  -o, --output=FILE    write to FILE (one input only)\n"
    "  -f, --force          replace existing files; write or read compressed data\n"
    "                       on a terminal\n"
    "  -k, --keep           keep input files (the default)\n"
    "      --rm             remove each input file after it was coded\n"
    "  -t, --test           decode each FILE and check it, write nothing\n"
    "  -l, --list           list coding, sizes and ratio of each FILE (with -t:\n"
    "                       checked too)\n"
    "  -r, --recursive      code the files in folders\n"
    "  -T, --threads=N      code N files at once (0: one per core)\n"
    "  -v, --verbose        tell what was done with each file\n"
    "  -q, --quiet          no warnings\n"
    "      --progress       show progress even when standard error is not a terminal\n"
    "      --no-progress    never show progress\n"
    "\n"
    "Coding (compressing; a frame records it for decompressing):\n"
    "      --coding=bytes   one symbol per byte (the default; bytecoder)\n"
    "      --coding=wide    one symbol per pair of bytes (widecoder)\n"
    "      --alphabet=N     alphabet size: 3..256 (bytes) or 3..65536 (wide)\n"
    "  -D, --condition=FILE the conditioned coding with condition FILE (condcoder);\n"
    "                       needed again to decompress\n"
    "      --lossy          code inputs that would not come back exactly\n"
    "      --format=raw     read and write the bare stream of bytecoder, widecoder\n"
    "                       or condcoder (no checks), suffix .ahb, .ahw or .ahc\n"
    "      --format=ahz     the checked frame (the default)\n"
    "\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Exit status: 0 when all went well, 1 after an error, 2 after a warning.\n";

// Each thread has one output open at a time, and the signal handler keeps
// the names of 64.
constexpr unsigned max_threads = 64;

// Options without a short letter start at 256, above every character code, so that they cannot
// collide with a letter in the switch of parse.
enum long_only { opt_rm = 256, opt_coding, opt_alphabet, opt_lossy, opt_format, opt_progress, opt_no_progress };

// With a null third field getopt_long returns the last field, so a long option lands in the same
// case as its letter, and two spellings such as "stdout" and "to-stdout" need no code of their
// own. The entry of zeros ends the table. A new option with a letter also has to go into the short
// option string in parse.
const option long_options[] = {
    {"decompress", no_argument, nullptr, 'd'},
    {"uncompress", no_argument, nullptr, 'd'},
    {"compress", no_argument, nullptr, 'z'},
    {"stdout", no_argument, nullptr, 'c'},
    {"to-stdout", no_argument, nullptr, 'c'},
    {"output", required_argument, nullptr, 'o'},
    {"force", no_argument, nullptr, 'f'},
    {"keep", no_argument, nullptr, 'k'},
    {"rm", no_argument, nullptr, opt_rm},
    {"test", no_argument, nullptr, 't'},
    {"list", no_argument, nullptr, 'l'},
    {"recursive", no_argument, nullptr, 'r'},
    {"threads", required_argument, nullptr, 'T'},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"progress", no_argument, nullptr, opt_progress},
    {"no-progress", no_argument, nullptr, opt_no_progress},
    {"coding", required_argument, nullptr, opt_coding},
    {"alphabet", required_argument, nullptr, opt_alphabet},
    {"condition", required_argument, nullptr, 'D'},
    {"lossy", no_argument, nullptr, opt_lossy},
    {"format", required_argument, nullptr, opt_format},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Returns the status so that parse can report and leave in one statement. It uses message rather
// than error because main ends with this returned value and does not ask exit_status.
int usage_error(const std::string& name, const std::string& reason) {
    message(name, reason);
    std::fputs("Try 'ahuff --help' for more information.\n", stderr);
    return 1;
}

// A whole decimal number, or nothing.
std::optional<unsigned long> number(const char* text) {
    // strtoul would skip leading blanks and accept a sign, turning "-1" into a huge value, so the
    // text has to start with a digit.
    if (!*text || *text < '0' || *text > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    // Text left over, as in "12k", and a value too large for unsigned long, which sets errno, are
    // both refused.
    if (*end || errno) return std::nullopt;
    return v;
}

// The option as the user wrote it, for messages.
std::string spelled(int argc, char** argv, int c) {
    // optind already points past the option, so the element before it is "--threads=x" and gives
    // "--threads". When the value was a separate word, that element is usually the value itself,
    // and the short letter is used instead.
    const int i = optind - 1;
    if (i > 0 && i < argc && argv[i][0] == '-' && argv[i][1] == '-') {
        std::string s = argv[i];
        return s.substr(0, s.find('='));
    }
    return std::string("-") + char(c);
}

}  // namespace

std::optional<int> parse(int argc, char** argv, settings& s) {
    opterr = 0;  // messages of our own, in our form
    // Starts the scan at the first argument, as getopt keeps its position in a global.
    optind = 1;
    bool keep = false;
    int c;
    // The leading colon makes a missing argument come back as ':' instead of '?', so that it gets
    // a message of its own. A colon after a letter means that the option takes a value.
    while ((c = getopt_long(argc, argv, ":dzcfkltrvqhVo:T:D:", long_options, nullptr)) != -1) {
        switch (c) {
        case 'd': s.run = mode::decompress; break;
        case 'z': s.run = mode::compress; break;
        case 'c': s.to_stdout = true; break;
        case 'o': s.output = optarg; break;
        case 'f': s.force = true; break;
        case 'k': keep = true; break;
        case opt_rm: s.remove_input = true; break;
        case 't':
            // Together with the case for -l this makes "-lt" and "-tl" mean the same: mode list
            // with test_too set. Without -l, -t is a mode by itself.
            if (s.run == mode::list)
                s.test_too = true;
            else
                s.run = mode::test;
            break;
        case 'l':
            if (s.run == mode::test) s.test_too = true;
            s.run = mode::list;
            break;
        case 'r': s.recursive = true; break;
        case 'v': s.verbosity = 2; break;
        case 'q': s.verbosity = 0; break;
        case opt_progress: s.progress = 1; break;
        case opt_no_progress: s.progress = 0; break;
        case 'T': {
            const auto n = number(optarg);
            if (!n) return usage_error(spelled(argc, argv, c), std::string("not a number of threads: ") + optarg);
            // The limit is applied before narrowing to unsigned, so a huge count becomes 64
            // instead of wrapping to a small one. For 0 the number of cores is asked for;
            // hardware_concurrency may return 0 when it cannot tell, which the next line raises to
            // 1.
            unsigned t = *n ? unsigned(std::min<unsigned long>(*n, max_threads)) : std::thread::hardware_concurrency();
            s.threads = std::max(1u, std::min(t, max_threads));
            break;
        }
        case opt_coding:
            if (!std::strcmp(optarg, "bytes"))
                s.coding = coding_choice::bytes;
            else if (!std::strcmp(optarg, "wide"))
                s.coding = coding_choice::wide;
            else if (!std::strcmp(optarg, "conditioned"))
                s.coding = coding_choice::conditioned;
            else
                return usage_error("--coding", std::string("unknown coding '") + optarg +
                                                   "' (bytes, wide or conditioned)");
            break;
        case opt_alphabet: {
            const auto n = number(optarg);
            // Only the largest limit is tested here, which also makes the cast below lossless. The
            // limit for the coding has to wait, since in "--alphabet=1000 --coding=wide" the
            // coding is named later.
            if (!n || *n > 65536) return usage_error("--alphabet", std::string("not an alphabet size: ") + optarg);
            s.alphabet = std::uint32_t(*n);
            break;
        }
        case 'D': s.condition = optarg; break;
        case opt_lossy: s.lossy = true; break;
        case opt_format:
            if (!std::strcmp(optarg, "ahz"))
                s.form = format::ahz;
            else if (!std::strcmp(optarg, "raw"))
                s.form = format::raw;
            else
                return usage_error("--format", std::string("unknown format '") + optarg + "' (ahz or raw)");
            break;
        // Help and version end the parse at once, so options after them are not looked at.
        case 'h': std::fputs(help_text, stdout); return 0;
        case 'V': std::printf("ahuff %s\n", AHUFF_VERSION); return 0;
        // For a missing argument optopt holds the code of the option that lacks it.
        case ':': return usage_error(spelled(argc, argv, optopt), "needs an argument");
        default:
            // optopt holds an unknown short letter, but is 0 for an unknown long option, whose
            // name then has to be taken from argv.
            if (optopt) return usage_error(std::string("-") + char(optopt), "unknown option");
            return usage_error(spelled(argc, argv, '?'), "unknown option");
        }
    }
    // getopt_long normally moves the operands behind the options, so "a -d b" leaves a and b here.
    // Standard input is put in when there are none, so the list is never empty afterwards.
    for (int i = optind; i < argc; ++i) s.inputs.emplace_back(argv[i]);
    if (s.inputs.empty()) s.inputs.emplace_back("-");
    // Applied after the loop, so that -k wins over --rm in either order.
    if (keep) s.remove_input = false;
    // -D decides the coding whatever --coding said. It has to come before the checks below, which
    // read the coding.
    if (s.condition) s.coding = coding_choice::conditioned;

    if (s.coding == coding_choice::conditioned && !s.condition && s.run == mode::compress)
        return usage_error("--coding=conditioned", "needs a condition file (-D FILE)");
    if (s.coding == coding_choice::conditioned && s.alphabet)
        return usage_error("--alphabet", "the condition file sets the alphabet");
    if (s.alphabet) {
        // The conditioned coding with an alphabet has returned above, so what is not wide here is
        // bytes.
        const std::uint32_t max = s.coding == coding_choice::wide ? 65536 : 256;
        if (*s.alphabet < 3 || *s.alphabet > max)
            return usage_error("--alphabet", "alphabet size " + std::to_string(*s.alphabet) + " outside 3.." +
                                                 std::to_string(max));
    }
    if (s.output && s.to_stdout) return usage_error("-o", "cannot be used with -c");
    if (s.output && (s.run == mode::test || s.run == mode::list))
        return usage_error("-o", "writes nothing with -t or -l");
    // No FILE at all counts as one input, "-", and passes. With -r a single folder could stand for
    // many files.
    if (s.output && (s.inputs.size() != 1 || s.recursive)) return usage_error("-o", "takes exactly one input");
    if (s.run == mode::list && s.form == format::raw)
        return usage_error("--list", "bare streams record nothing to list (--format=raw)");
    return std::nullopt;
}

// The checked format has one suffix whatever the coding; only bare streams are told apart by it.
std::string suffix(const settings& s) {
    if (s.form == format::ahz) return ".ahz";
    switch (s.coding) {
    case coding_choice::bytes: return ".ahb";
    case coding_choice::wide: return ".ahw";
    case coding_choice::conditioned: return ".ahc";
    }
    return ".ahz";
}

}  // namespace ahuff::program
