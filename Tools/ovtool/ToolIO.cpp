#include "ToolIO.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ovtool {

bool readInput(const std::string &file, std::string &out, std::string *error) {
  FILE *f = file == "-" ? stdin : fopen(file.c_str(), "rb");
  if (!f) {
    if (error) *error = strerror(errno);
    return false;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !ferror(f);
  if (!ok && error) *error = strerror(errno);
  if (f != stdin) fclose(f);
  return ok;
}

void jsonText(std::string &out, const char *p, size_t n) {
  out += '"';
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)p[i];
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default:
      if (c < 0x20) {
        char buf[8];
        snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += (char)c;
      }
    }
  }
  out += '"';
}

void writeLine(const std::string &s) {
  fwrite(s.data(), 1, s.size(), stdout);
  fputc('\n', stdout);
}

} // namespace ovtool
