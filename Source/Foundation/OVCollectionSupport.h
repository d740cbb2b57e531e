// Helpers shared by the collection classes: property-list style text,
// a comparator-proof stable sort, argument checks with clear messages, and a
// guard against runaway nesting (a collection that contains itself).
#pragma once

#include <Foundation/NSArray.h>
#include <Foundation/NSException.h>
#include <Foundation/NSString.h>

#include <cstddef>
#include <string>
#include <vector>

struct NSDictionary;

namespace ov::detail {

using Units = std::u16string;

// ---------------------------------------------------------------- text

void appendString(Units &out, NSString *s);
void appendAscii(Units &out, const char *text);
// Four spaces per level.
void appendIndent(Units &out, NSUInteger level);
// The string as a property-list token: bare when it is a non-empty run of
// letters, digits and _$+/:.- , otherwise quoted with \" \\ \n \t \r and
// octal escapes for other control characters.
void appendQuoted(Units &out, NSString *s);
// An element of a collection description at nesting level `indent`: strings
// quoted as needed, collections through -descriptionWithLocale:indent:, other
// objects by their (locale) description, quoted as needed.
void appendElement(Units &out, id object, NSDictionary *locale, NSUInteger indent);
NSString *stringFromUnits(const Units &u); // autoreleased
// Elements one a line at indent + 1, comma-separated, between open and close
// (the close at indent): "(\n    a,\n    b\n)". Autoreleased.
NSString *describeList(const std::vector<id> &items, NSDictionary *locale, NSUInteger indent, const char16_t *open,
                       const char16_t *close);

// ---------------------------------------------------------------- nesting

// Descriptions and equality tests recurse into elements; a collection that
// holds itself would recurse forever. Past kMaxNesting levels on one thread
// NSGenericException is raised instead.
inline constexpr int kMaxNesting = 512;
class NestingGuard {
public:
  explicit NestingGuard(const char *what);
  ~NestingGuard();
  NestingGuard(const NestingGuard &) = delete;
  NestingGuard &operator=(const NestingGuard &) = delete;
};

// ---------------------------------------------------------------- checks

[[noreturn]] void raiseIndex(id self, SEL cmd, NSUInteger index, NSUInteger count);
[[noreturn]] void raiseRange(id self, SEL cmd, NSRange range, NSUInteger count);
[[noreturn]] void raiseNilArgument(id self, SEL cmd, const char *what);
[[noreturn]] void raiseAbstract(id self, SEL cmd);
// Initialisers that cannot go on release the half-made receiver (reading its
// class name first) and then raise.
[[noreturn]] void raiseAbstractInit(id self, SEL cmd);
void refuseNilObjects(id self, SEL cmd, const id *objects, NSUInteger n);
void refuseNilPairs(id self, SEL cmd, const id *objects, const id *keys, NSUInteger n);
inline void checkIndex(id self, SEL cmd, NSUInteger index, NSUInteger count) {
  if (__builtin_expect(index >= count, 0)) raiseIndex(self, cmd, index, count);
}
inline void checkRange(id self, SEL cmd, NSRange r, NSUInteger count) {
  if (__builtin_expect(r.location > count || r.length > count - r.location, 0)) raiseRange(self, cmd, r, count);
}

// ---------------------------------------------------------------- elements

// The class-side constructors: +alloc and an initialiser sent to the receiving
// class (so a subclass gets its own instances), then -autorelease.
template <class... Args> id autoreleasedInstance(Class cls, SEL init, Args... args) {
  id made = ov::send<id>(ov::send<id>(cls, OV_SEL(alloc)), init, args...);
  return ov::send<id>(made, OV_SEL(autorelease));
}

// All elements of an array (not retained), through -getObjects:range:.
std::vector<id> arrayElements(NSArray *array);
// Every element of an enumerator until nil.
std::vector<id> enumeratorElements(NSEnumerator *e);
// The va_list of a nil-terminated argument list, first included.
std::vector<id> variadicObjects(id first, va_list args);

// Holds a reference (-retain) on each object for the life of a scope, so
// callbacks that edit a collection cannot free what is still to be visited.
class RetainedElements {
public:
  explicit RetainedElements(std::vector<id> v) : items(std::move(v)) {
    for (id o : items) ov::send<id>(o, OV_SEL(retain));
  }
  ~RetainedElements() {
    for (id o : items) ov::send<void>(o, OV_SEL(release));
  }
  RetainedElements(const RetainedElements &) = delete;
  RetainedElements &operator=(const RetainedElements &) = delete;
  std::vector<id> items;
};

// ---------------------------------------------------------------- sorting

// Stable merge sort of n objects; cmp(a, b) answers an NSComparisonResult
// and b is placed before a only for NSOrderedDescending. Any comparator,
// consistent or not, gives a permutation of the input; an exception from the
// comparator leaves items as they were.
template <class Cmp> void stableSort(id *items, size_t n, Cmp &&cmp) {
  if (n < 2) return;
  std::vector<id> a(items, items + n), b(n);
  // Insertion-sorted runs of 8, then merges of doubling width.
  const size_t run = 8;
  for (size_t lo = 0; lo < n; lo += run) {
    size_t hi = lo + run < n ? lo + run : n;
    for (size_t i = lo + 1; i < hi; i++) {
      id x = a[i];
      size_t j = i;
      while (j > lo && cmp(a[j - 1], x) == NSOrderedDescending) {
        a[j] = a[j - 1];
        j--;
      }
      a[j] = x;
    }
  }
  for (size_t width = run; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = lo + width < n ? lo + width : n;
      size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) b[k++] = cmp(a[i], a[j]) == NSOrderedDescending ? a[j++] : a[i++];
      while (i < mid) b[k++] = a[i++];
      while (j < hi) b[k++] = a[j++];
    }
    a.swap(b);
  }
  for (size_t i = 0; i < n; i++) items[i] = a[i];
}

// The comparison by a selector sent to the first object with the second.
struct SelectorComparison {
  SEL sel;
  NSComparisonResult operator()(id a, id b) const { return ov::send<NSComparisonResult>(a, sel, b); }
};
struct FunctionComparison {
  NSComparator fn;
  void *context;
  NSComparisonResult operator()(id a, id b) const { return fn(a, b, context); }
};

} // namespace ov::detail
