// Small path tests shared by the bundle and path code.
#pragma once

#include <string>
#include <sys/stat.h>

namespace ov::files {
inline bool isDirectory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
inline bool isFile(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
} // namespace ov::files
