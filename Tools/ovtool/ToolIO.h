// Input and output helpers the subcommands share: reading a whole file or
// standard input, JSON string quoting, and writing one line to standard output.
#pragma once

#include <cstddef>
#include <string>

namespace ovtool {

// Appends the bytes of `file` ("-": standard input) to `out`. On failure
// returns false and, when `error` is given, stores the system's message there.
bool readInput(const std::string &file, std::string &out, std::string *error = nullptr);

// The whole content of a file ("-": standard input), read with as few
// copies as the source allows: a regular file of known size in one read
// into one buffer, anything else in pieces.
class InputBytes {
public:
  InputBytes() = default;
  InputBytes(const InputBytes &) = delete;
  InputBytes &operator=(const InputBytes &) = delete;
  ~InputBytes();

  // Reads `file`; on failure answers false and stores the system's message
  // in `error`.
  bool read(const std::string &file, std::string &error);
  const char *data() const { return data_; }
  size_t size() const { return size_; }

private:
  const char *data_ = "";
  size_t size_ = 0;
  void *map_ = nullptr;
  size_t mapped_ = 0;
  char *buffer_ = nullptr; // malloc'd
  size_t capacity_ = 0;    // of buffer_
};

// Appends the `n` bytes at `p` to `out` as a quoted JSON string.
void jsonText(std::string &out, const char *p, size_t n);

// Writes `s` and a newline to standard output.
void writeLine(const std::string &s);

} // namespace ovtool
