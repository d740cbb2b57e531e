// A document's header list keeps its first element in the list object and
// moves to a block of slots at the second: every array operation must give
// what a plain mutable array gives, across that change and back to empty.
#include "MimeTestSupport.h"

using namespace mimetest;

namespace {

OVMimeHeader *header(int i) {
  return ov_cast<OVMimeHeader>(
      OVMimeHeader::alloc()->initWithName(ns("x-" + std::to_string(i)), ns(std::to_string(i)))->autorelease());
}

std::string names(NSArray *a) {
  std::string out;
  for (NSUInteger i = 0; i < a->count(); i++) out += str(ov_cast<OVMimeHeader>(a->objectAtIndex(i))->name()) + " ";
  return out;
}

// What the message of an exception says, with the class name left out.
std::string failure(const std::function<void()> &f) {
  try {
    f();
  } catch (const ov::Exception &e) {
    std::string what = e.what();
    size_t open = what.find("-["), space = what.find(' ', open);
    if (open != std::string::npos && space != std::string::npos) what.erase(open + 2, space - open - 2);
    return what;
  }
  return "none";
}

} // namespace

TEST(MimeHeaderList, EditsGiveWhatAPlainArrayGives) {
  ov::AutoreleasePool pool;
  OVMimeDocument *doc = ov_cast<OVMimeDocument>(OVMimeDocument::alloc()->init()->autorelease());
  NSMutableArray *list = doc->_headers;
  NSMutableArray *plain = NSMutableArray::array();
  std::vector<OVMimeHeader *> h;
  for (int i = 0; i < 12; i++) h.push_back(header(i));
  // Each step on both arrays; the steps cross one element, and empty, often.
  struct Step {
    char op; // a add, i insert, r remove at, l remove last, p replace, z remove all
    int index, element;
  } steps[] = {{'a', 0, 0}, {'p', 0, 1}, {'l', 0, 0}, {'i', 0, 2}, {'i', 0, 3}, {'r', 0, 0}, {'r', 0, 0},
               {'a', 0, 4}, {'i', 1, 5}, {'i', 1, 6}, {'a', 0, 7},  {'a', 0, 8}, {'a', 0, 9}, {'p', 5, 10},
               {'r', 2, 0}, {'l', 0, 0}, {'z', 0, 0}, {'i', 0, 11}, {'a', 0, 0}, {'r', 1, 0}, {'r', 0, 0},
               {'a', 0, 1}, {'i', 0, 11}};
  for (const Step &s : steps) {
    for (NSMutableArray *a : {list, plain}) {
      switch (s.op) {
      case 'a': a->addObject(ov::asId(h[s.element])); break;
      case 'i': a->insertObject(ov::asId(h[s.element]), s.index); break;
      case 'r': a->removeObjectAtIndex(s.index); break;
      case 'l': a->removeLastObject(); break;
      case 'p': a->replaceObjectAtIndex(s.index, ov::asId(h[s.element])); break;
      case 'z': a->removeAllObjects(); break;
      }
    }
    ASSERT_EQ(names(list), names(plain)) << s.op << s.index;
    id got[16], want[16];
    list->getObjects(got, NSMakeRange(0, list->count()));
    plain->getObjects(want, NSMakeRange(0, plain->count()));
    EXPECT_EQ(memcmp(got, want, list->count() * sizeof(id)), 0);
  }
  EXPECT_EQ(names(NSArray::arrayWithArray(list)), "x-11 x-1 ");
  EXPECT_EQ(names(ov_cast<NSArray>(ov_cast<NSObject>(list->copy())->autorelease())), "x-11 x-1 ");
  EXPECT_TRUE(list->isEqual(ov::asId(plain)));
}

TEST(MimeHeaderList, BadIndexesFailAsInAPlainArray) {
  ov::AutoreleasePool pool;
  for (int n : {0, 1, 3}) {
    OVMimeDocument *doc = ov_cast<OVMimeDocument>(OVMimeDocument::alloc()->init()->autorelease());
    NSMutableArray *list = doc->_headers;
    NSMutableArray *plain = NSMutableArray::array();
    for (int i = 0; i < n; i++) {
      list->addObject(ov::asId(header(i)));
      plain->addObject(ov::asId(header(i)));
    }
    for (NSMutableArray *a : {list, plain}) ASSERT_EQ(a->count(), (NSUInteger)n);
    std::vector<std::function<void(NSMutableArray *)>> ops = {
        [&](NSMutableArray *a) { a->objectAtIndex(n); },
        [&](NSMutableArray *a) { a->insertObject(ov::asId(header(9)), n + 1); },
        [&](NSMutableArray *a) { a->removeObjectAtIndex(n); },
        [&](NSMutableArray *a) { a->replaceObjectAtIndex(n, ov::asId(header(9))); },
        [&](NSMutableArray *a) { a->addObject(nil); },
        [&](NSMutableArray *a) { a->insertObject(nil, 0); },
        [&](NSMutableArray *a) { id out[8]; a->getObjects(out, NSMakeRange(0, n + 1)); },
    };
    if (n == 0) ops.push_back([&](NSMutableArray *a) { a->removeLastObject(); });
    for (auto &op : ops) {
      std::string want = failure([&] { op(plain); });
      EXPECT_EQ(failure([&] { op(list); }), want) << n;
    }
    EXPECT_EQ(names(list), names(plain));
  }
}
