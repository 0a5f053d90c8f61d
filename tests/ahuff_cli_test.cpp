// The ahuff program as its users meet it: one table of command lines
// (arguments, standard input, status, standard output, standard error and
// the folder afterwards), then what a table row cannot show: the bare
// streams against the three reference programs, tar, listing and testing a
// folder of mixed files, modes and times, a signal, threads and the
// progress line on a real terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ahuff/ahuff.hpp"
#include "ahuff/frame.hpp"
#include "cli_support.hpp"
#include "frame_support.hpp"

namespace {

using namespace ahuff::testing;
namespace fs = std::filesystem;

// The build supplies the path as a macro. Tests that go through a shell must quote it, while the
// ones that call execv hand it over as it stands.
const std::string ahuff_bin = AHUFF_PATH;

// Frames and bare streams as the library makes them (the library's own
// tests tie it to the reference programs and the reference model).
std::string z(const std::string& content, const ahuff::coding& c = ahuff::coding::bytes(), bool lossy = false) {
    // The result is compared byte for byte with what the program writes, so the coding and the
    // lossy flag given here must match the options on the command line under test.
    return text(ahuff::frame_compress(c, of(content), {.lossy = lossy}));
}
std::string bare(const std::string& content, const ahuff::coding& c = ahuff::coding::bytes()) {
    return text(ahuff::compress(c, of(content)));
}

// These are 30 bytes, all different: 26 letters, space, full stop, comma and newline. The messages
// and the listing that speak of 30 bytes depend on this count, and the row that codes "abc!"
// depends on '!' being missing.
const std::string condition = "abcdefghijklmnopqrstuvwxyz .,\n";
// This is the same text with one more byte, so it makes a valid condition of 31 bytes that differs
// from the first. The message expected for it still says 30 bytes, the size of the condition the
// frame was made with.
const std::string other_condition = "abcdefghijklmnopqrstuvwxyz .,\n!";
// The length of 23 bytes is written out in the -v and -l expectations, and the 33 bytes of the
// next text in the folder listing. Changing either text means changing those numbers too.
const std::string hello = "hello, adaptive world.\n";
const std::string text2 = "a second file, with other words.\n";

const ahuff::coding& cond() {
    // The coding is built on the first call and shared from then on, so the reference handed out
    // stays good for the rest of the run.
    static const ahuff::coding c = ahuff::coding::conditioned(of(condition));
    return c;
}

// Errors in the command line itself end with this line. Errors about a file do not, so the rows
// add it by hand where it belongs.
const std::string usage_hint = "Try 'ahuff --help' for more information.\n";

// A file that must be absent afterwards.
const std::string absent = "\x01<absent>";

struct cli_case {
    std::string what;
    std::map<std::string, std::string> before;  // files made first (a name ending in / is a folder)
    // This text goes to the shell unquoted, which splits it into words; a name with spaces or
    // shell characters would need its own quoting in the row.
    std::string args;
    std::string in;  // standard input
    // 0 is success, 1 an error, and 2 a run with nothing worse than a warning, such as an ignored
    // name. Where both happen the error wins: an unknown suffix followed by a missing file gives
    // 1.
    int status;
    std::string out;  // standard output; "~a*b" for pieces in order
    std::string err;  // standard error; the same
    // Names left out here are not looked at, apart from hidden files, which run_case looks for
    // after each row.
    std::map<std::string, std::string> after;  // files afterwards (absent: must not exist)
};

// Whether `got` holds the pieces of `pattern` between its '*'s, in order.
bool in_order(const std::string& got, const std::string& pattern) {
    // Both positions move forward: `at` is where the search in `got` goes on and `from` is where
    // the next piece of the pattern starts. Taking the leftmost match for each piece is enough,
    // since it leaves the most text for the pieces after it. With "a*b" against "xaybz", 'a' is
    // found at 1, the search goes on at 2, and 'b' is found at 3.
    std::size_t at = 0, from = 0;
    for (;;) {
        const std::size_t star = pattern.find('*', from);
        const std::string piece = pattern.substr(from, star == std::string::npos ? std::string::npos : star - from);
        // Neither end is anchored, so text before the first piece or after the last one is
        // accepted. An empty piece, as a trailing '*' leaves, matches at once.
        const std::size_t found = got.find(piece, at);
        if (found == std::string::npos) return false;
        // Stepping past the whole piece keeps matches from overlapping: "a*a" does not match a
        // single "a".
        at = found + piece.size();
        if (star == std::string::npos) return true;
        from = star + 1;
    }
}

void expect_text(const std::string& what, const std::string& got, const std::string& want) {
    // A leading '~' selects the loose comparison and is cut off before matching. An empty `want`
    // goes to the exact comparison, so a row with "" demands that nothing at all was printed.
    if (!want.empty() && want[0] == '~')
        EXPECT_TRUE(in_order(got, want.substr(1))) << what << ": " << got;
    else
        EXPECT_EQ(got, want) << what;
}

// Temporary outputs are hidden files beside their targets; the only hidden
// files a test makes are the standard streams' files.
std::vector<std::string> stray_temporaries(const fs::path& dir) {
    // The paths are collected rather than counted, so that a failed comparison with an empty list
    // names the files left over.
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // The test is on the last part of the path, so a hidden file is found at any depth and a
        // scratch folder whose own path has a hidden part does no harm.
        const std::string name = e.path().filename().string();
        if (name[0] == '.' && name != ".stdin" && name != ".stdout" && name != ".stderr") found.push_back(e.path().string());
    }
    return found;
}

// One row of -l, as the program prints it.
std::string list_row(std::size_t compressed, std::size_t content, const std::string& coding, const std::string& name) {
    // Empty content has no ratio and shows a dash, which also avoids a division by zero. Otherwise
    // it is the compressed size as a percentage of the content: 50 bytes for 200 give "25.0%", and
    // a frame larger than its content gives more than 100%.
    char ratio[20] = "-";
    if (content) std::snprintf(ratio, sizeof ratio, "%.1f%%", 100.0 * double(compressed) / double(content));
    char buf[300];
    // The widths are part of what is tested, since the listing is compared exactly. Name and
    // coding are padded as minimum widths, so the long text of a conditioned coding pushes the
    // name to the right instead of being cut.
    std::snprintf(buf, sizeof buf, "%12zu %12zu %7s  %-5s  %-24s %s\n", compressed, content, ratio, "xxh3", coding.c_str(),
                  name.c_str());
    return buf;
}

// Each row gets a scratch folder of its own, so rows cannot see each other's files and their order
// does not matter. The checks are EXPECTs, which lets one run report the status, both outputs and
// the files together when a row fails.
void run_case(const cli_case& c) {
    SCOPED_TRACE(c.what + ": ahuff " + c.args);
    scratch dir;
    for (const auto& [name, content] : c.before) {
        if (name.back() == '/') {
            fs::create_directories(dir / name);
            continue;
        }
        // A name such as "d/s/y" brings its folders with it, so rows need not list them.
        fs::create_directories((dir / name).parent_path());
        write_file(dir / name, of(content));
    }
    // The file is written even when the row has no input; the program then reads an empty standard
    // input instead of waiting on that of the test. Its hidden name is one that stray_temporaries
    // passes over.
    write_file(dir / ".stdin", of(c.in));
    // Changing into the scratch folder first lets the rows use short relative names, and the
    // messages they expect contain those names unchanged.
    const result r = dir.run("cd " + quote(dir.path("")) + " && " + quote(ahuff_bin) + " " + c.args, dir.path(".stdin"));
    EXPECT_EQ(r.status, c.status);
    expect_text("standard output", r.out, c.out);
    expect_text("standard error", r.err, c.err);
    for (const auto& [name, content] : c.after) {
        // The marker is compared before the file is read, as the file is then expected not to be
        // there.
        if (content == absent)
            EXPECT_FALSE(fs::exists(dir / name)) << name << " should not exist";
        else
            EXPECT_EQ(text(read_file(dir / name)), content) << name;
    }
    // This holds for failing rows too: a refused or damaged input must not leave a half-written
    // temporary behind.
    EXPECT_EQ(stray_temporaries(dir / ""), std::vector<std::string>{});
}

std::string damaged(std::string frame) {
    // The parameter is a copy, so the caller's good frame stays usable in the same row. The
    // position suits frames of the bytes coding, whose payload the tests take from behind a header
    // of 15 bytes; with the 31 of the conditioned coding, byte 20 would lie in the header.
    frame[20] ^= 0x01;  // inside the first chunk
    return frame;
}

TEST(AhuffCli, Table) {
    // These two frames serve as expected output in some rows and as input in others, so
    // compressing and restoring are held to the same bytes.
    const std::string zh = z(hello), z2 = z(text2);
    // Some rows have a hidden point. The bad byte at offset 200000 must leave standard output
    // empty, so the input has to be checked before the first output. The wide tail "A\0" is built
    // with an explicit length because a plain literal would end at the zero byte; its closing
    // symbol 0x0080 is 128, just not below an alphabet of 128. An existing output holds "old", so
    // a wrong overwrite shows in its content.
    const std::vector<cli_case> cases = {
        // compressing and restoring
        {"compress a file, keeping it", {{"a.txt", hello}}, "a.txt", "", 0, "", "", {{"a.txt", hello}, {"a.txt.ahz", zh}}},
        {"-k is the default", {{"a.txt", hello}}, "-k a.txt", "", 0, "", "", {{"a.txt", hello}, {"a.txt.ahz", zh}}},
        {"--rm removes the input", {{"a.txt", hello}}, "--rm a.txt", "", 0, "", "", {{"a.txt", absent}, {"a.txt.ahz", zh}}},
        {"-k cancels --rm", {{"a.txt", hello}}, "--rm -k a.txt", "", 0, "", "", {{"a.txt", hello}, {"a.txt.ahz", zh}}},
        {"two files", {{"a.txt", hello}, {"b.txt", text2}}, "a.txt b.txt", "", 0, "", "",
         {{"a.txt.ahz", zh}, {"b.txt.ahz", z2}}},
        {"-c writes standard output", {{"a.txt", hello}}, "-c a.txt", "", 0, zh, "", {{"a.txt.ahz", absent}}},
        {"--stdout with --rm keeps the input", {{"a.txt", hello}}, "--stdout --rm a.txt", "", 0, zh, "", {{"a.txt", hello}}},
        {"-c on two files: frames one after another", {{"a.txt", hello}, {"b.txt", text2}}, "-c a.txt b.txt", "", 0,
         zh + z2, "", {}},
        {"a filter without names", {}, "", hello, 0, zh, "", {}},
        {"- is standard input", {}, "-", hello, 0, zh, "", {}},
        {"-o names the output", {{"a.txt", hello}}, "-o out.z a.txt", "", 0, "", "", {{"out.z", zh}, {"a.txt.ahz", absent}}},
        {"-o from standard input", {}, "-o out.z", hello, 0, "", "", {{"out.z", zh}}},
        {"empty input, empty frame", {{"e", ""}}, "e", "", 0, "", "", {{"e.ahz", z("")}}},
        {"restore", {{"a.txt.ahz", zh}}, "-d a.txt.ahz", "", 0, "", "", {{"a.txt", hello}, {"a.txt.ahz", zh}}},
        {"restore, --rm", {{"a.txt.ahz", zh}}, "--decompress --rm a.txt.ahz", "", 0, "", "",
         {{"a.txt", hello}, {"a.txt.ahz", absent}}},
        {"restore an empty frame", {{"e.ahz", z("")}}, "-d e.ahz", "", 0, "", "", {{"e", ""}}},
        {"restore to standard output", {{"a.txt.ahz", zh}}, "-dc a.txt.ahz", "", 0, hello, "", {{"a.txt", absent}}},
        {"restore a filter", {}, "-d", zh, 0, hello, "", {}},
        {"concatenated frames restore one after another", {{"ab.ahz", zh + z2}}, "-dc ab.ahz", "", 0, hello + text2, "", {}},
        {"restore -o", {{"a.txt.ahz", zh}}, "-d -o back a.txt.ahz", "", 0, "", "", {{"back", hello}, {"a.txt", absent}}},
        {"combined short options", {{"a.txt.ahz", zh}}, "-dcq a.txt.ahz", "", 0, hello, "", {}},
        {"options after names", {{"a.txt.ahz", zh}}, "a.txt.ahz -d", "", 0, "", "", {{"a.txt", hello}}},
        {"-- ends the options", {{"-d", hello}}, "-- -d", "", 0, "", "", {{"-d.ahz", zh}}},
        {"-v tells the ratio", {{"a.txt", hello}}, "-v a.txt", "", 0, "",
         "~ahuff: a.txt: *% (23 -> * bytes), a.txt.ahz\n", {{"a.txt.ahz", zh}}},
        // codings
        {"--coding=wide", {{"a.txt", hello}}, "--coding=wide a.txt", "", 0, "", "",
         {{"a.txt.ahz", z(hello, ahuff::coding::wide())}}},
        {"--alphabet", {{"a.txt", hello}}, "--alphabet=128 a.txt", "", 0, "", "",
         {{"a.txt.ahz", z(hello, ahuff::coding::bytes(128))}}},
        {"a restored frame needs no alphabet", {{"a.txt.ahz", z(hello, ahuff::coding::wide(40000))}}, "-dc a.txt.ahz", "",
         0, hello, "", {}},
        {"-D: the conditioned coding", {{"a.txt", hello}, {"c", condition}}, "-D c a.txt", "", 0, "", "",
         {{"a.txt.ahz", z(hello, cond())}}},
        {"--condition= restores", {{"a.txt.ahz", z(hello, cond())}, {"c", condition}}, "-d --condition=c a.txt.ahz", "",
         0, "", "", {{"a.txt", hello}}},
        // what would not come back
        {"a byte of N or more is refused", {{"h.bin", "A\xc8"}}, "--alphabet=128 h.bin", "", 1, "",
         "ahuff: h.bin: byte 0xc8 at offset 1 is not below the alphabet size 128; nothing written (--lossy codes it "
         "anyway)\n",
         {{"h.bin.ahz", absent}}},
        {"... also to standard output", {{"h.bin", std::string(200000, 'a') + "\xc8"}}, "-c --alphabet=128 h.bin", "", 1,
         "", "~byte 0xc8 at offset 200000 *nothing written", {}},
        {"--lossy codes it", {{"h.bin", "A\xc8"}}, "--lossy --alphabet=128 h.bin", "", 0, "", "",
         {{"h.bin.ahz", z("A\xc8", ahuff::coding::bytes(128), true)}}},
        {"a byte not in the condition", {{"a.txt", "abc!"}, {"c", condition}}, "-D c a.txt", "", 1, "",
         "ahuff: a.txt: byte 0x21 at offset 3 does not occur in the condition; nothing written (--lossy codes it "
         "anyway)\n",
         {{"a.txt.ahz", absent}}},
        {"a wide tail with a small N", {{"w", std::string("A\0", 2)}}, "--coding=wide --alphabet=128 w", "", 1, "",
         "ahuff: w: the end at offset 2 needs the closing symbol 0x0080, not below the alphabet size 128; nothing "
         "written (--lossy codes it anyway)\n",
         {{"w.ahz", absent}}},
        // refusals of compressed data
        {"damaged", {{"a.txt.ahz", damaged(zh)}}, "-d a.txt.ahz", "", 1, "",
         "ahuff: a.txt.ahz: damaged: the content's checksum does not match\n", {{"a.txt", absent}}},
        {"truncated", {{"a.txt.ahz", zh.substr(0, zh.size() - 3)}}, "-d a.txt.ahz", "", 1, "",
         "ahuff: a.txt.ahz: truncated: the input ends inside frame 1\n", {{"a.txt", absent}}},
        {"not a frame", {{"a.txt.ahz", hello}}, "-d a.txt.ahz", "", 1, "",
         "ahuff: a.txt.ahz: not in the ahz format (wrong magic number)\n", {{"a.txt", absent}}},
        {"an empty file is no frame", {{"a.ahz", ""}}, "-d a.ahz", "", 1, "", "ahuff: a.ahz: empty input: no frame\n",
         {{"a", absent}}},
        {"the condition is missing", {{"a.txt.ahz", z(hello, cond())}}, "-d a.txt.ahz", "", 1, "",
         "ahuff: a.txt.ahz: needs the condition file it was made with (30 bytes) (-D FILE)\n", {{"a.txt", absent}}},
        {"another condition", {{"a.txt.ahz", z(hello, cond())}, {"c2", other_condition}}, "-d -D c2 a.txt.ahz", "", 1,
         "", "ahuff: a.txt.ahz: made with another condition file (of 30 bytes)\n", {{"a.txt", absent}}},
        {"-t checks and writes nothing", {{"a.txt.ahz", zh}}, "-t a.txt.ahz", "", 0, "", "", {{"a.txt", absent}}},
        {"-tv says OK", {{"a.txt.ahz", zh}}, "-tv a.txt.ahz", "", 0, "", "ahuff: a.txt.ahz: OK\n", {}},
        {"-t of a damaged file", {{"a.ahz", zh}, {"b.ahz", damaged(zh)}}, "--test a.ahz b.ahz", "", 1, "",
         "ahuff: b.ahz: damaged: the content's checksum does not match\n", {}},
        {"-t of standard input", {}, "-t", zh, 0, "", "", {}},
        // existing outputs and skipped names
        {"an existing output is kept", {{"a.txt", hello}, {"a.txt.ahz", "old"}}, "a.txt", "", 1, "",
         "ahuff: a.txt.ahz: already exists (-f replaces it)\n", {{"a.txt.ahz", "old"}}},
        {"-f replaces it", {{"a.txt", hello}, {"a.txt.ahz", "old"}}, "-f a.txt", "", 0, "", "", {{"a.txt.ahz", zh}}},
        {"restoring over an existing file", {{"a.txt.ahz", zh}, {"a.txt", "old"}}, "-d a.txt.ahz", "", 1, "",
         "ahuff: a.txt: already exists (-f replaces it)\n", {{"a.txt", "old"}}},
        {"input and output one file", {{"a.txt", hello}}, "-f -o a.txt a.txt", "", 1, "",
         "ahuff: a.txt: input and output are the same file\n", {{"a.txt", hello}}},
        {"already has the suffix", {{"a.ahz", zh}}, "a.ahz", "", 2, "", "ahuff: a.ahz: already has the .ahz suffix -- ignored\n",
         {{"a.ahz.ahz", absent}}},
        {"unknown suffix", {{"b.txt", hello}}, "-d b.txt", "", 2, "", "ahuff: b.txt: unknown suffix -- ignored\n", {}},
        {"-q hides warnings, not the status", {{"b.txt", hello}}, "-dq b.txt", "", 2, "", "", {}},
        {"a warning and an error: status 1", {{"b.txt", hello}}, "-d b.txt nosuch.ahz", "", 1, "",
         "ahuff: b.txt: unknown suffix -- ignored\nahuff: nosuch.ahz: No such file or directory\n", {}},
        {"-dc takes any name", {{"b.txt", zh}}, "-dc b.txt", "", 0, hello, "", {}},
        {"a missing file", {}, "nosuch", "", 1, "", "ahuff: nosuch: No such file or directory\n", {{"nosuch.ahz", absent}}},
        {"-q does not hide errors", {}, "-q nosuch", "", 1, "", "ahuff: nosuch: No such file or directory\n", {}},
        {"a missing condition file", {{"a.txt", hello}}, "-D nosuch a.txt", "", 1, "",
         "ahuff: nosuch: No such file or directory\n", {{"a.txt.ahz", absent}}},
        {"a condition of two values", {{"a.txt", hello}, {"c", "abab"}}, "-D c a.txt", "", 1, "",
         "ahuff: c: the condition holds fewer than 3 distinct byte values\n", {{"a.txt.ahz", absent}}},
        {"a folder without -r", {{"d/x", hello}}, "d", "", 2, "", "ahuff: d: is a folder -- ignored (-r codes the files in it)\n",
         {{"d/x.ahz", absent}}},
        // folders and threads
        {"-r", {{"d/x", hello}, {"d/s/y", text2}, {"d/done.ahz", zh}}, "-r d", "", 0, "", "",
         {{"d/x.ahz", zh}, {"d/s/y.ahz", z2}, {"d/done.ahz.ahz", absent}}},
        {"-dr", {{"d/x.ahz", zh}, {"d/s/y.ahz", z2}, {"d/plain", hello}}, "-dr d", "", 0, "", "",
         {{"d/x", hello}, {"d/s/y", text2}}},
        {"-T 4 on three files", {{"a", hello}, {"b", text2}, {"c", ""}}, "-T 4 a b c", "", 0, "", "",
         {{"a.ahz", zh}, {"b.ahz", z2}, {"c.ahz", z("")}}},
        {"--threads=0: one per core", {{"d/a", hello}, {"d/b", text2}}, "-r --threads=0 d", "", 0, "", "",
         {{"d/a.ahz", zh}, {"d/b.ahz", z2}}},
        {"-T needs a number", {}, "-T x a", "", 1, "", "ahuff: -T: not a number of threads: x\n" + usage_hint, {}},
        // bare streams
        {"--format=raw", {{"a.txt", hello}}, "--format=raw a.txt", "", 0, "", "", {{"a.txt.ahb", bare(hello)}}},
        {"--format=raw --coding=wide", {{"a.txt", hello}}, "--format=raw --coding=wide -c a.txt", "", 0,
         bare(hello, ahuff::coding::wide()), "", {}},
        {"--format=raw -D", {{"a.txt", hello}, {"c", condition}}, "--format=raw -D c a.txt", "", 0, "", "",
         {{"a.txt.ahc", bare(hello, cond())}}},
        {"--format=raw -d", {{"a.txt.ahb", bare(hello)}}, "--format=raw -d a.txt.ahb", "", 0, "", "", {{"a.txt", hello}}},
        {"--format=raw, empty stream", {}, "--format=raw -d", "", 1, "", "ahuff: (stdin): empty compressed stream\n", {}},
        // the command line itself
        {"-h", {}, "-h", "", 0, "~Usage: ahuff [OPTION]... [FILE]...\n", "", {}},
        {"--version", {}, "--version", "", 0, "ahuff 0.1.0\n", "", {}},
        {"an unknown short option", {{"a", hello}}, "-kx a", "", 1, "", "ahuff: -x: unknown option\n" + usage_hint,
         {{"a.ahz", absent}}},
        {"an unknown long option", {}, "--fast", "", 1, "", "ahuff: --fast: unknown option\n" + usage_hint, {}},
        {"a missing argument", {}, "--alphabet", "", 1, "", "ahuff: --alphabet: needs an argument\n" + usage_hint, {}},
        {"an alphabet out of range", {}, "--alphabet=257", "", 1, "",
         "ahuff: --alphabet: alphabet size 257 outside 3..256\n" + usage_hint, {}},
        {"a wide alphabet", {}, "--coding=wide --alphabet=65537", "", 1, "", "ahuff: --alphabet: not an alphabet size: 65537\n" + usage_hint,
         {}},
        {"an unknown coding", {}, "--coding=bits", "", 1, "",
         "ahuff: --coding: unknown coding 'bits' (bytes, wide or conditioned)\n" + usage_hint, {}},
        {"-o with two inputs", {{"a", hello}, {"b", hello}}, "-o out a b", "", 1, "",
         "ahuff: -o: takes exactly one input\n" + usage_hint, {{"out", absent}}},
        {"-o with -c", {{"a", hello}}, "-c -o out a", "", 1, "", "ahuff: -o: cannot be used with -c\n" + usage_hint, {}},
        {"-l of bare streams", {}, "-l --format=raw x", "", 1, "",
         "ahuff: --list: bare streams record nothing to list (--format=raw)\n" + usage_hint, {}},
        // listing
        {"-l", {{"a.txt.ahz", zh}}, "-l a.txt.ahz", "", 0,
         "  compressed      content   ratio  check  coding                   name\n" +
             list_row(zh.size(), 23, "bytes 256", "a.txt.ahz"),
         "", {}},
    };
    // A failed row does not stop the loop; the trace set in run_case tells which command line a
    // failure belongs to.
    for (const auto& c : cases) run_case(c);
}

// ---- against the reference programs --------------------------------------------

TEST(AhuffCli, BareStreamsAndPayloadsAreThoseOfTheReferencePrograms) {
    scratch dir;
    bytes c = of("some condition text, every letter: abcdefghijklmnopqrstuvwxyz\n");
    // With all 256 values appended, no input byte can be missing from the condition, so random
    // data is coded without --lossy and comes back whole. The counter is an int because a
    // byte-sized one would wrap before reaching 256.
    for (int i = 0; i < 256; ++i) c.push_back(std::uint8_t(i));
    write_file(dir / "cond", c);
    const std::string a = quote(ahuff_bin), cd = "cd " + quote(dir.path("")) + " && ";
    // One coding, spelled for both sides: the options for ahuff, the reference program with its
    // mode argument (the alphabet size is attached, as in c200), and the header length to skip
    // when taking the payload from a frame.
    struct way {
        std::string what, ours, reference_c, reference_d;
        std::size_t header;
    };
    // The rows with a reduced alphabet need --lossy: random data holds values at or above 200 or
    // 1000, which ahuff would otherwise refuse with status 1, writing nothing.
    const std::vector<way> ways = {
        {"bytes", "", std::string(BYTECODER_PATH) + " c", std::string(BYTECODER_PATH) + " d", 15},
        {"bytes 200", "--alphabet=200 --lossy", std::string(BYTECODER_PATH) + " c200", std::string(BYTECODER_PATH) + " d200", 15},
        {"wide", "--coding=wide", std::string(WIDECODER_PATH) + " c", std::string(WIDECODER_PATH) + " d", 15},
        {"wide 1000", "--coding=wide --alphabet=1000 --lossy", std::string(WIDECODER_PATH) + " c1000",
         std::string(WIDECODER_PATH) + " d1000", 15},
    };
    // Sizes 1, 2 and 3 try the shortest inputs with both an odd and an even length, which matters
    // to the wide coding because the end of the input takes a closing symbol of its own. The odd
    // 100001 does the same for a long one.
    for (std::size_t n : {1u, 2u, 3u, 1000u, 100001u}) {
        write_file(dir / "in", random_bytes(n, unsigned(n)));
        for (const auto& w : ways) {
            SCOPED_TRACE(w.what + ", " + std::to_string(n) + " bytes");
            // The runs are ASSERTs because the comparisons after them read the files they make;
            // going on after a failure would compare leftovers of an earlier round.
            ASSERT_EQ(dir.run(cd + w.reference_c + " in ref").status, 0);
            // The names raw, in.ahz and back.ours are used again in each round, so -f is needed
            // here and below; without it the second round would stop at "already exists".
            ASSERT_EQ(dir.run(cd + a + " -f --format=raw -o raw " + w.ours + " in").status, 0);
            EXPECT_EQ(read_file(dir / "raw"), read_file(dir / "ref"));
            ASSERT_EQ(dir.run(cd + a + " -f " + w.ours + " in").status, 0);
            // A frame must carry the very stream the reference program makes, with the framing
            // around it and no change to the coded bytes.
            EXPECT_EQ(frame_payload(read_file(dir / "in.ahz"), w.header), read_file(dir / "ref"));
            ASSERT_EQ(dir.run(cd + w.reference_d + " ref back.ref").status, 0);
            // ahuff decodes the reference's stream here, not its own. The coding options are given
            // again because the stream is bare; a frame can be restored without them.
            ASSERT_EQ(dir.run(cd + a + " -f --format=raw -d -o back.ours " + w.ours + " ref").status, 0);
            // The comparison is with the reference's restored file and not with the input, since a
            // lossy way does not give the input back. What counts is that both programs lose the
            // same.
            EXPECT_EQ(read_file(dir / "back.ours"), read_file(dir / "back.ref"));
        }
        SCOPED_TRACE("conditioned, " + std::to_string(n) + " bytes");
        ASSERT_EQ(dir.run(cd + CONDCODER_PATH + " c in ref cond").status, 0);
        ASSERT_EQ(dir.run(cd + a + " -f --format=raw -o raw -D cond in").status, 0);
        EXPECT_EQ(read_file(dir / "raw"), read_file(dir / "ref"));
        ASSERT_EQ(dir.run(cd + a + " -f -D cond in").status, 0);
        // The header is 31 bytes for this coding against 15 for the others, so the payload starts
        // 16 bytes later.
        EXPECT_EQ(frame_payload(read_file(dir / "in.ahz"), 31), read_file(dir / "ref"));
        ASSERT_EQ(dir.run(cd + a + " -f -d -o back -D cond in.ahz").status, 0);
        // Here the input itself must come back, because the condition contains every byte value
        // and nothing is lost.
        EXPECT_EQ(read_file(dir / "back"), read_file(dir / "in"));
    }
}

// ---- tar, folders of mixed files, metadata -------------------------------------------

TEST(AhuffCli, TarUsesItBothWays) {
    scratch dir;
    fs::create_directories(dir / "src/sub");
    write_file(dir / "src/a.txt", of(hello));
    write_file(dir / "src/sub/b.bin", random_bytes(300000, 4));
    write_file(dir / "src/empty", {});
    const std::string cd = "cd " + quote(dir.path("")) + " && ";
    // The second form checks that arguments inside the program string reach ahuff: the whole
    // string is quoted as one word for the shell, and tar splits it again.
    for (const std::string& program : {ahuff_bin, ahuff_bin + " --coding=wide"}) {
        SCOPED_TRACE(program);
        // Starting from an empty folder keeps the files unpacked in the first round from passing
        // for those of the second.
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        const result c = dir.run(cd + "tar --use-compress-program=" + quote(program) + " -cf x.tar.ahz src");
        ASSERT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(dir.run(cd + quote(ahuff_bin) + " -t x.tar.ahz").status, 0);
        // To unpack, tar runs the same program with -d added. No coding is named, even for the
        // archive made with --coding=wide, because the frame records it.
        const result x = dir.run(cd + "tar -I " + quote(ahuff_bin) + " -xf x.tar.ahz -C out");
        ASSERT_EQ(x.status, 0) << x.err;
        // The comparison covers a short text, a larger random file in a subfolder and an empty
        // file.
        for (const char* f : {"src/a.txt", "src/sub/b.bin", "src/empty"})
            EXPECT_EQ(read_file(dir / "out" / f), read_file(dir / f)) << f;
        const result t = dir.run(cd + "tar -I " + quote(ahuff_bin) + " -tf x.tar.ahz");
        EXPECT_EQ(t.status, 0);
        EXPECT_NE(t.out.find("src/sub/b.bin"), std::string::npos);
    }
}

TEST(AhuffCli, ListAndTestAFolderOfMixedFiles) {
    scratch dir;
    const std::string cd = "cd " + quote(dir.path("")) + " && ", a = quote(ahuff_bin);
    fs::create_directories(dir / "mixed/deeper");
    write_file(dir / "cond", of(condition));
    write_file(dir / "mixed/plain.txt", of(hello));
    write_file(dir / "mixed/bytes.ahz", ahuff::frame_compress(ahuff::coding::bytes(), of(hello)));
    write_file(dir / "mixed/wide.ahz", ahuff::frame_compress(ahuff::coding::wide(40000), of(text2)));
    write_file(dir / "mixed/deeper/cond.ahz", ahuff::frame_compress(cond(), of(hello)));
    write_file(dir / "mixed/deeper/empty.ahz", ahuff::frame_compress(ahuff::coding::bytes(), {}));

    // The folder also holds plain.txt, which has no .ahz suffix. It must be passed over without a
    // row, a warning or a change of status.
    const result l = dir.run(cd + a + " -lr mixed");
    EXPECT_EQ(l.status, 0) << l.err;
    // The same library calls that made the files give their sizes here, so the expected rows
    // follow if the compressed sizes ever change.
    const std::string zc = z(hello, cond()), zb = z(hello), zw = z(text2, ahuff::coding::wide(40000)), ze = z("");
    char digest[20];
    // The digest is printed as 16 hexadecimal digits with leading zeros, which with the final zero
    // takes 17 of the 20 bytes. The cast makes the argument fit the format whatever integer type
    // the library returns.
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(cond().condition_digest()));
    const std::size_t total = zb.size() + zc.size() + ze.size() + zw.size();
    std::string expect = "  compressed      content   ratio  check  coding                   name\n";
    // The rows are expected in the order of their paths, so those in mixed/deeper come between
    // bytes.ahz and wide.ahz.
    expect += list_row(zb.size(), 23, "bytes 256", "mixed/bytes.ahz");
    // No -D was given: listing can name the condition's size and digest from the frame alone,
    // while restoring needs the condition itself.
    expect += list_row(zc.size(), 23, std::string("cond 30 (30 B, ") + digest + ")", "mixed/deeper/cond.ahz");
    expect += list_row(ze.size(), 0, "bytes 256", "mixed/deeper/empty.ahz");
    expect += list_row(zw.size(), 33, "wide 40000", "mixed/wide.ahz");
    // The totals row has the same columns, with the number of files in place of the coding. The
    // content adds up as 23 + 23 + 0 + 33 = 79.
    expect += list_row(total, 79, "4 files", "(totals)");
    EXPECT_EQ(l.out, expect);

    // Testing needs the condition for the conditioned frame, and nothing
    // is written.
    const result t1 = dir.run(cd + a + " -tr mixed");
    // One frame that cannot be checked makes the status 1, but the other three are still tested
    // and, without -v, say nothing.
    EXPECT_EQ(t1.status, 1);
    EXPECT_EQ(t1.err, "ahuff: mixed/deeper/cond.ahz: needs the condition file it was made with (30 bytes) (-D FILE)\n");
    const result t2 = dir.run(cd + a + " -tvr -D cond mixed");
    EXPECT_EQ(t2.status, 0) << t2.err;
    EXPECT_EQ(t2.err, "ahuff: mixed/bytes.ahz: OK\nahuff: mixed/deeper/cond.ahz: OK\nahuff: mixed/deeper/empty.ahz: OK\n"
                      "ahuff: mixed/wide.ahz: OK\n");
    // plain.txt is named on the command line here, so it is tested and refused, unlike in the
    // folder, where its missing suffix kept it out.
    const result t3 = dir.run(cd + a + " -t mixed/plain.txt mixed/bytes.ahz");
    EXPECT_EQ(t3.status, 1);
    EXPECT_EQ(t3.err, "ahuff: mixed/plain.txt: not in the ahz format (wrong magic number)\n");
    const result lt = dir.run(cd + a + " -lt -D cond mixed/deeper/cond.ahz");
    EXPECT_EQ(lt.status, 0);
    // With -t the check column holds the outcome, padded to its width; the spaces in the pattern
    // keep it from matching inside a name.
    EXPECT_NE(lt.out.find(" ok  "), std::string::npos) << lt.out;
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "mixed")) files += e.is_regular_file();
    // The five are plain.txt and the four frames made above, so the listing and testing runs have
    // neither added nor removed a file.
    EXPECT_EQ(files, 5u);
}

TEST(AhuffCli, OutputsTakeTheModeAndTimeOfTheirSource) {
    scratch dir;
    const std::string cd = "cd " + quote(dir.path("")) + " && ", a = quote(ahuff_bin);
    write_file(dir / "f", of(hello));
    ASSERT_EQ(chmod(dir.path("f").c_str(), 0640), 0);
    // The first entry is the access time and the second the modification time. They differ, so a
    // mix-up of the two would show in the checks below.
    const struct timespec t[2] = {{1000000000, 0}, {1234567890, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.path("f").c_str(), t, 0), 0);
    // --rm matters for the later step: with f gone, -d can create it again without -f.
    ASSERT_EQ(dir.run(cd + a + " --rm f").status, 0);
    struct stat z {};
    ASSERT_EQ(stat(dir.path("f.ahz").c_str(), &z), 0);
    // The mask drops the file type and keeps the permission and special bits.
    EXPECT_EQ(z.st_mode & 07777, 0640u);
    EXPECT_EQ(z.st_mtim.tv_sec, 1234567890);
    // The restored file takes them from the .ahz file.
    ASSERT_EQ(chmod(dir.path("f.ahz").c_str(), 0604), 0);
    ASSERT_EQ(dir.run(cd + a + " -d f.ahz").status, 0);
    struct stat r {};
    ASSERT_EQ(stat(dir.path("f").c_str(), &r), 0);
    EXPECT_EQ(r.st_mode & 07777, 0604u);
    EXPECT_EQ(r.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(read_file(dir / "f"), of(hello));
}

// ---- runs that take a while: a slow input through a pipe -------------------------

// Whether this machine gives pseudo-terminals (a build chroot without
// /dev/pts does not).
bool have_pty() {
    // Opening the master side is enough to find out. O_NOCTTY keeps the terminal from becoming the
    // controlling terminal of the test process.
    const int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0) return false;
    close(m);
    return true;
}

// Starts ahuff with `args`, its standard input a pipe that the returned
// writer feeds, standard output to `out`, and standard error to a new
// pseudo-terminal (pty) or to the file `err`.
struct slow_run {
    pid_t pid = -1;
    int input = -1;   // write end of the child's standard input
    int master = -1;  // the pty, when standard error is one

    slow_run(const std::vector<std::string>& args, const std::string& out, bool pty, const std::string& err = "") {
        int p[2];
        if (pipe(p) != 0) throw std::runtime_error("pipe");
        // The strings are put together before the fork and outlive the pointers to them that the
        // child collects for execv.
        std::vector<std::string> argv_s = {ahuff_bin};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        // This runs in the child and does not return: either execv replaces the process or _exit
        // ends it.
        auto start = [&] {
            dup2(p[0], 0);
            close(p[0]);
            // The child must give up its copy of the write end. As long as it held one, its own
            // standard input would not reach the end after the parent closes the pipe.
            close(p[1]);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            // With a pty nothing is done here, because forkpty has already made the terminal the
            // child's standard error.
            if (!pty) dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            std::vector<char*> argv;
            for (auto& s : argv_s) argv.push_back(s.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // _exit skips the exit handlers and buffers copied from the test process. 127 is the
            // shell's status for a command that cannot be run.
            _exit(127);
        };
        // Both calls return 0 in the child. In the parent, forkpty also fills in `master`, which
        // stays -1 after a plain fork and so tells finish that there is no terminal to read.
        pid = pty ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
        if (pid == 0) start();
        close(p[0]);
        input = p[1];
    }

    // Writes n bytes in pieces over about `seconds`.
    void feed(const bytes& data, double seconds) {
        // Adding 1 keeps the step above zero for short data and the number of pieces at 20 or
        // fewer. For 12 MiB, 12582912 / 20 + 1 is 629146: 19 full pieces and a last one of 629138
        // bytes. For 45 bytes the step is 3, which makes 15 pieces and a shorter run than
        // `seconds`.
        const std::size_t pieces = 20, step = data.size() / pieces + 1;
        for (std::size_t at = 0; at < data.size(); at += step) {
            const std::size_t n = std::min(step, data.size() - at);
            // A blocking write to a pipe waits for room until the whole piece is taken, so a
            // shorter count means that something went wrong.
            EXPECT_EQ(::write(input, data.data() + at, n), ssize_t(n));
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds / pieces));
        }
    }

    // Closes the input and collects the status and what the pty saw.
    int finish(std::string* terminal = nullptr) {
        // The order of the steps matters. Closing the input lets the program reach its end; the
        // terminal is then read until the child is gone, since a child blocked on a full terminal
        // would not exit; only then is it waited for. Setting `input` to -1 prevents a second
        // close.
        if (input >= 0) close(input);
        input = -1;
        std::string seen;
        if (master >= 0) {
            char buf[4096];
            for (;;) {
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n <= 0) break;  // EIO once the child is gone
                seen.append(buf, std::size_t(n));
            }
            close(master);
        }
        if (terminal) *terminal = seen;
        int raw = 0;
        waitpid(pid, &raw, 0);
        // Death by a signal is reported the way a shell does it, as 128 plus the number: SIGINT,
        // 2, gives 130.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
};

TEST(AhuffCli, ProgressIsShownAndClearedOnATerminalOnly) {
    if (!have_pty()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    scratch dir;
    const bytes data = random_bytes(12 << 20, 8);
    {
        SCOPED_TRACE("standard error a terminal");
        slow_run r({}, dir.path("out.ahz"), true);
        // The input is spread over 1.5 seconds to give the progress line time to appear; a quick
        // run might end before it is drawn.
        r.feed(data, 1.5);
        std::string seen;
        EXPECT_EQ(r.finish(&seen), 0);
        // The numbers depend on the machine and are left open. The last piece begins after the
        // unit's first letter, so both KiB/s and MiB/s match.
        EXPECT_TRUE(in_order(seen, "\rahuff: (stdin): * MiB, *iB/s")) << seen;
        // Cleared: the last thing written blanks the line and returns.
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.back(), '\r');
        // The terminal turns a newline into a carriage return and a newline, so searching for '\n'
        // still finds any line that was ended.
        EXPECT_EQ(seen.find('\n'), std::string::npos) << "no line is left behind";
        EXPECT_EQ(ahuff::frame_decompress(read_file(dir / "out.ahz")), data);
    }
    {
        SCOPED_TRACE("-q on a terminal");
        slow_run r({"-q"}, dir.path("out.ahz"), true);
        r.feed(data, 0.8);
        std::string seen;
        EXPECT_EQ(r.finish(&seen), 0);
        EXPECT_EQ(seen, "");
    }
    {
        SCOPED_TRACE("standard error a file");
        slow_run r({}, dir.path("out.ahz"), false, dir.path("err"));
        r.feed(data, 0.8);
        EXPECT_EQ(r.finish(), 0);
        // Nothing at all may be written, not even the blanks that clear a line, since such output
        // would end up in log files.
        EXPECT_EQ(read_file(dir / "err"), bytes{});
    }
    {
        SCOPED_TRACE("--progress into a file");
        // --progress asks for the line although standard error is a file. The input is out.ahz
        // from the block before, so the blocks depend on their order.
        slow_run r({"--progress", "-d"}, dir.path("back"), false, dir.path("err"));
        r.feed(read_file(dir / "out.ahz"), 1.0);
        EXPECT_EQ(r.finish(), 0);
        EXPECT_NE(text(read_file(dir / "err")).find("\rahuff: (stdin): "), std::string::npos);
        EXPECT_EQ(read_file(dir / "back"), data);
    }
}

// Runs ahuff on a new pseudo-terminal, with standard input from `in` and
// standard output to `out` where they are given; the rest is the terminal.
// Returns the status, and what the terminal showed in `seen`.
int on_terminal(const std::vector<std::string>& args, const std::string& in, const std::string& out,
                std::string& seen) {
    std::vector<std::string> argv_s = {ahuff_bin};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    int master = -1;
    // The child starts with all three standard streams on the terminal; the dup2 calls then move
    // away the ones that have a file.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (!in.empty()) dup2(::open(in.c_str(), O_RDONLY), 0);
        if (!out.empty()) dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    char buf[4096];
    // The loop ends at 0 or at the error a read gives once the child is gone. Text is added to
    // `seen` without clearing it, so callers that use one string again must clear it between runs.
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) seen.append(buf, std::size_t(n));
    close(master);
    int raw = 0;
    waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

TEST(AhuffCli, CompressedDataStaysOffTheTerminalUnlessForced) {
    if (!have_pty()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    scratch dir;
    write_file(dir / "plain", of(hello));
    write_file(dir / "plain.ahz", ahuff::frame_compress(ahuff::coding::bytes(), of(hello)));
    std::string seen;
    // Standard input is a file and standard output the terminal, so the refusal comes from the
    // output side alone.
    EXPECT_EQ(on_terminal({}, dir.path("plain"), "", seen), 1);
    // The program ends its message with a plain newline; the carriage return before it is added by
    // the terminal.
    EXPECT_EQ(seen, "ahuff: (stdout): compressed data not written to a terminal (-f writes it anyway)\r\n");
    seen.clear();
    EXPECT_EQ(on_terminal({"-d"}, "", dir.path("out"), seen), 1);
    EXPECT_EQ(seen, "ahuff: (stdin): compressed data not read from a terminal (-f reads it anyway)\r\n");
    // The file exists because on_terminal opens it before the program starts. That it is empty
    // shows that nothing was written before the refusal.
    EXPECT_EQ(read_file(dir / "out"), bytes{});
    seen.clear();
    EXPECT_EQ(on_terminal({"-f"}, dir.path("plain"), "", seen), 0);
    EXPECT_FALSE(seen.empty());
    // Restored data may go to a terminal, and names on the command line
    // are not the terminal.
    seen.clear();
    // Standard input is the terminal here as well, but the compressed data comes from a named
    // file, so no refusal applies.
    EXPECT_EQ(on_terminal({"-dc", dir.path("plain.ahz")}, "", "", seen), 0);
    EXPECT_EQ(seen, "hello, adaptive world.\r\n");
}

TEST(AhuffCli, ASignalLeavesNothingBehind) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        scratch dir;
        // The output exists beforehand, so the test can tell whether an interrupted run has
        // touched it.
        write_file(dir / "out", of("the old content"));
        // The two stream files have names that stray_temporaries leaves out, so what it finds at
        // the end comes from the program.
        slow_run r({"-f", "-o", dir.path("out")}, dir.path(".stdout"), false, dir.path(".stderr"));
        r.feed(random_bytes(1 << 20, 1), 0.3);
        // The pipe is still open at this point, so the program has not seen the end of its input
        // and cannot have completed its output.
        kill(r.pid, sig);
        EXPECT_EQ(r.finish(), 128 + sig);
        // Even with -f the old file must survive: the new content may take its place only once it
        // is complete, and the temporary that held it must be gone as well.
        EXPECT_EQ(text(read_file(dir / "out")), "the old content");
        EXPECT_EQ(stray_temporaries(dir / ""), std::vector<std::string>{});
    }
}

}  // namespace
