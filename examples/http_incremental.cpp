// Parse an HTTP response incrementally, as it arrives.
//
//   http_incremental DATA-DIR   feeds DATA-DIR/response.http to the parser in
//                               pieces of 16 bytes, as a socket might
#include <OrvaneBase/OrvaneBase.h>

#include <Foundation/NSURLHandle.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

const char *stateOf(OVMimeParser *p) {
  if (p->isComplete()) return "complete";
  return p->isInBody() ? "in body" : "in headers";
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: http_incremental DATA-DIR\n");
    return 2;
  }
  ov::AutoreleasePool pool;
  std::string path = std::string(argv[1]) + "/response.http";
  NSData *input = NSData::dataWithContentsOfFile(NSString::stringWithUTF8String(path.c_str()));
  if (!input) return 1;
  const char *bytes = static_cast<const char *>(input->bytes());
  NSUInteger length = input->length();

  OVMimeParser *parser = OVMimeParser::mimeParser();
  parser->setIsHttp(); // a status line first; chunked bodies are decoded
  const char *last = "";
  bool wantsMore = true;
  NSUInteger at = 0;
  for (; at < length && wantsMore; at += 16) {
    NSUInteger n = std::min<NSUInteger>(16, length - at);
    // -parse: answers YES while the message is not finished.
    wantsMore = parser->parse(NSData::dataWithBytes(bytes + at, n));
    if (std::string(stateOf(parser)) != last) {
      last = stateOf(parser);
      std::printf("after %3lu bytes: %s\n", (unsigned long)(at + n), last);
    }
  }
  if (wantsMore) parser->parse(nil); // the connection closed: the end of the input
  if (!parser->isComplete()) {
    std::fprintf(stderr, "incomplete response\n");
    return 1;
  }

  OVMimeDocument *doc = parser->mimeDocument();
  OVMimeHeader *status = doc->headerNamed("http"_ns); // the status line, parsed
  auto field = [&](NSString *key) {
    return ov_cast<NSObject>(status->objectForKey(ov::asId(key)))->description()->UTF8String();
  };
  std::printf("status %s %s, HTTP major version %s\n", field(NSHTTPPropertyStatusCodeKey), field(NSHTTPPropertyStatusReasonKey),
              field(NSHTTPPropertyServerHTTPVersionKey));
  std::printf("content type %s/%s\n", doc->contentType()->UTF8String(), doc->contentSubtype()->UTF8String());
  // The chunks joined and decoded with the charset of Content-Type.
  std::printf("body: \"%s\"\n", ov_cast<NSString>(doc->content())->UTF8String());
  // The trailer after the last chunk is merged into the headers.
  OVMimeHeader *trailer = doc->headerNamed("x-checksum"_ns);
  std::printf("trailer X-Checksum: %s\n", trailer ? trailer->value()->UTF8String() : "(none)");
  // Bytes of the last piece that came after the response (the start of a
  // pipelined second one) are kept: they begin the next parser's input.
  NSData *excess = parser->excessData();
  std::printf("left over in the last piece: %lu bytes\n", (unsigned long)excess->length());
  OVMimeParser *next = OVMimeParser::mimeParser();
  next->setIsHttp();
  // (204 and 304 have no body; for the answer to a HEAD request call expectNoBody())
  if (next->parse(excess) && at < length) next->parse(NSData::dataWithBytes(bytes + at, length - at));
  std::printf("second response: %s, status %s\n", stateOf(next),
              ov_cast<NSObject>(next->mimeDocument()->headerNamed("http"_ns)->objectForKey(
                  ov::asId(NSHTTPPropertyStatusCodeKey)))->description()->UTF8String());
  return 0;
}
