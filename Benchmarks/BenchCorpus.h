// Finding and reading the shared benchmark corpus: $OV_BENCH_CORPUS, or a
// copy generated once into /tmp/ovbench-corpus.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string corpusDir() {
  static const std::string dir = [] {
    if (const char *env = getenv("OV_BENCH_CORPUS")) return std::string(env);
    std::string d = "/tmp/ovbench-corpus";
    struct stat st;
    if (stat((d + "/MANIFEST").c_str(), &st) != 0) {
      std::string cmd = "python3 " OV_SHARED_BENCH_DIR "/gen_corpus.py " + d + " >/dev/null";
      if (system(cmd.c_str()) != 0) fprintf(stderr, "could not generate the corpus into %s\n", d.c_str());
    }
    return d;
  }();
  return dir;
}

// The whole file at `path` (empty when it cannot be read).
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

} // namespace
