// URLs, requests and responses as values.
#include "RunLoopTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using rltest::utf8;

NSURL *urlOf(const char *text) { return NSURL::URLWithString(NSString::stringWithUTF8String(text)); }

TEST(URLs, ComponentsOfAnAbsoluteURL) {
  ov::AutoreleasePool pool;
  NSURL *u = urlOf("https://us%65r:p%40ss@Example.org:8443/a%20b/c.xml/?q=1&r#frag");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(utf8(u->scheme()), "https");
  EXPECT_EQ(utf8(u->user()), "user");
  EXPECT_EQ(utf8(u->password()), "p@ss");
  EXPECT_EQ(utf8(u->host()), "Example.org");
  EXPECT_EQ(ov::send<int>(u->port(), OV_SEL(intValue)), 8443);
  EXPECT_EQ(utf8(u->path()), "/a b/c.xml");
  EXPECT_EQ(utf8(u->query()), "q=1&r");
  EXPECT_EQ(utf8(u->fragment()), "frag");
  EXPECT_EQ(utf8(u->lastPathComponent()), "c.xml");
  EXPECT_EQ(utf8(u->pathExtension()), "xml");
  EXPECT_EQ(utf8(u->resourceSpecifier()), "//us%65r:p%40ss@Example.org:8443/a%20b/c.xml/?q=1&r#frag");
  EXPECT_FALSE(u->isFileURL());
  NSURL *v6 = urlOf("http://[::1]:80/");
  EXPECT_EQ(utf8(v6->host()), "::1");
  EXPECT_EQ(utf8(v6->path()), "/");
  NSURL *bare = urlOf("http://host");
  EXPECT_EQ(bare->port(), nullptr);
  EXPECT_EQ(utf8(bare->path()), "");
  EXPECT_EQ(bare->query(), nullptr);
}

TEST(URLs, MalformedTextGivesNil) {
  ov::AutoreleasePool pool;
  for (const char *bad : {"http://a b/", "http://host/%zz", "http://host:99999/", "http://host:12a/", "",
                          "http://host/\xC3\xA9", "1http://x", "http://host/<tag>", "a#b#c"})
    EXPECT_EQ(urlOf(bad), nullptr) << bad;
  EXPECT_EQ(NSURL::URLWithString(nullptr), nullptr);
}

TEST(URLs, RelativeReferencesResolveAgainstTheirBase) {
  ov::AutoreleasePool pool;
  NSURL *base = urlOf("http://a/b/c/d;p?q");
  struct Case {
    const char *ref, *expected;
  } cases[] = {
      {"g", "http://a/b/c/g"},       {"./g", "http://a/b/c/g"},      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},          {"//g", "http://g"},            {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},   {"#s", "http://a/b/c/d;p?q#s"}, {"", nullptr},
      {"..", "http://a/b/"},         {"../g", "http://a/b/g"},       {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},  {"/./g", "http://a/g"},         {"g.", "http://a/b/c/g."},
      {"./g/.", "http://a/b/c/g/"},  {"g;x=1/../y", "http://a/b/c/y"}, {"https:x", "https:x"},
  };
  for (auto &c : cases) {
    NSURL *u = NSURL::URLWithString(NSString::stringWithUTF8String(c.ref), base);
    if (!c.expected) {
      EXPECT_EQ(u, nullptr) << c.ref;
      continue;
    }
    ASSERT_NE(u, nullptr) << c.ref;
    EXPECT_EQ(utf8(u->absoluteString()), c.expected) << c.ref;
    EXPECT_EQ(utf8(u->relativeString()), c.ref);
    EXPECT_EQ(u->baseURL(), c.ref[0] == 'h' ? nullptr : base);
  }
  NSURL *rel = NSURL::URLWithString("x/y.txt"_ns, base);
  EXPECT_EQ(utf8(rel->description()), "x/y.txt -- http://a/b/c/d;p?q");
  EXPECT_EQ(utf8(rel->relativePath()), "x/y.txt");
  EXPECT_TRUE(rel->absoluteURL()->isEqual(reinterpret_cast<id>(urlOf("http://a/b/c/x/y.txt"))));
  EXPECT_EQ(rel->hash(), urlOf("http://a/b/c/x/y.txt")->hash());
}

// Files holding a base and a reference on two lines: the target must read
// back as itself, never as a URL with another host or no URL at all.
TEST(URLs, ResolutionKeepsThePathAPath) {
  ov::AutoreleasePool pool;
  struct Case {
    const char *file, *absolute, *path;
  } cases[] = {
      {"url-dot-segments-make-authority.txt", "a:/.//evil/p", "/.//evil/p"},
      {"url-schemeless-base.txt", "./:", "./:"},
  };
  for (const Case &c : cases) {
    std::ifstream in(std::string(OV_TEST_DATA_DIR) + "/" + c.file, std::ios::binary);
    std::string base, ref;
    std::getline(in, base);
    std::getline(in, ref);
    NSURL *u = NSURL::URLWithString(NSString::stringWithUTF8String(ref.c_str()), urlOf(base.c_str()));
    ASSERT_NE(u, nullptr) << c.file;
    EXPECT_EQ(utf8(u->absoluteString()), c.absolute) << c.file;
    NSURL *again = NSURL::URLWithString(u->absoluteString());
    ASSERT_NE(again, nullptr) << c.file;
    EXPECT_EQ(again->host(), nullptr) << c.file;
    EXPECT_EQ(utf8(again->path()), c.path) << c.file;
    EXPECT_EQ(utf8(u->path()), c.path) << c.file;
  }
}

TEST(URLs, TextAfterANulCharacterCounts) {
  ov::AutoreleasePool pool;
  const unichar withNul[] = {'h', 't', 't', 'p', ':', '/', '/', 'a', '/', 0, 'b'};
  NSString *s = NSString::stringWithCharacters(withNul, 11);
  EXPECT_EQ(NSURL::URLWithString(s), nullptr);
  EXPECT_EQ(NSURL::URLWithString(s, urlOf("http://h/")), nullptr);
  EXPECT_NE(NSURL::URLWithString(NSString::stringWithCharacters(withNul, 9)), nullptr);
}

TEST(URLs, FileURLs) {
  ov::AutoreleasePool pool;
  NSURL *f = NSURL::fileURLWithPath("/tmp/some dir/a#b.xml"_ns);
  EXPECT_EQ(utf8(f->absoluteString()), "file:///tmp/some%20dir/a%23b.xml");
  EXPECT_EQ(utf8(f->path()), "/tmp/some dir/a#b.xml");
  EXPECT_TRUE(f->isFileURL());
  EXPECT_EQ(f->host(), nullptr);
  EXPECT_EQ(utf8(NSURL::fileURLWithPath("/tmp"_ns)->absoluteString()), "file:///tmp/");
  EXPECT_EQ(utf8(NSURL::fileURLWithPath("/no/such/dir"_ns, YES)->absoluteString()), "file:///no/such/dir/");
  EXPECT_TRUE(urlOf("FILE:///x")->isFileURL());
}

TEST(URLRequests, FieldsMethodsAndCopies) {
  ov::AutoreleasePool pool;
  NSURL *u = urlOf("http://127.0.0.1/x");
  NSURLRequest *plain = NSURLRequest::requestWithURL(u);
  EXPECT_EQ(utf8(plain->HTTPMethod()), "GET");
  EXPECT_EQ(plain->timeoutInterval(), 60.0);
  EXPECT_EQ(plain->cachePolicy(), NSURLRequestUseProtocolCachePolicy);
  EXPECT_EQ(plain->allHTTPHeaderFields(), nullptr);
  id same = ov::send<id>(plain, OV_SEL(copy));
  EXPECT_EQ(same, reinterpret_cast<id>(plain));
  ov::send<void>(same, OV_SEL(release));

  NSMutableURLRequest *r = NSMutableURLRequest::requestWithURL(u, NSURLRequestReloadIgnoringCacheData, 5);
  EXPECT_EQ(r->cachePolicy(), 1u);
  r->setValue("a"_ns, "X-One"_ns);
  r->addValue("b"_ns, "x-one"_ns);
  r->setValue("c"_ns, "X-Two"_ns);
  r->setValue(nullptr, "x-two"_ns);
  EXPECT_EQ(utf8(r->valueForHTTPHeaderField("X-ONE"_ns)), "a, b");
  EXPECT_EQ(r->valueForHTTPHeaderField("X-Two"_ns), nullptr);
  EXPECT_EQ(r->allHTTPHeaderFields()->count(), 1u);
  r->setTimeoutInterval(-3);
  EXPECT_EQ(r->timeoutInterval(), 60.0);
  r->setHTTPMethod("PUT"_ns);
  ov::Ref<NSURLRequest> frozen = ov::adopt(reinterpret_cast<NSURLRequest *>(ov::send<id>(r, OV_SEL(copy))));
  EXPECT_EQ(frozen->isa, NSURLRequest::classObject());
  EXPECT_EQ(utf8(frozen->HTTPMethod()), "PUT");
  EXPECT_EQ(utf8(frozen->valueForHTTPHeaderField("x-one"_ns)), "a, b");
  EXPECT_TRUE(NSURLConnection::canHandleRequest(frozen.get()));
  EXPECT_FALSE(NSURLConnection::canHandleRequest(NSURLRequest::requestWithURL(urlOf("mailto:x@y"))));
}

TEST(URLResponses, HTTPResponseReadsItsFields) {
  ov::AutoreleasePool pool;
  id values[] = {reinterpret_cast<id>("text/xml; charset=\"ISO-8859-1\""_ns), reinterpret_cast<id>("42"_ns)};
  id keys[] = {reinterpret_cast<id>("content-type"_ns), reinterpret_cast<id>("Content-Length"_ns)};
  NSDictionary *fields = NSDictionary::dictionaryWithObjects(values, keys, 2);
  auto *r = NSHTTPURLResponse::alloc()->initWithURL(urlOf("http://h/doc.xml"), 201, "HTTP/1.1"_ns, fields);
  ov::Ref<NSHTTPURLResponse> response = ov::adopt(r);
  EXPECT_EQ(response->statusCode(), 201);
  EXPECT_EQ(utf8(response->MIMEType()), "text/xml");
  EXPECT_EQ(utf8(response->textEncodingName()), "iso-8859-1");
  EXPECT_EQ(response->expectedContentLength(), 42);
  EXPECT_EQ(utf8(response->valueForHTTPHeaderField("CONTENT-LENGTH"_ns)), "42");
  EXPECT_EQ(utf8(response->suggestedFilename()), "doc.xml");
  EXPECT_EQ(utf8(NSHTTPURLResponse::localizedStringForStatusCode(404)), "not found");
  EXPECT_EQ(utf8(NSHTTPURLResponse::localizedStringForStatusCode(299)), "success");
}

TEST(URLHandleClient, TheProtocolIsDeclaredWithItsOperations) {
  Protocol *p = NSURLHandleClientProtocol();
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->protocol_name, "NSURLHandleClient");
  EXPECT_EQ(p, ov::protocolNamed("NSURLHandleClient"));
  ASSERT_NE(p->instance_methods, nullptr);
  EXPECT_EQ(p->instance_methods->count, 5);
  EXPECT_STREQ(sel_getName(p->instance_methods->list[0].name), "URLHandle:resourceDataDidBecomeAvailable:");
}

} // namespace
