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

// Keys are the names' bytes (NameKey): a header that keeps its name as
// bytes is indexed without making its string.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

} // namespace

struct HeaderIndex {
  struct Entry {
    NSUInteger first, count;
  };
  std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> names;
  NSUInteger total = 0;  // the list's length the index describes
  uint64_t renames = 0;  // headerRenames when it was built
  uint64_t scanned = 0;  // headers compared by scans while there was no index
  bool valid = false;

  void clear() {
    names.clear();
    valid = false;
  }
};

namespace {

OVMimeHeader *headerAt(NSMutableArray *headers, NSUInteger i) { return ov_cast<OVMimeHeader>(headers->objectAtIndex(i)); }

// The name of one header as a key (valid while the header lives).
struct KeyOf {
  NameKey key;
  KeyOf(NSMutableArray *headers, NSUInteger i) { headerKey(headerAt(headers, i), key); }
  std::string_view view() const { return key.view(); }
};

HeaderIndex *&indexOf(OVMimeDocument *doc) { return reinterpret_cast<HeaderIndex *&>(doc->_headerIndex); }

bool inStep(HeaderIndex *x, NSUInteger count) {
  return x && x->valid && x->total == count && x->renames == headerRenames.load(std::memory_order_relaxed);
}

// Counts a header of this name at position at (after the positions moved).
void note(HeaderIndex &x, std::string_view name, NSUInteger at) {
  auto it = x.names.find(name);
  if (it == x.names.end()) {
    x.names.emplace(std::string(name), HeaderIndex::Entry{at, 1});
  } else {
    it->second.count++;
    if (it->second.first > at) it->second.first = at;
  }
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
      // (a header without a name has no entry: nothing looks it up)
      KeyOf k(headers, i);
      if (k.key.present) note(*x, k.view(), i);
    }
  } catch (const std::bad_alloc &) {
    if (x) x->clear();
    return nullptr;
  }
  x->total = n;
  x->valid = true;
  return x;
}

// The first header at or after `from` whose name is `name` (`key`: its
// bytes). Names kept as bytes are compared as bytes; strings as strings,
// with the sought name's length asked once, the headers fetched a block at
// a time, and -length looked up once per class of name (the names of a
// parsed document share one or two classes).
NSUInteger scanFirst(NSMutableArray *headers, NSString *name, std::string_view key, NSUInteger from) {
  NSUInteger n = headers->count();
  NSUInteger len = name ? name->length() : 0;
  SEL lengthSel = OV_SEL(length);
  Class lastClass = nullptr;
  NSUInteger (*lengthOf)(id, SEL) = nullptr;
  id block[64];
  for (NSUInteger i = from; i < n;) {
    NSUInteger m = n - i < 64 ? n - i : 64;
    headers->getObjects(block, NSMakeRange(i, m));
    for (NSUInteger k = 0; k < m; k++) {
      OVMimeHeader *hd = ov_cast<OVMimeHeader>(block[k]);
      uint32_t t = hd->_text;
      if (t & headertext::kNameBytes) {
        size_t hn = headertext::nameLength(t);
        if (name && hn == key.size() && memcmp(hd->_bytes, key.data(), hn) == 0) return i + k;
        continue;
      }
      NSString *h = __atomic_load_n(&hd->_name, __ATOMIC_ACQUIRE);
      if (h == name) return i + k;
      if (!h || !name) continue;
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
  NameKey key;
  stringKey(name, key);
  NSMutableArray *headers = doc->_headers;
  NSUInteger n = headers->count();
  if (n < kIndexFrom) return scanFirst(headers, name, key.view(), 0);
  HeaderIndex *&x0 = indexOf(doc);
  if (n >= kScanFrom && !inStep(x0, n)) {
    try {
      if (!x0) x0 = new HeaderIndex;
    } catch (const std::bad_alloc &) {
      return scanFirst(headers, name, key.view(), 0);
    }
    if (x0->scanned < kScansBeforeIndex * (uint64_t)n) {
      NSUInteger at = scanFirst(headers, name, key.view(), 0);
      x0->scanned += at == NSNotFound ? n : at + 1;
      return at;
    }
  }
  // (the index has no entry for headers without a name)
  if (!name) return scanFirst(headers, name, key.view(), 0);
  for (int attempt = 0; attempt < 2; attempt++) {
    HeaderIndex *x = built(doc);
    if (!x) break;
    auto it = x->names.find(key.view());
    if (it == x->names.end()) return NSNotFound;
    // A hit is checked against the list; a wrong one rebuilds once.
    if (headerNameMatches(headerAt(headers, it->second.first), name, key.view())) return it->second.first;
    x->valid = false;
  }
  return scanFirst(headers, name, key.view(), 0);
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
    NameKey k;
    headerKey(h, k);
    if (k.present) note(x, k.view(), n);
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
    KeyOf k(headers, j);
    if (!k.key.present) continue;
    auto it = x.names.find(k.view());
    if (it->second.first == j - 1) it->second.first = j;
  }
  x.total = n + 1;
  try {
    NameKey k;
    headerKey(h, k);
    if (k.present) note(x, k.view(), at);
  } catch (const std::bad_alloc &) {
    x.valid = false;
  }
}

void replaceHeader(OVMimeDocument *doc, NSUInteger at, OVMimeHeader *h) {
  NSMutableArray *headers = doc->_headers;
  NSUInteger n = headers->count();
  bool keep = keepFor(doc, n);
  if (keep) {
    NameKey was, now;
    headerKey(headerAt(headers, at), was);
    headerKey(h, now);
    keep = was.present && now.present && was.view() == now.view();
  }
  if (!keep && indexOf(doc)) indexOf(doc)->valid = false;
  headers->replaceObjectAtIndex(at, ov::asId(h));
}

void removeHeaderAt(OVMimeDocument *doc, NSUInteger at) {
  NSMutableArray *headers = doc->_headers;
  NSUInteger n = headers->count();
  bool keep = keepFor(doc, n);
  // The header stays alive through the removal (its name is the key sought
  // below): the list may be its only owner.
  ov::Ref<OVMimeHeader> gone(headerAt(headers, at));
  headers->removeObjectAtIndex(at);
  if (!keep) return;
  HeaderIndex &x = *indexOf(doc);
  for (NSUInteger j = at; j + 1 < n; j++) {
    KeyOf k(headers, j);
    if (!k.key.present) continue;
    auto it = x.names.find(k.view());
    if (it->second.first == j + 1) it->second.first = j;
  }
  x.total = n - 1;
  NameKey name;
  headerKey(gone.get(), name);
  if (!name.present) return;
  auto it = x.names.find(name.view());
  if (--it->second.count == 0) {
    x.names.erase(it);
  } else if (it->second.first == at) {
    NSString *s = gone->name();
    it->second.first = scanFirst(headers, s, name.view(), at);
  }
}

NSUInteger removeHeadersNamed(OVMimeDocument *doc, NSString *name) {
  NSUInteger first = firstHeaderNamed(doc, name), removed = 0;
  if (first == NSNotFound) return 0;
  NameKey key;
  stringKey(name, key);
  NSMutableArray *headers = doc->_headers;
  for (NSUInteger i = headers->count(); i-- > first;)
    if (headerNameMatches(headerAt(headers, i), name, key.view())) {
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
