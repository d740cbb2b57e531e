// Input and output helpers the subcommands share: reading a whole file or
// standard input, JSON string quoting, and writing one line to standard output.
#pragma once

#include <cstddef>
#include <string>

namespace ovtool {

// Appends the bytes of `file` ("-": standard input) to `out`. On failure
// returns false and, when `error` is given, stores the system's message there.
bool readInput(const std::string &file, std::string &out, std::string *error = nullptr);

// Appends the `n` bytes at `p` to `out` as a quoted JSON string.
void jsonText(std::string &out, const char *p, size_t n);

// Writes `s` and a newline to standard output.
void writeLine(const std::string &s);

} // namespace ovtool
