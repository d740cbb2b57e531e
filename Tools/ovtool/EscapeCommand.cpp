// ovtool escape: XML-escape or unescape text given as arguments or on stdin.
#include "Commands.h"

#include <Foundation/Foundation.h>
#include <OrvaneBase/OVXMLEscaping.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace ovtool {
namespace {

const char kUsage[] =
    "usage: ovtool escape [--unescape] [TEXT...]\n"
    "  Writes TEXT (the arguments joined by single spaces, then a newline) or,\n"
    "  without arguments, standard input unchanged, escaped for XML character data:\n"
    "  & < > \" ' become entity references, characters from U+0080 up become decimal\n"
    "  character references, characters XML cannot carry are dropped.\n"
    "options:\n"
    "  --unescape   replace entity and character references instead\n"
    "  --help       this text\n"
    "Text is read and written as UTF-8.\n"
    "exit status: 0 done, 1 the input is not UTF-8, 2 usage error\n";

bool readAll(FILE *f, std::string &out) {
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // fread answers 0 both at the end of the input and on an error, so ferror has to tell them
  // apart. Empty input is a success and leaves `out` as it was.
  return !ferror(f);
}

} // namespace

int escapeCommand(int argc, char **argv) {
  bool unescape = false;
  int i = 1;
  for (; i < argc; ++i) {
    if (!strcmp(argv[i], "--unescape")) {
      unescape = true;
    } else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      fputs(kUsage, stdout);
      return 0;
    } else if (!strcmp(argv[i], "--")) {
      // Steps over the -- itself, so that whatever follows is text, even a word such as --help.
      ++i;
      break;
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      fprintf(stderr, "ovtool escape: unknown option '%s'\n%s", argv[i], kUsage);
      return 2;
    } else {
      break;
    }
  }
  std::string text;
  // Any text argument, even an empty one, means standard input is not read. The arguments a and b
  // give "a b" and a newline.
  if (i < argc) {
    for (int k = i; k < argc; ++k) {
      if (k > i) text += ' ';
      text += argv[k];
    }
    text += '\n';
  } else if (!readAll(stdin, text)) {
    fprintf(stderr, "ovtool escape: cannot read standard input\n");
    return 1;
  }
  ov::AutoreleasePool pool;
  NSString *in = NSString::alloc()->initWithBytes(text.data(), static_cast<NSUInteger>(text.size()), NSUTF8StringEncoding);
  if (!in) {
    fprintf(stderr, "ovtool escape: the input is not valid UTF-8\n");
    return 1;
  }
  // The string from alloc and init is owned here; handing it to the pool above releases it on
  // return, after the output has been written.
  ov::send<id>(in, OV_SEL(autorelease));
  NSString *out = unescape ? stringByUnescapingXML(in) : stringByEscapingXML(in);
  NSData *bytes = out->dataUsingEncoding(NSUTF8StringEncoding, YES);
  if (bytes && bytes->length()) fwrite(bytes->bytes(), 1, bytes->length(), stdout);
  // Buffered output may not reach its target until this flush, so a failure here becomes exit
  // status 1.
  return fflush(stdout) == 0 ? 0 : 1;
}

} // namespace ovtool
