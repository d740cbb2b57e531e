#pragma once

namespace ovtool {
// A subcommand gets argv with its own name at [0]; answers the exit status
// (0 success, 1 failure, 2 usage error).
using CommandFn = int (*)(int argc, char **argv);
struct Command {
  const char *name;
  CommandFn run;
  const char *summary;
};

#define OVTOOL_COMMAND(name, fn, summary) int fn(int argc, char **argv);
#include "CommandList.h"
#undef OVTOOL_COMMAND
} // namespace ovtool
