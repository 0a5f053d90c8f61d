// Nothing is lost when a run fails. Each row runs one program in a folder of
// its own and states the exit status, standard error and what the folder
// holds afterwards: the target keeps its old bytes, is absent, or holds the
// exact result, and no temporary file is left beside it. Then the signals,
// which are sent to a run that waits for more input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ahuff/ahuff.hpp"
#include "cli_support.hpp"
#include "output_file.hpp"

extern char** environ;

namespace {

using namespace ahuff::testing;
namespace fs = std::filesystem;

struct program {
    const char* name;
    const char* path;
    bool conditioned;
    std::function<ahuff::coding()> coding;
};

const bytes every_byte = [] {
    bytes b;
    for (int i = 0; i < 256; ++i) b.push_back(std::uint8_t(i));
    return b;
}();

bytes condition() {
    bytes c = of("the condition of the family: short lines of text\n");
    c.insert(c.end(), every_byte.begin(), every_byte.end());
    return c;
}

const program programs[] = {
    {"bytecoder", BYTECODER_PATH, false, [] { return ahuff::coding::bytes(); }},
    {"widecoder", WIDECODER_PATH, false, [] { return ahuff::coding::wide(); }},
    {"condcoder", CONDCODER_PATH, true, [] { return ahuff::coding::conditioned(condition()); }},
};

bytes text_sample(std::size_t n) { return sample_of("a line of text, with digits 0123 and a few more words\n", n, 1); }

bytes random_sample(std::size_t n) {
    bytes b(n);
    std::uint32_t s = 5;
    for (auto& x : b) {
        s = s * 1103515245u + 12345u;
        x = std::uint8_t(s >> 23);
    }
    return b;
}

const bytes old_content = of("the bytes the target held before the run\n");

// What the target holds after the run.
enum class target { kept, absent, compressed, decompressed };

struct row {
    const char* what;
    const char* programs;  // which of them: "bwc"
    // The arguments after the program's name. In each, `{c}` stands for the
    // condition argument, which condcoder takes last and the others do not.
    std::string args;
    std::string around;  // `{}` is the command; the shell line around it
    int status;
    std::string err;     // `{p}`: the program's name
    std::string out;     // standard output, when it matters ("*": any)
    target result;
    bool as_nobody = false;  // run as an unprivileged user (permissions mean nothing to root)
};

const std::string counts = "*";

const std::vector<row> rows = {
    {"a mistyped input name", "bwc", "d nosuch important {c}", "{}", 1, "{p}: nosuch: No such file or directory\n", "",
     target::kept},
    {"an alphabet size out of range", "bw", "c70000 notes important", "{}", 2, "", "*", target::kept},
    {"a missing condition file", "c", "c notes important missing.cond", "{}", 1,
     "{p}: missing.cond: No such file or directory\n", "", target::kept},
    {"an empty compressed stream", "bwc", "d empty important {c}", "{}", 1, " empty file in bit_byte \n", counts,
     target::kept},
    {"a folder as input", "bwc", "c folder important {c}", "{}", 1, "{p}: cannot read input: Is a directory\n", counts,
     target::kept},
    {"a folder as input, standard error closed", "bwc", "c folder important {c}", "{} 2>&-", 1, "", counts,
     target::kept},
    {"a folder as output", "bwc", "c notes folder {c}", "{}", 1, "{p}: folder: Is a directory\n", counts,
     target::kept},
    {"a missing output folder", "bwc", "c notes missing/important {c}", "{}", 1,
     "{p}: missing/important: No such file or directory\n", counts, target::kept},
    {"a file-size limit", "bwc", "c big important {c}", "ulimit -f 100; {}", 1, "{p}: cannot write output: File too large\n",
     counts, target::kept},
    {"standard output closed", "c", "c notes important {c}", "{} >&-", 0, "", "", target::compressed},
    {"standard output closed, decompressing", "c", "d notes important {c}", "{} >&-", 0, "", "", target::decompressed},
    {"compressing over an existing file", "bwc", "c notes important {c}", "{}", 0, "", counts, target::compressed},
    {"decompressing over an existing file", "bwc", "d notes important {c}", "{}", 0, "", counts, target::decompressed},
    {"an unreadable input", "bwc", "c locked important {c}", "{}", 1, "{p}: locked: Permission denied\n", "",
     target::kept, true},
    {"a folder without write permission", "bwc", "c notes locked-folder/out {c}", "{}", 1,
     "{p}: locked-folder/out: Permission denied\n", counts, target::kept, true},
    // The folder would allow a rename over it, but the file is not the user's to write.
    {"a read-only output", "bwc", "c notes important {c}", "chmod a-w important && {}", 1,
     "{p}: important: Permission denied\n", counts, target::kept, true},
};

std::string replace_all(std::string s, const std::string& what, const std::string& with) {
    for (std::size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += with.size()) s.replace(at, what.size(), with);
    return s;
}

std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) names.insert(fs::relative(e.path(), folder).string());
    return names;
}

bool can_run_as_nobody() {
    static const bool ok = ::geteuid() != 0 ||
                           std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") == 0;
    return ok;
}

class NoLoss : public ::testing::Test {
protected:
    // The folder a run works in, with the files the rows name.
    fs::path prepare(const program& p) {
        const fs::path w = dir / "w";
        fs::remove_all(w);
        fs::create_directories(w / "folder");
        fs::create_directories(w / "locked-folder");
        write_file(w / "notes", notes);
        write_file(w / "big", big);
        write_file(w / "empty", {});
        write_file(w / "important", old_content);
        write_file(w / "cond", condition());
        write_file(w / "locked", notes);
        fs::permissions(w / "locked", fs::perms::none);
        fs::permissions(w / "locked-folder", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        if (::geteuid() == 0) {
            // nobody may write the folder and the target, not the locked files
            fs::permissions(dir / "", fs::perms::all);
            fs::permissions(w, fs::perms::all);
            fs::permissions(w / "important", fs::perms::all);
        }
        (void)p;
        return w;
    }

    std::string command(const program& p, const row& r, const fs::path& w) const {
        std::string args = replace_all(r.args, "{c}", p.conditioned ? "cond" : "");
        std::string cmd = quote(p.path) + " " + args;
        if (r.as_nobody && ::geteuid() == 0) cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups " + cmd;
        return "cd " + quote(w.string()) + " && " + replace_all(r.around, "{}", cmd);
    }

    scratch dir;
    const bytes notes = text_sample(200000);
    const bytes big = random_sample(3 << 20);
};

TEST_F(NoLoss, FaultTable) {
    for (const row& r : rows) {
        for (const program& p : programs) {
            if (!std::strchr(r.programs, p.name[0])) continue;
            SCOPED_TRACE(std::string(p.name) + ": " + r.what);
            if (r.as_nobody && !can_run_as_nobody()) {
                std::printf("skipped (cannot run as nobody): %s\n", r.what);
                continue;
            }
            const fs::path w = prepare(p);
            const std::set<std::string> before = listing(w);
            const result res = dir.run("{ " + command(p, r, w) + "; }");
            EXPECT_EQ(res.status, r.status) << res.err;
            EXPECT_EQ(res.err, replace_all(r.err, "{p}", p.name));
            if (r.out != "*") {
                EXPECT_EQ(res.out, r.out);
            }
            // Nothing new in the folder: no temporary file, no partial output.
            std::set<std::string> after = listing(w);
            EXPECT_EQ(after, before);
            const bytes got = read_file(w / "important");
            switch (r.result) {
            case target::kept: EXPECT_EQ(got, old_content); break;
            case target::absent: EXPECT_FALSE(fs::exists(w / "important")); break;
            case target::compressed: EXPECT_EQ(got, ahuff::compress(p.coding(), notes)); break;
            case target::decompressed: EXPECT_EQ(got, ahuff::decompress(p.coding(), notes)); break;
            }
        }
    }
}

// A successful run replaces the target: a replaced file keeps its mode, a
// new one gets the mode the umask leaves, and a link keeps pointing at the
// file that now holds the result.
TEST_F(NoLoss, ModesAndLinksOfTheTarget) {
    for (const program& p : programs) {
        SCOPED_TRACE(p.name);
        const fs::path w = prepare(p);
        const std::string c = p.conditioned ? " cond" : "";
        fs::permissions(w / "important", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        fs::create_symlink("important", w / "link");
        const std::string cd = "cd " + quote(w.string()) + " && umask 027 && " + quote(p.path);
        ASSERT_EQ(dir.run(cd + " c notes link" + c).status, 0);
        ASSERT_EQ(dir.run(cd + " c notes new" + c).status, 0);
        EXPECT_TRUE(fs::is_symlink(w / "link"));
        EXPECT_EQ(read_file(w / "important"), ahuff::compress(p.coding(), notes));
        EXPECT_EQ(fs::status(w / "important").permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(fs::status(w / "new").permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(read_file(w / "new"), ahuff::compress(p.coding(), notes));
    }
}

// Outputs that are not regular files are written in place: a FIFO, /dev/null.
TEST_F(NoLoss, FifoAndDeviceOutputsAreWrittenInPlace) {
    for (const program& p : programs) {
        SCOPED_TRACE(p.name);
        const fs::path w = prepare(p);
        ASSERT_EQ(::mkfifo((w / "fifo").c_str(), 0600), 0);
        const std::string c = p.conditioned ? " cond" : "";
        const std::string cd = "cd " + quote(w.string()) + " && ";
        const result r = dir.run("{ " + cd + "{ timeout 20 cat fifo > got & " + quote(p.path) + " c notes fifo" + c +
                                 "; s=$?; wait; exit $s; }; }");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(w / "got"), ahuff::compress(p.coding(), notes));
        EXPECT_EQ(dir.run(cd + quote(p.path) + " c notes /dev/null" + c).status, 0);
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
}

// condcoder refuses an output named like its condition file also when
// neither exists yet, instead of making the one and reading it as the other.
TEST_F(NoLoss, ConditionFileAsOutputIsRefusedWhenNeitherExists) {
    const fs::path w = prepare(programs[2]);
    const result r = dir.run("cd " + quote(w.string()) + " && " + quote(CONDCODER_PATH) + " c notes X ./X");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "condcoder: condition file and output are the same file: ./X\n");
    EXPECT_FALSE(fs::exists(w / "X"));
}

// A full disk: a small tmpfs, when the test may mount one (as root).
TEST_F(NoLoss, FullDiskLeavesNothingBehind) {
    const fs::path mnt = dir / "small-disk";
    fs::create_directories(mnt);
    if (::geteuid() != 0 || ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    for (const program& p : programs) {
        SCOPED_TRACE(p.name);
        const fs::path w = prepare(p);
        write_file(mnt / "important", old_content);
        const std::string c = p.conditioned ? " " + quote((w / "cond").string()) : "";
        const result r = dir.run(quote(p.path) + " c " + quote((w / "big").string()) + " " +
                                 quote((mnt / "important").string()) + c);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(p.name) + ": cannot write output: " + std::strerror(ENOSPC) + "\n");
        EXPECT_EQ(listing(mnt), std::set<std::string>{"important"});
        EXPECT_EQ(read_file(mnt / "important"), old_content);
    }
    ::umount(mnt.c_str());
}

// ---------------------------------------------------------------------------
// Signals
// ---------------------------------------------------------------------------

// The run reads from a FIFO that the test keeps open, so it is surely in
// the middle of its work, its temporary file made, when the signal comes.
TEST_F(NoLoss, SignalsLeaveNothingBehind) {
    for (const program& p : programs) {
        for (const char mode : {'c', 'd'}) {
            for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
                SCOPED_TRACE(std::string(p.name) + " " + mode + ", " + ::strsignal(sig));
                const fs::path w = prepare(p);
                ASSERT_EQ(::mkfifo((w / "feed").c_str(), 0600), 0);
                const std::set<std::string> before = listing(w);
                const std::string m(1, mode), in = (w / "feed").string(), out = (w / "important").string(),
                                  cond = (w / "cond").string();
                std::vector<const char*> argv = {p.path, m.c_str(), in.c_str(), out.c_str()};
                if (p.conditioned) argv.push_back(cond.c_str());
                argv.push_back(nullptr);
                // Standard output to /dev/null: condcoder's counts, and no SIGPIPE of our own.
                posix_spawn_file_actions_t fa;
                posix_spawn_file_actions_init(&fa);
                posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
                // The signals as a fresh process has them, whatever the test runner ignores.
                posix_spawnattr_t attr;
                posix_spawnattr_init(&attr);
                sigset_t defaults;
                sigemptyset(&defaults);
                for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
                posix_spawnattr_setsigdefault(&attr, &defaults);
                posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
                pid_t pid = 0;
                ASSERT_EQ(::posix_spawn(&pid, p.path, &fa, &attr, const_cast<char* const*>(argv.data()), environ), 0);
                posix_spawn_file_actions_destroy(&fa);
                posix_spawnattr_destroy(&attr);
                std::FILE* feed = std::fopen(in.c_str(), "wb");
                ASSERT_NE(feed, nullptr);
                std::fwrite(big.data(), 1, 1 << 20, feed);
                std::fflush(feed);
                // Wait for the temporary file to appear beside the target.
                bool made = false;
                for (int i = 0; i < 500 && !made; ++i) {
                    made = listing(w).size() > before.size();
                    if (!made) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                EXPECT_TRUE(made);
                ::kill(pid, sig);
                int status = 0;
                ::waitpid(pid, &status, 0);
                std::fclose(feed);
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
                EXPECT_EQ(listing(w), before);
                EXPECT_EQ(read_file(w / "important"), old_content);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The library
// ---------------------------------------------------------------------------

// A sink that fails once, on its first write.
class failing_sink final : public ahuff::byte_sink {
public:
    void write(const std::uint8_t*, std::size_t) override {
        if (!failed_) {
            failed_ = true;
            throw std::runtime_error("the disk is full");
        }
    }

private:
    bool failed_ = false;
};

template <class F>
bool refused_as_finished(F&& call) {
    try {
        call();
    } catch (const ahuff::error& e) {
        return e.code() == ahuff::error::kind::finished;
    }
    return false;
}

// After a sink throws, the stream is incomplete: the coder refuses every
// further call instead of going on from the middle of a block.
TEST(NoLossLibrary, CallsAfterAThrowingSinkAreRefused) {
    const bytes data = random_sample(300000);
    for (const program& p : programs) {
        SCOPED_TRACE(p.name);
        const ahuff::coding c = p.coding();
        for (const bool decompress : {false, true}) {
            failing_sink sink;
            bytes out;
            const auto use = [&](auto& coder) {
                EXPECT_THROW(coder.feed(data.data(), data.size(), sink), std::runtime_error);
                EXPECT_TRUE(refused_as_finished([&] { coder.feed(data.data(), 10, out); }));
                EXPECT_TRUE(refused_as_finished([&] { coder.finish(out); }));
                EXPECT_TRUE(out.empty());
            };
            if (decompress) {
                ahuff::decoder d(c);
                use(d);
            } else {
                ahuff::encoder e(c);
                use(e);
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The output file itself
// ---------------------------------------------------------------------------

// A commit that must not replace: a file made under the name while the
// output was written keeps its bytes, and the temporary goes.
TEST(NoLossOutputFile, CommitWithoutReplaceKeepsAFileMadeMeanwhile) {
    scratch dir;
    const std::string target = dir.path("target");
    ahuff::cli::output_file out;
    ASSERT_TRUE(out.open(target.c_str()));
    std::fputs("new bytes", out.stream());
    write_file(target, old_content);  // appears while the run writes
    errno = 0;
    EXPECT_FALSE(out.commit(false));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file(target), old_content);
    EXPECT_EQ(listing(dir / ""), (std::set<std::string>{"target"}));

    ahuff::cli::output_file again;
    ASSERT_TRUE(again.open(dir.path("fresh").c_str()));
    std::fputs("new bytes", again.stream());
    EXPECT_TRUE(again.commit(false));
    EXPECT_EQ(read_file(dir / "fresh"), of("new bytes"));
}
