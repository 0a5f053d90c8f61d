// The progress line: on a terminal, for inputs of a few MB and more, one
// line on standard error that is rewritten a few times a second (percent
// when the size is known, bytes done, speed, time left) and cleared at the
// end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ahuff::program {

class progress {
public:
    // total: the input's size, 0 when unknown. shown: whether this run
    // shows progress at all (the terminal test and -q are the caller's).
    progress(std::string name, std::uint64_t total, bool shown);
    ~progress() { clear(); }
    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;

    // `done` bytes of input have been taken. Cheap: looks at the clock, and
    // writes only when a quarter of a second has passed.
    void update(std::uint64_t done) {
        if (shown_ && done >= next_check_) tick(done);
    }
    void clear();

    // Below this an input is done before a line would help.
    static constexpr std::uint64_t threshold = std::uint64_t(4) << 20;

private:
    void tick(std::uint64_t done);
    std::string name_;
    std::uint64_t total_;
    bool shown_;
    bool drawn_ = false;
    std::uint64_t next_check_ = 0;
    std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace ahuff::program
