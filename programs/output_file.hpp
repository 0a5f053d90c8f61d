// Output files that are never left half written.
//
// A run that fails part way (a full disk, a read error, an empty compressed
// stream, a signal) must not leave behind a file that looks like a finished
// result, nor destroy the file that was there before. So a named output that
// is a regular file, or does not exist yet, is written to a temporary file
// in the same folder and renamed over the name only once the whole stream
// has been written, flushed and closed. Outputs that are not regular files
// (a terminal, a pipe, a FIFO, /dev/null, a device) cannot be replaced and
// are written in place.
#pragma once

#include <cstdio>
#include <string>

namespace ahuff::cli {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file opened later can take one of those numbers and receive what is
// meant for a standard stream. Descriptor 0 gets it for writing only and
// 1 and 2 for reading only, so that using a closed standard stream still
// fails (with EBADF) as it would have. Call it first thing in main.
void guard_standard_descriptors();

// True when `name` names a standard stream that was closed when the program
// started (/dev/stdout, /dev/fd/1, /proc/self/fd/1, ...): opening it would
// only reach the /dev/null put in its place.
bool names_closed_standard_stream(const char* name);

// One named output. open() makes the temporary file (or opens the target in
// place); stream() is where the data goes; commit() makes the result the
// target's content; anything else (discard(), the destructor, a signal)
// removes what this run made and leaves the target as it was.
//
// A new file gets the mode fopen(name, "wb") would give it; a replaced file
// keeps its mode (and, where allowed, its owner), and a file the user may not
// write is refused, as fopen would refuse it. A target that is a
// symbolic link to a regular file has the file it points to replaced. Where
// no temporary file can be made beside the target (a folder without write
// permission), the target is written in place, and removed on failure if
// this run created it.
class output_file {
public:
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file() { discard(); }

    // False with errno set when the output cannot be opened.
    bool open(const char* name);
    std::FILE* stream() const { return stream_; }

    // Flushes and closes the stream and puts the result in place. False with
    // errno set on failure, after which nothing this run made is left. With
    // `replace` false, a target that appeared since open() is not replaced:
    // the commit fails with EEXIST (a caller that checked for the name before
    // writing then cannot lose a file made meanwhile).
    bool commit(bool replace = true);
    // Closes the stream and removes what this run made, if anything.
    void discard();

private:
    std::FILE* stream_ = nullptr;
    std::string target_;     // the name to replace (a link's destination resolved)
    std::string temporary_;  // beside the target; empty when written in place
    int slot_ = -1;          // the temporary's entry for the signal handler
    bool created_ = false;   // written in place to a file this run created
};

}  // namespace ahuff::cli
