// Small helpers shared by the compatibility tests.
#pragma once

#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <stdlib.h>
#include <string>

namespace compatibility_test {

inline std::string str(NSString *s) { return s ? std::string(s->UTF8String()) : std::string("<nil>"); }
inline NSString *ns(const std::string &s) { return NSString::stringWithUTF8String(s.c_str()); }

// Runs f, which must raise; answers "name: reason" of what it raised.
template <class F> std::string raised(F &&f) {
  try {
    f();
  } catch (const ov::Exception &e) {
    return str(e.name()) + ": " + str(e.reason());
  }
  return "<nothing raised>";
}

// A directory of its own under the temporary directory, removed with its
// contents at the end of the scope.
class ScratchDirectory {
public:
  ScratchDirectory() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ovcompat-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory &) = delete;
  ScratchDirectory &operator=(const ScratchDirectory &) = delete;
  const std::string &path() const { return path_; }
  // Creates path()/relative (and the directories above it) holding text.
  std::string file(const std::string &relative, const std::string &text = "x") const;

private:
  std::string path_;
};

inline std::string ScratchDirectory::file(const std::string &relative, const std::string &text) const {
  std::filesystem::path p = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(p.parent_path());
  FILE *f = fopen(p.c_str(), "w");
  if (f) {
    fputs(text.c_str(), f);
    fclose(f);
  }
  return p.string();
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
  ScopedEnv(const char *name, const std::string &value) : name_(name) {
    if (const char *old = getenv(name)) {
      had_ = true;
      old_ = old;
    }
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  const char *name_;
  bool had_ = false;
  std::string old_;
};

// The number of descriptors this process has open.
inline int openDescriptorCount() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (struct dirent *e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
    --n; // the directory stream's own descriptor
  }
  return n;
}

} // namespace compatibility_test
