// Parse a mail and save its attachments.
//
//   mail_attachments DATA-DIR   reads DATA-DIR/report.eml, writes the
//                               attachments into the current directory
#include <OrvaneBase/OrvaneBase.h>

#include <cstdio>
#include <string>

namespace {

std::string text(NSString *s) { return s ? s->UTF8String() : "(none)"; }

// A file name from the message is only a suggestion: keep its last path
// component, and never let it name a hidden file or climb out of the directory.
std::string safeFileName(NSString *suggested, int index) {
  std::string name = suggested ? suggested->UTF8String() : "";
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.empty() || name[0] == '.') name = "part-" + std::to_string(index);
  return name;
}

void walk(OVMimeDocument *doc, int depth, int &index) {
  std::string indent(2 * (size_t)depth, ' ');
  id content = doc->content();
  std::printf("%s%s/%s", indent.c_str(), text(doc->contentType()).c_str(), text(doc->contentSubtype()).c_str());
  if (ov_cast<NSObject>(content)->isKindOfClass(NSArray::classObject())) {
    NSArray *parts = ov_cast<NSArray>(content); // the parts, in order (owned by the document)
    std::printf(", %lu parts\n", (unsigned long)parts->count());
    for (NSUInteger i = 0; i < parts->count(); i++)
      walk(ov_cast<OVMimeDocument>(parts->objectAtIndex(i)), depth + 1, index);
  } else if (!doc->contentFile()) {
    // Text parts arrive decoded: transfer encoding undone, charset applied.
    std::printf(": \"%s\"\n", text(ov_cast<NSString>(content)).c_str());
  } else {
    // An attachment (it has a file name): text/* parts hold an NSString,
    // others the decoded bytes (NSData). Save either under a safe name.
    NSData *bytes = ov_cast<NSObject>(content)->isKindOfClass(NSString::classObject())
                        ? ov_cast<NSString>(content)->dataUsingEncoding(NSUTF8StringEncoding)
                        : ov_cast<NSData>(content);
    std::string name = safeFileName(doc->contentFile(), ++index);
    BOOL saved = bytes->writeToFile(NSString::stringWithUTF8String(name.c_str()), YES);
    std::printf(": %lu bytes, suggested name %s, saved as %s%s\n", (unsigned long)bytes->length(),
                text(doc->contentFile()).c_str(), name.c_str(), saved ? "" : " (write failed)");
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mail_attachments DATA-DIR\n");
    return 2;
  }
  ov::AutoreleasePool pool;
  std::string path = std::string(argv[1]) + "/report.eml";
  NSData *mail = NSData::dataWithContentsOfFile(NSString::stringWithUTF8String(path.c_str()));
  if (!mail) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }

  // The whole message at once; the parser owns the document it builds.
  OVMimeParser *parser = OVMimeParser::mimeParser();
  parser->parse(mail);
  parser->parse(nil); // the end of the input
  if (!parser->isComplete()) {
    std::fprintf(stderr, "the message is incomplete or damaged\n");
    return 1;
  }
  OVMimeDocument *doc = parser->mimeDocument();
  std::printf("Subject: %s\n", text(doc->headerNamed("subject"_ns)->value()).c_str());
  int index = 0;
  walk(doc, 0, index);

  // What the parser noticed on the way (nothing, for a sound message).
  std::printf("defects: %lu\n", (unsigned long)parser->defects()->count());
  return 0;
}
