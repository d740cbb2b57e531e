// NSAttributedString and NSMutableAttributedString over attribute runs.
#include <Foundation/NSAttributedString.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSException.h>
#include <Foundation/NSString.h>
#include <Foundation/OVRef.h>

#include <vector>

namespace {

// Runs lie in text order and store no position, so a run's start is the sum of the lengths before
// it. All lengths together must equal the length of _string, and an empty string has no runs. Any
// change to the text must therefore change the runs as well.
struct Run {
  NSUInteger length;
  NSDictionary *attributes; // retained, never nil
};
using Runs = std::vector<Run>;

// The ivar is an untyped pointer, so the header need not know Runs; the vector belongs to the
// instance.
Runs *runsOf(NSAttributedString *s) { return static_cast<Runs *>(s->_runs); }

// Answers a reference the caller owns. Copying keeps later changes to a caller's mutable
// dictionary out of the runs, and nil becomes an empty dictionary, so a run can be read without a
// nil test.
NSDictionary *retainedOrEmpty(NSDictionary *d) {
  return reinterpret_cast<NSDictionary *>(
      d ? ov::send<id>(d, OV_SEL(copy)) : ov::send<id>(NSDictionary::dictionary(), OV_SEL(retain)));
}

// The vector holds plain pointers, so clearing it alone would leak the dictionaries.
void releaseRuns(Runs &runs) {
  for (auto &r : runs) r.attributes->release();
  runs.clear();
}

// Neighbouring runs with equal attributes become one; empty runs go.
void normalise(Runs &runs) {
  // Each run's reference either moves to the output or is released when the run is dropped.
  // Lengths 3, 0, 2 with attributes A, B, A end as one run of 5: the empty run goes first, and the
  // last then meets an equal neighbour.
  Runs out;
  for (auto &r : runs) {
    if (r.length == 0) {
      r.attributes->release();
      continue;
    }
    if (!out.empty() && out.back().attributes->isEqual(reinterpret_cast<id>(r.attributes))) {
      out.back().length += r.length;
      r.attributes->release();
      continue;
    }
    out.push_back(r);
  }
  runs.swap(out);
}

// Makes index a run boundary; answers the number of the run starting there.
size_t splitAt(Runs &runs, NSUInteger index) {
  NSUInteger start = 0;
  for (size_t i = 0; i < runs.size(); i++) {
    if (index == start) return i;
    if (index < start + runs[i].length) {
      // With runs of 5 and 4 and index 7, the second run starts at 5: the tail gets 5 + 4 - 7 = 2,
      // the front keeps 7 - 5 = 2, and the answer is 2, the tail's number. Both halves now point
      // to the same dictionary, hence the retain.
      Run tail{start + runs[i].length - index, reinterpret_cast<NSDictionary *>(runs[i].attributes->retain())};
      runs[i].length = index - start;
      runs.insert(runs.begin() + (long)i + 1, tail);
      return i + 1;
    }
    start += runs[i].length;
  }
  // An index at the end of the text answers the number of runs, which callers use as an exclusive
  // upper bound.
  return runs.size();
}

// When one side is empty the other is answered as it is, so the result may be the very string
// passed in. Callers copy it before releasing the old text.
NSString *joined(NSString *a, NSString *b) {
  if (b->length() == 0) return a;
  if (a->length() == 0) return b;
  return a->stringByAppendingString(b);
}

void checkRange(NSAttributedString *s, NSRange range, const char *op) {
  NSUInteger length = s->length();
  // Subtracting after the location test avoids location + length, which could wrap round for a
  // huge length and seem to fit. An empty range at the very end is allowed.
  if (range.location > length || range.length > length - range.location)
    ov::raise(NSRangeException, "-[%s %s]: range {%u, %u} out of bounds; length %u", s->isa->name, op,
              range.location, range.length, length);
}

id attributedInit(NSAttributedString *self, SEL, NSString *string, NSDictionary *attributes) {
  self = reinterpret_cast<NSAttributedString *>(
      ov::sendSuper<id>(NSAttributedString::classObject(), self, OV_SEL(init)));
  if (!self) return nullptr;
  // The string is copied so that a mutable original cannot change length later and leave the runs
  // out of step. A nil string becomes an empty one.
  self->_string = reinterpret_cast<NSString *>(
      string ? ov::send<id>(string, OV_SEL(copy)) : ov::send<id>(NSString::string(), OV_SEL(retain)));
  auto *runs = new Runs;
  NSUInteger n = self->_string->length();
  // Attributes given with an empty string are dropped, as there is no text for them to cover.
  if (n) runs->push_back({n, retainedOrEmpty(attributes)});
  self->_runs = runs;
  return reinterpret_cast<id>(self);
}

id attributedInitPlain(NSAttributedString *self, SEL, NSString *string) {
  return attributedInit(self, nullptr, string, nullptr);
}

id attributedInitCopy(NSAttributedString *self, SEL, NSAttributedString *other) {
  self = reinterpret_cast<NSAttributedString *>(attributedInit(self, nullptr, other ? other->string() : nullptr, nullptr));
  if (!self || !other) return reinterpret_cast<id>(self);
  // The plain initialiser has made one run with empty attributes for the whole text. It must go
  // before the other's runs are added, or the lengths would add up to twice the text.
  releaseRuns(*runsOf(self));
  // The dictionaries are shared by retaining them. That works because runs never alter a
  // dictionary in place; edits put a new one in its slot.
  for (auto &r : *runsOf(other))
    runsOf(self)->push_back({r.length, reinterpret_cast<NSDictionary *>(r.attributes->retain())});
  return reinterpret_cast<id>(self);
}

void attributedDealloc(NSAttributedString *self, SEL) {
  // The vector is a C++ object behind a plain pointer, so its references and the vector itself
  // must be freed by hand before the superclass frees the instance.
  if (Runs *runs = runsOf(self)) {
    releaseRuns(*runs);
    delete runs;
    self->_runs = nullptr;
  }
  ov::send<void>(self->_string, OV_SEL(release));
  ov::sendSuper<void>(NSAttributedString::classObject(), self, OV_SEL(dealloc));
}

NSAttributedString *copyAs(NSAttributedString *self, Class cls) {
  auto *c = reinterpret_cast<NSAttributedString *>(ov::send<id>(cls, OV_SEL(alloc)));
  return c->initWithAttributedString(self);
}

id attributedCopy(NSAttributedString *self, SEL, NSZone *) {
  // An instance of exactly this class cannot change, so a retain serves as the copy. A mutable
  // string, or one of another subclass, gets a real immutable copy.
  if (self->isa == NSAttributedString::classObject()) return self->retain();
  return reinterpret_cast<id>(copyAs(self, NSAttributedString::classObject()));
}
id attributedMutableCopy(NSAttributedString *self, SEL, NSZone *) {
  return reinterpret_cast<id>(copyAs(self, NSMutableAttributedString::classObject()));
}

BOOL attributedIsEqual(NSAttributedString *self, SEL, id other) {
  if (reinterpret_cast<id>(self) == other) return YES;
  if (!other || !ov::send<BOOL>(other, OV_SEL(isKindOfClass:), NSAttributedString::classObject())) return NO;
  return self->isEqualToAttributedString(reinterpret_cast<NSAttributedString *>(other));
}

// Uses the text alone. Equal attributed strings have equal text and so equal hashes; strings that
// differ only in attributes collide.
NSUInteger attributedHash(NSAttributedString *self, SEL) { return self->_string->hash(); }

NSString *attributedDescription(NSAttributedString *self, SEL) {
  NSString *out = NSString::string();
  NSUInteger start = 0;
  // Writes each run's text followed by its attribute dictionary, so the places where attributes
  // change can be seen in the output.
  for (auto &r : *runsOf(self)) {
    out = NSString::stringWithFormat("%@%@%@"_ns, out, self->_string->substringWithRange(NSMakeRange(start, r.length)),
                                     r.attributes);
    start += r.length;
  }
  return out;
}

} // namespace

NSUInteger NSAttributedString::length() { return _string->length(); }

// Walks the runs until one ends beyond the index. The dictionary is not retained for the caller,
// and a later edit of the string may release it. An index equal to the length raises, so an empty
// string raises for any index.
NSDictionary *NSAttributedString::attributesAtIndex(NSUInteger index, NSRange *effectiveRange) {
  NSUInteger start = 0;
  for (auto &r : *runsOf(this)) {
    if (index < start + r.length) {
      if (effectiveRange) *effectiveRange = NSMakeRange(start, r.length);
      return r.attributes;
    }
    start += r.length;
  }
  ov::raise(NSRangeException, "-[%s attributesAtIndex:effectiveRange:]: index %u out of bounds; length %u", isa->name,
            index, length());
}

id NSAttributedString::attribute(NSString *name, NSUInteger atIndex, NSRange *effectiveRange) {
  NSRange run;
  // Raises for an index out of bounds, so the rest can count on a valid run.
  NSDictionary *attributes = attributesAtIndex(atIndex, &run);
  id value = attributes->objectForKey(reinterpret_cast<id>(name));
  if (effectiveRange) {
    // The range extends over neighbouring runs with the same value.
    Runs &runs = *runsOf(this);
    NSUInteger start = 0;
    size_t at = 0;
    // Finds the number of the run that starts at run.location, since the lookup gave only its
    // range.
    for (; at < runs.size() && start != run.location; at++) start += runs[at].length;
    NSUInteger lo = run.location, hi = run.location + run.length;
    // Two missing values also count as the same, so asking for an absent attribute gives the full
    // stretch without it.
    auto same = [&](size_t i) {
      id v = runs[i].attributes->objectForKey(reinterpret_cast<id>(name));
      return v == value || (v && value && ov::send<BOOL>(v, OV_SEL(isEqual:), value));
    };
    // Runs of 3, 2 and 4 where the first two share the value, asked at index 4: the run is {3, 2}
    // and at is 1. Going back takes lo from 3 to 0, going forward stops at once with hi at 5, and
    // the range is {0, 5}. The test i-- > 0 compares before it decrements, so the unsigned counter
    // stops at the first run.
    for (size_t i = at; i-- > 0 && same(i);) lo -= runs[i].length;
    for (size_t i = at + 1; i < runs.size() && same(i); i++) hi += runs[i].length;
    *effectiveRange = NSMakeRange(lo, hi - lo);
  }
  return value;
}

NSAttributedString *NSAttributedString::attributedSubstringFromRange(NSRange range) {
  checkRange(this, range, "attributedSubstringFromRange:");
  auto *sub = reinterpret_cast<NSAttributedString *>(NSAttributedString::alloc())
                  ->initWithString(_string->substringWithRange(range), nullptr);
  Runs &out = *runsOf(sub);
  // Drops the single run with empty attributes made by the initialiser, so that the real ones can
  // be added.
  releaseRuns(out);
  NSUInteger start = 0, end = NSMaxRange(range);
  for (auto &r : *runsOf(this)) {
    // Cuts each run down to its overlap with the range. For runs of 5 and 5 and range {3, 4}, the
    // first gives 3 to 5 and the second 5 to 7, two characters each. Runs outside the range have a
    // >= b and are skipped.
    NSUInteger a = std::max(start, range.location), b = std::min(start + r.length, end);
    if (a < b) out.push_back({b - a, reinterpret_cast<NSDictionary *>(r.attributes->retain())});
    start += r.length;
  }
  return reinterpret_cast<NSAttributedString *>(sub->autorelease());
}

BOOL NSAttributedString::isEqualToAttributedString(NSAttributedString *other) {
  if (!other || !_string->isEqualToString(other->_string)) return NO;
  // Comparing run by run relies on equal neighbours having been merged; otherwise the same
  // formatting split in two places would compare as different. That is why each edit ends in
  // normalise().
  Runs &a = *runsOf(this), &b = *runsOf(other);
  if (a.size() != b.size()) return NO;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].length != b[i].length || !a[i].attributes->isEqual(reinterpret_cast<id>(b[i].attributes))) return NO;
  return YES;
}

void NSMutableAttributedString::setAttributes(NSDictionary *attributes, NSRange range) {
  checkRange(this, range, "setAttributes:range:");
  if (!range.length) return;
  Runs &runs = *runsOf(this);
  // The start is split before the end. The end lies further on, so its split inserts a run only
  // after first and leaves that number valid. On one run of 10, range {2, 3} gives runs of 2, 3
  // and 5, with first = 1 and last = 2.
  size_t first = splitAt(runs, range.location);
  size_t last = splitAt(runs, NSMaxRange(range));
  for (size_t i = first; i < last; i++) {
    runs[i].attributes->release();
    runs[i].attributes = retainedOrEmpty(attributes);
  }
  // Joins the changed runs with each other and with equal neighbours, undoing splits that turned
  // out not to matter.
  normalise(runs);
}

void NSMutableAttributedString::addAttributes(NSDictionary *attributes, NSRange range) {
  checkRange(this, range, "addAttributes:range:");
  if (!range.length || !attributes) return;
  Runs &runs = *runsOf(this);
  size_t first = splitAt(runs, range.location);
  size_t last = splitAt(runs, NSMaxRange(range));
  for (size_t i = first; i < last; i++) {
    // Merges in a mutable copy because the two halves of a split run share one dictionary, and a
    // change in place would spread outside the range. New values win over old ones for the same
    // name, and other names are kept.
    NSMutableDictionary *merged = NSMutableDictionary::dictionaryWithDictionary(runs[i].attributes);
    merged->addEntriesFromDictionary(attributes);
    runs[i].attributes->release();
    runs[i].attributes = retainedOrEmpty(merged);
  }
  normalise(runs);
}

// Wraps the pair in a dictionary and leaves the range check to addAttributes, so a nil name or
// value is reported before a bad range.
void NSMutableAttributedString::addAttribute(NSString *name, id value, NSRange range) {
  if (!name || !value) ov::raise(NSInvalidArgumentException, "-[NSMutableAttributedString addAttribute:value:range:]: nil name or value");
  addAttributes(NSDictionary::dictionaryWithObject(value, reinterpret_cast<id>(name)), range);
}

void NSMutableAttributedString::removeAttribute(NSString *name, NSRange range) {
  checkRange(this, range, "removeAttribute:range:");
  if (!range.length || !name) return;
  Runs &runs = *runsOf(this);
  size_t first = splitAt(runs, range.location);
  size_t last = splitAt(runs, NSMaxRange(range));
  for (size_t i = first; i < last; i++) {
    // Runs that lack the name end up with an equal dictionary, and normalise() then rejoins what
    // the splits cut.
    NSMutableDictionary *less = NSMutableDictionary::dictionaryWithDictionary(runs[i].attributes);
    less->removeObjectForKey(reinterpret_cast<id>(name));
    runs[i].attributes->release();
    runs[i].attributes = retainedOrEmpty(less);
  }
  normalise(runs);
}

void NSMutableAttributedString::replaceCharactersInRange(NSRange range, NSString *withString) {
  checkRange(this, range, "replaceCharactersInRange:withString:");
  NSString *insert = withString ? withString : NSString::string();
  Runs &runs = *runsOf(this);
  NSDictionary *inherited = nullptr;
  // New text takes the attributes of the first replaced character. At the end of the text there is
  // none, so the last character's are used: with length 5 and location 5, index 4. In an empty
  // string the new text gets empty attributes.
  if (length()) inherited = attributesAtIndex(range.location < length() ? range.location : length() - 1, nullptr);
  // Taken before the old runs are released, since they may hold the last reference to the
  // inherited dictionary.
  NSDictionary *keep = retainedOrEmpty(inherited);
  size_t first = splitAt(runs, range.location);
  // For a pure insertion both splits answer the same number, so nothing is released or erased.
  size_t last = splitAt(runs, NSMaxRange(range));
  for (size_t i = first; i < last; i++) runs[i].attributes->release();
  runs.erase(runs.begin() + (long)first, runs.begin() + (long)last);
  // The new run takes over the reference in keep. When the inserted text is empty the run has
  // length 0, and normalise() removes it and releases the reference.
  runs.insert(runs.begin() + (long)first, Run{insert->length(), keep});
  normalise(runs);
  NSString *text = joined(joined(_string->substringToIndex(range.location), insert),
                          _string->substringFromIndex(NSMaxRange(range)));
  NSString *old = _string;
  // The new string is copied before the old one is released, as the text may be built from the old
  // string or be that very object.
  _string = reinterpret_cast<NSString *>(text->copy());
  old->release();
}

// Passes nil, which the replacement treats as empty text.
void NSMutableAttributedString::deleteCharactersInRange(NSRange range) { replaceCharactersInRange(range, nullptr); }

void NSMutableAttributedString::appendAttributedString(NSAttributedString *other) {
  if (!other) return;
  ov::Ref<NSAttributedString> keep(other); // appending to itself
  Runs copied;
  // The runs are copied to a separate vector first, because inserting a vector's own elements into
  // itself would leave its iterators invalid.
  for (auto &r : *runsOf(other)) copied.push_back({r.length, reinterpret_cast<NSDictionary *>(r.attributes->retain())});
  NSString *text = joined(_string, other->string());
  NSString *old = _string;
  _string = reinterpret_cast<NSString *>(text->copy());
  old->release();
  Runs &runs = *runsOf(this);
  // The references in copied pass to this string's runs, so they are not released here.
  // normalise() then joins the seam when the last old run and the first new one have equal
  // attributes.
  runs.insert(runs.end(), copied.begin(), copied.end());
  normalise(runs);
}

OV_REGISTER_CLASS(NSAttributedString, NSObject) {
  cls.ivar("_string", &NSAttributedString::_string);
  // The untyped pointer is described to the runtime as ^v, so the runtime does not treat it as an
  // object.
  cls.ivar("_runs", &NSAttributedString::_runs, "^v");
  cls.imp("initWithString:", &attributedInitPlain);
  cls.imp("initWithString:attributes:", &attributedInit);
  cls.imp("initWithAttributedString:", &attributedInitCopy);
  cls.imp("dealloc", &attributedDealloc);
  cls.imp("copyWithZone:", &attributedCopy);
  cls.imp("mutableCopyWithZone:", &attributedMutableCopy);
  cls.imp("isEqual:", &attributedIsEqual);
  cls.imp("hash", &attributedHash);
  cls.imp("description", &attributedDescription);
  cls.method<&NSAttributedString::string>("string");
  cls.method<&NSAttributedString::length>("length");
  cls.method<&NSAttributedString::attributesAtIndex>("attributesAtIndex:effectiveRange:");
  cls.method<&NSAttributedString::attribute>("attribute:atIndex:effectiveRange:");
  cls.method<&NSAttributedString::attributedSubstringFromRange>("attributedSubstringFromRange:");
  cls.method<&NSAttributedString::isEqualToAttributedString>("isEqualToAttributedString:");
  cls.protocol("NSCopying");
  cls.protocol("NSMutableCopying");
}

// Adds only the editing methods. Initialisers, copying, comparison and deallocation are inherited
// and work on the same two ivars, so each edit must leave _string and _runs in step.
OV_REGISTER_CLASS(NSMutableAttributedString, NSAttributedString) {
  cls.method<&NSMutableAttributedString::setAttributes>("setAttributes:range:");
  cls.method<&NSMutableAttributedString::addAttribute>("addAttribute:value:range:");
  cls.method<&NSMutableAttributedString::addAttributes>("addAttributes:range:");
  cls.method<&NSMutableAttributedString::removeAttribute>("removeAttribute:range:");
  cls.method<&NSMutableAttributedString::replaceCharactersInRange>("replaceCharactersInRange:withString:");
  cls.method<&NSMutableAttributedString::deleteCharactersInRange>("deleteCharactersInRange:");
  cls.method<&NSMutableAttributedString::appendAttributedString>("appendAttributedString:");
}
