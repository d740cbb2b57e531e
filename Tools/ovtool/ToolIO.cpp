#include "ToolIO.h"

#include <cerrno>
#include <signal.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace ovtool {

namespace {

// Reads what is left of `fd` into buffer[used, ...), growing the buffer
// (malloc'd) by doubling, up to the end of the input or (`expected` not 0)
// once that many bytes are in. Answers 0 or the errno of the failed read.
int readRest(int fd, char *&buffer, size_t &capacity, size_t &used, size_t expected) {
  while (!expected || used < expected) {
    if (used == capacity) {
      size_t grown = capacity < 65536 ? 65536 : capacity * 2;
      char *p = static_cast<char *>(realloc(buffer, grown));
      if (!p) return ENOMEM;
      buffer = p, capacity = grown;
    }
    size_t want = capacity - used;
    if (expected && expected - used < want) want = expected - used;
    ssize_t n = ::read(fd, buffer + used, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    used += (size_t)n;
  }
  return 0;
}

// A mapped file that is cut short while it is read raises SIGBUS at the
// first page past its new end: say so instead of dying of the signal.
void mappedFileShrank(int) {
  static const char text[] = "ovtool: an input file was truncated while it was read\n";
  ssize_t ignored = write(2, text, sizeof text - 1);
  (void)ignored;
  _exit(1);
}

void watchMappedFiles() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = mappedFileShrank;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, nullptr);
}

const size_t kMapAtLeast = 64 * 1024;

// The buffer of the last small file read, kept for the next one: a run over
// many small files then allocates it once (a fresh block of a few kB per
// file would also make the allocator sweep its free lists each time).
struct SpareBuffer {
  char *data = nullptr;
  size_t capacity = 0;
  ~SpareBuffer() { free(data); }
};
SpareBuffer gSpare;

} // namespace

bool readInput(const std::string &file, std::string &out, std::string *error) {
  InputBytes in;
  std::string why;
  if (!in.read(file, why)) {
    if (error) *error = why;
    return false;
  }
  out.append(in.data(), in.size());
  return true;
}

InputBytes::~InputBytes() {
  if (map_) munmap(map_, mapped_);
  if (buffer_ && capacity_ < kMapAtLeast && capacity_ > gSpare.capacity) {
    std::swap(buffer_, gSpare.data);
    gSpare.capacity = capacity_;
  }
  free(buffer_);
}

bool InputBytes::read(const std::string &file, std::string &error) {
  bool own = file != "-";
  int fd = own ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC) : 0;
  if (fd < 0) {
    error = strerror(errno);
    return false;
  }
  struct stat st;
  size_t capacity = 0, used = 0, expected = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    size_t size = (size_t)st.st_size;
    // Large files are mapped: no copy, and no fresh pages to fault in. For
    // small ones mapping and unmapping costs more than one read.
    if (size >= kMapAtLeast) {
      void *m = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (m != MAP_FAILED) {
        watchMappedFiles();
        map_ = m, mapped_ = size;
        data_ = static_cast<const char *>(m), size_ = size;
        if (own) close(fd);
        return true;
      }
    }
    // One read of the announced size.
    if (size <= gSpare.capacity) {
      buffer_ = gSpare.data, capacity = gSpare.capacity;
      gSpare.data = nullptr, gSpare.capacity = 0;
    } else {
      buffer_ = static_cast<char *>(malloc(size));
      if (buffer_) capacity = size;
    }
    if (buffer_) expected = size;
  }
  int failed = readRest(fd, buffer_, capacity, used, expected);
  capacity_ = capacity;
  if (own) close(fd);
  if (failed) {
    error = strerror(failed);
    return false;
  }
  data_ = buffer_ ? buffer_ : "", size_ = used;
  return true;
}

void jsonText(std::string &out, const char *p, size_t n) {
  out += '"';
  size_t run = 0; // start of the bytes that go out as they are
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)p[i];
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(p + run, i - run);
    run = i + 1;
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default: {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    }
    }
  }
  out.append(p + run, n - run);
  out += '"';
}

void writeLine(const std::string &s) {
  fwrite(s.data(), 1, s.size(), stdout);
  fputc('\n', stdout);
}

} // namespace ovtool
