// Where ahuff's named outputs are made: a temporary file beside the target,
// put in place only when the whole run has succeeded, so that a failure or
// a signal leaves neither a partial file nor a damaged old one. This is the
// one seam between ahuff and the file system's writes.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace ahuff::program {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file opened later takes one of those numbers. Call it first in main.
void guard_standard_descriptors();

// Removes every temporary file still open when SIGINT, SIGTERM, SIGHUP or
// SIGPIPE arrives, then ends by that signal. Call it once before any output.
void remove_temporaries_on_signals();

class output_file {
public:
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file() { discard(); }

    // Makes the temporary file for `target`. False with errno set.
    bool open(const std::string& target);
    std::FILE* stream() const { return stream_; }
    // Gives the result the mode and times of `like` (its source).
    void copy_metadata(const struct stat& like);
    // Flushes, closes and puts the result in place: over an existing file
    // when `replace`, else only where no file of that name exists (errno
    // EEXIST otherwise). False with errno set; nothing is left then.
    bool commit(bool replace);
    // Removes what this run made, if anything.
    void discard();

private:
    std::FILE* stream_ = nullptr;
    std::string target_;
    std::string temporary_;
    int slot_ = -1;  // in the signal handler's list
};

}  // namespace ahuff::program
