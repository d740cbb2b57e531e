// Build a multipart message with an attachment and write it.
//
//   build_message   writes message.eml into the current directory, prints it
//                   (line ends shown as plain new lines) and parses it back
#include <OrvaneBase/OrvaneBase.h>

#include <cstdio>
#include <string>

int main() {
  ov::AutoreleasePool pool;

  // The outer entity: headers first, then its parts.
  ov::Ref<OVMimeDocument> mail = ov::adopt(OVMimeDocument::alloc()->init());
  mail->setHeader("from"_ns, "Ada <ada@example.org>"_ns, nil);
  mail->setHeader("to"_ns, "Bob <bob@example.org>"_ns, nil);
  mail->setHeader("subject"_ns, "Figures for Q3 \u2013 final"_ns, nil); // written as an encoded word
  // A fixed boundary keeps this example's output stable; without one the
  // writer makes a unique boundary when it first writes the message.
  mail->setHeader("content-type"_ns, "multipart/mixed"_ns,
                  NSDictionary::dictionaryWithObject(ov::asId("frontier"_ns), ov::asId("boundary"_ns)));

  // A text part: an NSString content is written in the smallest charset that holds it.
  mail->addContent(ov::asId(OVMimeDocument::documentWithContent(ov::asId("The figures are attached.\r\n"_ns),
                                                                 "text/plain"_ns, nil)));

  // An attachment: binary NSData content is written in base64; the name goes
  // into the Content-Type "name" parameter, the disposition is ours to add.
  const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'};
  OVMimeDocument *file = OVMimeDocument::documentWithContent(ov::asId(NSData::dataWithBytes(png, sizeof png)),
                                                             "image/png"_ns, "chart.png"_ns);
  file->setHeader("content-disposition"_ns, "attachment"_ns,
                  NSDictionary::dictionaryWithObject(ov::asId("chart.png"_ns), ov::asId("filename"_ns)));
  mail->addContent(ov::asId(file));

  // The wire form (CR LF line ends); the answer is autoreleased.
  NSMutableData *raw = mail->rawMimeData();
  if (!raw->writeToFile("message.eml"_ns, YES)) {
    std::fprintf(stderr, "cannot write message.eml\n");
    return 1;
  }
  const char *wire = static_cast<const char *>(raw->bytes());
  for (NSUInteger i = 0; i < raw->length(); i++)
    if (!(wire[i] == '\r' && i + 1 < raw->length() && wire[i + 1] == '\n')) std::putchar(wire[i]);

  // Reading it back gives the same parts.
  OVMimeDocument *back = OVMimeParser::documentFromData(NSData::dataWithContentsOfFile("message.eml"_ns));
  NSArray *parts = ov_cast<NSArray>(back->content());
  std::printf("\n-- read back: %lu parts, attachment %s of %lu bytes\n", (unsigned long)parts->count(),
              ov_cast<OVMimeDocument>(parts->objectAtIndex(1))->contentName()->UTF8String(),
              (unsigned long)ov_cast<NSData>(ov_cast<OVMimeDocument>(parts->objectAtIndex(1))->content())->length());
  return 0;
}
