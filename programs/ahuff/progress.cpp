/*
 * Draws one line on standard error and rewrites it in place. update in the header passes a call on
 * to tick about once per MiB, and tick writes only when the interval has also passed. The line's
 * width is kept in progress_columns, shared with the messages in report.cpp, so it is touched only
 * while a stderr_lock is held.
 */
#include "programs/ahuff/progress.hpp"

#include <cstdio>

#include "programs/ahuff/report.hpp"

namespace ahuff::program {

namespace {

constexpr auto interval = std::chrono::milliseconds(250);
constexpr std::uint64_t check_every = std::uint64_t(1) << 20;  // bytes between looks at the clock

std::string amount(double bytes) {
    char buf[32];
    // The unit changes at 1 MiB and 1 GiB: 1572864 bytes give "1.5 MiB".
    if (bytes < 1024 * 1024)
        std::snprintf(buf, sizeof buf, "%.0f KiB", bytes / 1024);
    else if (bytes < 1024.0 * 1024 * 1024)
        std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / (1024 * 1024));
    else
        std::snprintf(buf, sizeof buf, "%.2f GiB", bytes / (1024.0 * 1024 * 1024));
    return buf;
}

}  // namespace

// last_ begins at the start time, so an input done within the first interval draws nothing.
progress::progress(std::string name, std::uint64_t total, bool shown)
    : name_(std::move(name)), total_(total), shown_(shown),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

void progress::tick(std::uint64_t done) {
    next_check_ = done + check_every;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < interval) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? double(done) / seconds : 0;
    std::string text = "ahuff: " + name_ + ": ";
    char buf[96];
    if (total_) {
        // Held at 100 in case more bytes arrive than total_ announced.
        std::snprintf(buf, sizeof buf, "%.1f%% ", done >= total_ ? 100.0 : 100.0 * double(done) / double(total_));
        text += buf + amount(double(done)) + " of " + amount(double(total_));
    } else {
        text += amount(double(done));
    }
    text += ", " + amount(rate) + "/s";
    // done below total_ keeps the unsigned subtraction from wrapping. With 30 MiB left at 0.4
    // MiB/s, 75 seconds are shown as "1:15 left".
    if (total_ && rate > 0 && done < total_) {
        const auto left = static_cast<unsigned long>(double(total_ - done) / rate + 0.5);
        std::snprintf(buf, sizeof buf, ", %lu:%02lu left", left / 60, left % 60);
        text += buf;
    }
    stderr_lock hold;
    int& cols = progress_columns();
    const int width = int(text.size());
    // Blanks cover the rest of a longer earlier line: after 60 columns, a text of 57 gets 3.
    std::fprintf(stderr, "\r%s%*s", text.c_str(), cols > width ? cols - width : 0, "");
    std::fflush(stderr);
    if (width > cols) cols = width;
    drawn_ = true;
}

void progress::clear() {
    if (!drawn_) return;
    drawn_ = false;
    stderr_lock hold;
    int& cols = progress_columns();
    // A message may have wiped the line already and set the width to 0; then there is nothing to
    // erase.
    if (cols) std::fprintf(stderr, "\r%*s\r", cols, "");
    std::fflush(stderr);
    cols = 0;
}

}  // namespace ahuff::program
