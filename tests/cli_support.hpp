// Running the programs from tests: a scratch folder, files in and out, and
// a command's status, standard output and standard error.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace ahuff::testing {

using bytes = std::vector<std::uint8_t>;

inline bytes read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), {});
}

inline void write_file(const std::filesystem::path& p, const bytes& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline std::string text(const bytes& b) { return std::string(b.begin(), b.end()); }
inline bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }

// n characters drawn from `alphabet` by a fixed pseudo-random sequence:
// text of a known set of bytes, the same in every run.
inline bytes sample_of(const std::string& alphabet, std::size_t n, std::uint32_t seed) {
    bytes b;
    b.reserve(n);
    while (b.size() < n) {
        seed = seed * 1103515245u + 12345u;
        b.push_back(std::uint8_t(alphabet[(seed >> 16) % alphabet.size()]));
    }
    return b;
}

// n bytes skewed towards small values (the smaller of two draws below
// `spread`), so that codes of many lengths occur; the same in every run.
inline bytes random_bytes(std::size_t n, unsigned seed, unsigned spread = 256) {
    std::mt19937 rng(seed);
    bytes b(n);
    for (auto& x : b) x = std::uint8_t(std::min<unsigned>(rng() % spread, rng() % spread));
    return b;
}

// Single-quoted for /bin/sh.
inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct result {
    int status;
    std::string out;
    std::string err;
};

// A folder of its own for each test, removed afterwards.
class scratch {
public:
    scratch() {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("ahuff-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    ~scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs `command` (a shell command line) with standard input from
    // `stdin_file` (or /dev/null) and collects the rest.
    result run(const std::string& command, const std::string& stdin_file = "/dev/null") const {
        const std::string out = path(".stdout"), err = path(".stderr");
        const std::string line = command + " <" + quote(stdin_file) + " >" + quote(out) + " 2>" + quote(err);
        const int raw = std::system(line.c_str());
        result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), text(read_file(out)), text(read_file(err))};
        return r;
    }

private:
    std::filesystem::path dir_;
};

}  // namespace ahuff::testing
