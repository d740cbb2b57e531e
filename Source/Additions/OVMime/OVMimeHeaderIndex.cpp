// Where a document's headers of each name are, so that adding, replacing and
// finding a header does not scan the list: a map from the (normalised) name
// to the position of its first header and the number of headers of that
// name. The document's own edits keep it in step; the list stays the one
// source of truth (the order of the headers, the writer, key-value access),
// and any change the index was not told of - a different length, a header
// renamed - makes it rebuild itself on the next lookup. Small documents do
// without it: below kIndexFrom headers a scan is cheaper than the map. Nor
// is it built for the first few lookups of a larger document (a parse asks
// for a handful of names once its headers are read, which costs less than
// hashing every name):
// only when the scans so far have cost kScansBeforeIndex passes over the
// list, so that the work stays linear while a document asked often pays for
// the map once.
#include "OVMimePrivate.h"

#include <atomic>
#include <new>
#include <unordered_map>

namespace ov::mime {

std::atomic<uint64_t> headerRenames{0};

namespace {

constexpr NSUInteger kIndexFrom = 16;
constexpr NSUInteger kScanFrom = kIndexFrom;
constexpr uint64_t kScansBeforeIndex = 16;

struct NameHash {
  size_t operator()(NSString *s) const { return s->hash(); }
};
struct NameEqual {
  bool operator()(NSString *a, NSString *b) const { return sameText(a, b); }
};

} // namespace

struct HeaderIndex {
  struct Entry {
    NSUInteger first, count;
  };
  std::unordered_map<NSString *, Entry, NameHash, NameEqual> names; // keys retained
  NSUInteger total = 0;  // the list's length the index describes
  uint64_t renames = 0;  // headerRenames when it was built
  uint64_t scanned = 0;  // headers compared by scans while there was no index
  bool valid = false;

  ~HeaderIndex() { clear(); }
  void clear() {
    for (auto &kv : names) kv.first->release();
    names.clear();
    valid = false;
  }
};

namespace {

NSString *nameAt(NSMutableArray *headers, NSUInteger i) { return ov_cast<OVMimeHeader>(headers->objectAtIndex(i))->_name; }

HeaderIndex *&indexOf(OVMimeDocument *doc) { return reinterpret_cast<HeaderIndex *&>(doc->_headerIndex); }

bool inStep(HeaderIndex *x, NSUInteger count) {
  return x && x->valid && x->total == count && x->renames == headerRenames.load(std::memory_order_relaxed);
}

// The index, brought in step with the list; nullptr when memory ran out
// (the callers then scan).
HeaderIndex *built(OVMimeDocument *doc) {
  HeaderIndex *&x = indexOf(doc);
  NSMutableArray *headers = doc->_headers;
  NSUInteger n = headers->count();
  if (inStep(x, n)) return x;
  try {
    if (!x) x = new HeaderIndex;
    x->clear();
    x->renames = headerRenames.load(std::memory_order_relaxed);
    for (NSUInteger i = 0; i < n; i++) {
      NSString *name = nameAt(headers, i);
      auto it = x->names.find(name);
      if (it == x->names.end()) {
        x->names.emplace(name, HeaderIndex::Entry{i, 1});
        name->retain();
      } else {
        it->second.count++;
      }
    }
  } catch (const std::bad_alloc &) {
    if (x) x->clear();
    return nullptr;
  }
  x->total = n;
  x->valid = true;
  return x;
}

// Counts a header of this name at position at (after the positions moved).
void note(HeaderIndex &x, NSString *name, NSUInteger at) {
  auto it = x.names.find(name);
  if (it == x.names.end()) {
    x.names.emplace(name, HeaderIndex::Entry{at, 1});
    name->retain();
  } else {
    it->second.count++;
    if (it->second.first > at) it->second.first = at;
  }
}

NSUInteger scanFirst(NSMutableArray *headers, NSString *name, NSUInteger from) {
  NSUInteger n = headers->count();
  if (!name) {
    for (NSUInteger i = from; i < n; i++)
      if (!nameAt(headers, i)) return i;
    return NSNotFound;
  }
  // sameText with the sought name's length asked once, the headers fetched
  // a block at a time, and -length looked up once per class of name (the
  // names of a parsed document share one or two classes)
  NSUInteger len = name->length();
  SEL lengthSel = OV_SEL(length);
  Class lastClass = nullptr;
  NSUInteger (*lengthOf)(id, SEL) = nullptr;
  id block[64];
  for (NSUInteger i = from; i < n;) {
    NSUInteger m = n - i < 64 ? n - i : 64;
    headers->getObjects(block, NSMakeRange(i, m));
    for (NSUInteger k = 0; k < m; k++) {
      NSString *h = ov_cast<OVMimeHeader>(block[k])->_name;
      if (h == name) return i + k;
      if (!h) continue;
      if (h->isa != lastClass) {
        lastClass = h->isa;
        lengthOf = reinterpret_cast<NSUInteger (*)(id, SEL)>(objc_msg_lookup(ov::asId(h), lengthSel));
      }
      if (lengthOf(ov::asId(h), lengthSel) == len && h->isEqualToString(name)) return i + k;
    }
    i += m;
  }
  return NSNotFound;
}

// Forgets the index unless it described the list as it was before an edit.
bool keepFor(OVMimeDocument *doc, NSUInteger countBefore) {
  HeaderIndex *x = indexOf(doc);
  if (inStep(x, countBefore)) return true;
  if (x) x->valid = false;
  return false;
}

} // namespace

NSUInteger firstHeaderNamed(OVMimeDocument *doc, NSString *name) {
  NSMutableArray *headers = doc->_headers;
  NSUInteger n = headers->count();
  if (n < kIndexFrom) return scanFirst(headers, name, 0);
  HeaderIndex *&x0 = indexOf(doc);
  if (n >= kScanFrom && !inStep(x0, n)) {
    try {
      if (!x0) x0 = new HeaderIndex;
    } catch (const std::bad_alloc &) {
      return scanFirst(headers, name, 0);
    }
    if (x0->scanned < kScansBeforeIndex * (uint64_t)n) {
      NSUInteger at = scanFirst(headers, name, 0);
      x0->scanned += at == NSNotFound ? n : at + 1;
      return at;
    }
  }
  for (int attempt = 0; attempt < 2; attempt++) {
    HeaderIndex *x = built(doc);
    if (!x) break;
    auto it = x->names.find(name);
    if (it == x->names.end()) return NSNotFound;
    // A hit is checked against the list; a wrong one rebuilds once.
    if (sameText(nameAt(headers, it->second.first), name)) return it->second.first;
    x->valid = false;
  }
  return scanFirst(headers, name, 0);
}

void appendHeader(OVMimeDocument *doc, OVMimeHeader *h) {
  NSMutableArray *headers = doc->_headers;
  NSUInteger n = headers->count();
  bool keep = keepFor(doc, n);
  headers->addObject(ov::asId(h));
  if (!keep) return;
  HeaderIndex &x = *indexOf(doc);
  x.total = n + 1;
  try {
    note(x, h->_name, n);
  } catch (const std::bad_alloc &) {
    x.valid = false;
  }
}

void insertHeader(OVMimeDocument *doc, OVMimeHeader *h, NSUInteger at) {
  NSMutableArray *headers = doc->_headers;
  NSUInteger n = headers->count();
  bool keep = keepFor(doc, n);
  headers->insertObject(ov::asId(h), at);
  if (!keep) return;
  HeaderIndex &x = *indexOf(doc);
  // Every header after the new one moved up by one: its name's first
  // position moves with it. From the end, so no entry is moved twice.
  for (NSUInteger j = n; j > at; j--) {
    auto it = x.names.find(nameAt(headers, j));
    if (it->second.first == j - 1) it->second.first = j;
  }
  x.total = n + 1;
  try {
    note(x, h->_name, at);
  } catch (const std::bad_alloc &) {
    x.valid = false;
  }
}

void replaceHeader(OVMimeDocument *doc, NSUInteger at, OVMimeHeader *h) {
  NSMutableArray *headers = doc->_headers;
  NSUInteger n = headers->count();
  bool keep = keepFor(doc, n) && sameText(nameAt(headers, at), h->_name);
  if (!keep && indexOf(doc)) indexOf(doc)->valid = false;
  headers->replaceObjectAtIndex(at, ov::asId(h));
}

void removeHeaderAt(OVMimeDocument *doc, NSUInteger at) {
  NSMutableArray *headers = doc->_headers;
  NSUInteger n = headers->count();
  bool keep = keepFor(doc, n);
  // The name stays alive through the removal: it may be the header's only owner.
  ov::Ref<NSString> name(nameAt(headers, at));
  headers->removeObjectAtIndex(at);
  if (!keep) return;
  HeaderIndex &x = *indexOf(doc);
  for (NSUInteger j = at; j + 1 < n; j++) {
    auto it = x.names.find(nameAt(headers, j));
    if (it->second.first == j + 1) it->second.first = j;
  }
  auto it = x.names.find(name.get());
  if (--it->second.count == 0) {
    NSString *key = it->first;
    x.names.erase(it);
    key->release();
  } else if (it->second.first == at) {
    it->second.first = scanFirst(headers, name.get(), at);
  }
  x.total = n - 1;
}

NSUInteger removeHeadersNamed(OVMimeDocument *doc, NSString *name) {
  NSUInteger first = firstHeaderNamed(doc, name), removed = 0;
  if (first == NSNotFound) return 0;
  NSMutableArray *headers = doc->_headers;
  for (NSUInteger i = headers->count(); i-- > first;)
    if (sameText(nameAt(headers, i), name)) {
      removeHeaderAt(doc, i);
      removed++;
    }
  return removed;
}

void freeHeaderIndex(OVMimeDocument *doc) {
  delete indexOf(doc);
  indexOf(doc) = nullptr;
}

} // namespace ov::mime
