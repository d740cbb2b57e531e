// Headers read from plain lines make their name and value strings on first
// use: threads asking a fresh header at once must all get the one string it
// keeps. (Run under ThreadSanitizer by CI.)
#include <Foundation/Foundation.h>
#include <Foundation/NSArray.h>
#include <OrvaneBase/OVMime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string str(NSString *s) { return s ? std::string(s->UTF8String()) : std::string("(nil)"); }

} // namespace

TEST(MimeHeaderThreads, FirstNameAndValueAskedOnManyThreads) {
  ov::AutoreleasePool pool;
  constexpr int kHeaders = 64, kThreads = 6;
  std::string mail;
  for (int i = 0; i < kHeaders; i++) mail += "X-Header-" + std::to_string(i) + ": value " + std::to_string(i) + "\r\n";
  mail += "\r\nbody\r\n";
  OVMimeParser *p = OVMimeParser::mimeParser();
  p->parse(NSData::dataWithBytes(mail.data(), (NSUInteger)mail.size()));
  p->parse(nil);
  ASSERT_TRUE(p->isComplete());
  NSArray *headers = p->mimeDocument()->allHeaders();
  ASSERT_GE(headers->count(), (NSUInteger)kHeaders); // (and the default content type)
  std::vector<OVMimeHeader *> list;
  for (int i = 0; i < kHeaders; i++) list.push_back(ov_cast<OVMimeHeader>(headers->objectAtIndex(i)));
  // seen[t][i]: what thread t got for header i
  std::vector<std::vector<NSString *>> names(kThreads, std::vector<NSString *>(kHeaders)),
      values(kThreads, std::vector<NSString *>(kHeaders));
  std::vector<std::vector<std::string>> copies(kThreads, std::vector<std::string>(kHeaders));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kHeaders; i++) {
        OVMimeHeader *h = list[(size_t)(i + t) % kHeaders]; // not all in the same order
        int k = (i + t) % kHeaders;
        if (t % 2) {
          values[t][k] = h->value();
          names[t][k] = h->name();
        } else {
          names[t][k] = h->name();
          values[t][k] = h->value();
        }
        if (t == 0) {
          ov::AutoreleasePool inner;
          OVMimeHeader *c = ov_cast<OVMimeHeader>(ov_cast<NSObject>(h->copy())->autorelease());
          copies[t][k] = str(c->name()) + "=" + str(c->value());
        }
      }
    });
  for (std::thread &th : threads) th.join();
  for (int i = 0; i < kHeaders; i++) {
    EXPECT_EQ(str(names[0][i]), "x-header-" + std::to_string(i));
    EXPECT_EQ(str(values[0][i]), "value " + std::to_string(i));
    EXPECT_EQ(copies[0][i], "x-header-" + std::to_string(i) + "=value " + std::to_string(i));
    for (int t = 1; t < kThreads; t++) {
      EXPECT_EQ(names[t][i], names[0][i]) << t << " " << i;
      EXPECT_EQ(values[t][i], values[0][i]) << t << " " << i;
    }
    EXPECT_EQ(list[i]->name(), names[0][i]);
  }
}
