// ovtool: the library from a shell. Each subcommand lives in its own file
// and is listed in the table below.
#include "Commands.h"

#include <OrvaneBase/OrvaneBase.h>

#include <clocale>
#include <cstdio>
#include <cstring>

namespace {

// Dispatches to a subcommand by name. Including CommandList.h under this macro turns its entries
// into table rows, which both usage and main walk, so a new entry there shows up in the help and
// becomes callable.
const ovtool::Command commands[] = {
#define OVTOOL_COMMAND(name, fn, summary) {name, ovtool::fn, summary},
#include "CommandList.h"
#undef OVTOOL_COMMAND
};

void usage(FILE *out) {
  fprintf(out, "usage: ovtool [--version] [--help] <command> [args...]\n\ncommands:\n");
  for (const auto &c : commands) fprintf(out, "  %-10s %s\n", c.name, c.summary);
  fprintf(out, "\n'ovtool <command> --help' describes a command.\n");
}

} // namespace

int main(int argc, char **argv) {
  // The character type only: numbers in every command's output stay in the C form.
  setlocale(LC_CTYPE, "");
  ov::AutoreleasePool pool;
  if (argc < 2) {
    usage(stderr);
    return 2;
  }
  if (!strcmp(argv[1], "--version")) {
    printf("ovtool %s (liborvanebase %s)\n", OV_VERSION, OVLibraryVersion());
    return 0;
  }
  if (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) {
    usage(stdout);
    return 0;
  }
  for (const auto &c : commands)
    if (!strcmp(argv[1], c.name)) {
      try {
        return c.run(argc - 1, argv + 1);
      } catch (const std::exception &e) {
        fprintf(stderr, "ovtool %s: %s\n", c.name, e.what());
        return 1;
      }
    }
  fprintf(stderr, "ovtool: unknown command '%s'\n", argv[1]);
  usage(stderr);
  return 2;
}
