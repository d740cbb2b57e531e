// NSString and NSMutableString additions (category OVCategories): prefix and
// suffix removal, replacing, trimming, formatting with an argument list.
#include <OrvaneBase/OVCategories.h>

namespace {

// C-locale white space, restricted to ASCII: U+00A0 and the like are text.
inline bool isTrimSpace(unichar c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }

// The receiver's own -characterAtIndex:, looked up once per operation.
class CharReader {
public:
  // The address comes from methodForSelector: sent to the string itself, so a subclass's own
  // override is the one called, and each later read is a plain function call instead of a message
  // send.
  explicit CharReader(NSString *s)
      : self_(ov::asId(s)), sel_(OV_SEL(characterAtIndex:)),
        imp_(reinterpret_cast<Fn>(ov::send<IMP>(s, OV_SEL(methodForSelector:), sel_))) {}
  unichar operator()(NSUInteger i) const { return imp_(self_, sel_, i); }

private:
  using Fn = unichar (*)(id, SEL, NSUInteger);
  // Stored without a retain here, so a reader must not outlive its string; the trimming functions
  // keep it as a local.
  id self_;
  // Must stay declared before imp_: members are initialized in declaration order, and the
  // initializer of imp_ already reads sel_.
  SEL sel_;
  Fn imp_;
};

NSUInteger lengthOf(NSString *s) { return ov::send<NSUInteger>(s, OV_SEL(length)); }

// First index from `from` that is not white space (`end` when none is).
NSUInteger skipLead(const CharReader &at, NSUInteger from, NSUInteger end) {
  while (from < end && isTrimSpace(at(from))) ++from;
  return from;
}
// One past the last index before `end` that is not white space, not below `begin`.
NSUInteger skipTail(const CharReader &at, NSUInteger begin, NSUInteger end) {
  while (end > begin && isTrimSpace(at(end - 1))) --end;
  // The bound is tested before the read at end - 1, so that index cannot wrap below zero. For "ab"
  // followed by two spaces, end goes from 4 to 2.
  return end;
}

// A non-owned result that is the receiver: it must outlive a release of the
// receiver by the caller, as any autoreleased result does.
NSString *itself(NSString *s) { return reinterpret_cast<NSString *>(ov::send<id>(ov::send<id>(s, OV_SEL(retain)), OV_SEL(autorelease))); }

// The copy arrives owned by the caller, and the autorelease hands that ownership on, so callers
// must not release the result.
NSString *autoreleasedCopy(NSString *s) {
  return reinterpret_cast<NSString *>(ov::send<id>(ov::send<id>(s, OV_SEL(copy)), OV_SEL(autorelease)));
}

NSString *substringFrom(NSString *s, NSUInteger i) { return ov::send<NSString *>(s, OV_SEL(substringFromIndex:), i); }
NSString *substringTo(NSString *s, NSUInteger i) { return ov::send<NSString *>(s, OV_SEL(substringToIndex:), i); }
NSString *substringIn(NSString *s, NSRange r) { return ov::send<NSString *>(s, OV_SEL(substringWithRange:), r); }
void deleteIn(NSMutableString *s, NSRange r) { ov::send<void>(s, OV_SEL(deleteCharactersInRange:), r); }

// An empty prefix counts as present without asking hasPrefix:, which makes removing it a no-op
// instead of a failure.
bool hasPrefixOrEmpty(NSString *s, NSString *prefix) {
  return lengthOf(prefix) == 0 || ov::send<BOOL>(s, OV_SEL(hasPrefix:), prefix);
}
bool hasSuffixOrEmpty(NSString *s, NSString *suffix) {
  return lengthOf(suffix) == 0 || ov::send<BOOL>(s, OV_SEL(hasSuffix:), suffix);
}

// Function name and line are parameters so that the failure is reported at the calling method. The
// description is a format whose two %@ take s and then affix.
[[noreturn]] void missing(NSString *function, int line, NSString *description, NSString *s, NSString *affix) {
  NSAssertionHandler::currentHandler()->handleFailureInFunction(function, "OVCategories"_ns, line, description, s, affix);
  // The handler raises; a replaced one that returns must still not continue.
  ov::raise(NSInternalInconsistencyException, "%@", description);
}

} // namespace

NSString *stringWithFormatArguments(Class cls, NSString *format, va_list argList) {
  // Allocation goes through cls, so a subclass receiver makes its own kind of string. The
  // initializer may answer a different object than the one allocated, hence the reassignment of s.
  id s = ov::send<id>(cls, OV_SEL(allocWithZone:), NSDefaultMallocZone());
  s = ov::send<id>(s, OV_SEL(initWithFormat:arguments:), format, argList);
  return reinterpret_cast<NSString *>(ov::send<id>(s, OV_SEL(autorelease)));
}

NSString *stringByDeletingPrefix(NSString *self, NSString *prefix) {
  if (!hasPrefixOrEmpty(self, prefix))
    missing("-[NSString(OVCategories) stringByDeletingPrefix:]"_ns, __LINE__,
            "'%@' does not have the prefix '%@'"_ns, self, prefix);
  // For "abc" and prefix "ab" this asks for the text from index 2, "c". An empty prefix gives
  // index 0, the whole text.
  return substringFrom(self, lengthOf(prefix));
}

NSString *stringByDeletingSuffix(NSString *self, NSString *suffix) {
  if (!hasSuffixOrEmpty(self, suffix))
    missing("-[NSString(OVCategories) stringByDeletingSuffix:]"_ns, __LINE__,
            "'%@' does not have the suffix '%@'"_ns, self, suffix);
  // The suffix check has to come first because the subtraction is unsigned: a longer suffix would
  // wrap to a huge index. For "file.txt" and ".txt" the index is 8 - 4 = 4, leaving "file".
  return substringTo(self, lengthOf(self) - lengthOf(suffix));
}

void deletePrefix(NSMutableString *self, NSString *prefix) {
  if (!hasPrefixOrEmpty(self, prefix))
    missing("-[NSMutableString(OVCategories) deletePrefix:]"_ns, __LINE__,
            "'%@' does not have the prefix '%@'"_ns, self, prefix);
  // The length is taken before the deletion, and an empty prefix sends no mutation at all.
  if (NSUInteger n = lengthOf(prefix)) deleteIn(self, NSMakeRange(0, n));
}

void deleteSuffix(NSMutableString *self, NSString *suffix) {
  if (!hasSuffixOrEmpty(self, suffix))
    missing("-[NSMutableString(OVCategories) deleteSuffix:]"_ns, __LINE__,
            "'%@' does not have the suffix '%@'"_ns, self, suffix);
  // For "abcde" and suffix "de", n is 2 and the deleted range starts at 5 - 2 = 3.
  if (NSUInteger n = lengthOf(suffix)) deleteIn(self, NSMakeRange(lengthOf(self) - n, n));
}

void replaceString(NSMutableString *self, NSString *replace, NSString *by) {
  if (!replace) ov::raise(NSInvalidArgumentException, "%@ nil search string", "replaceString:withString:"_ns);
  if (!by) ov::raise(NSInvalidArgumentException, "%@ nil replace string", "replaceString:withString:"_ns);
  // An empty search string would match forever without consuming anything.
  if (lengthOf(replace) == 0) return;
  // The receiver changes under the loop: never read it as an argument.
  if (ov::asId(by) == ov::asId(self)) by = autoreleasedCopy(by);
  if (ov::asId(replace) == ov::asId(self)) replace = autoreleasedCopy(replace);
  // Read once, outside the loop: by is no longer the receiver here, so the replacements do not
  // change it.
  const NSUInteger byLength = lengthOf(by);
  NSUInteger from = 0;
  for (;;) {
    // Read again on each pass, since a replacement longer or shorter than the match changes the
    // receiver's length.
    const NSUInteger length = lengthOf(self);
    if (from >= length) return;
    NSRange found = ov::send<NSRange>(self, OV_SEL(rangeOfString:options:range:), replace, NSUInteger(0),
                                      NSMakeRange(from, length - from));
    if (found.location == NSNotFound || found.length == 0) return;
    ov::send<void>(self, OV_SEL(replaceCharactersInRange:withString:), found, by);
    // The search resumes after the inserted text, so a replacement that contains the search string
    // is not matched again. Replacing "a" by "aa" in "aa" gives "aaa" with from = 2, then "aaaa"
    // with from = 4, which ends the loop.
    from = found.location + byLength;
  }
}

// Both nil checks precede the shortcuts, so a nil argument raises even when there is nothing to
// replace.
NSString *stringByReplacingString(NSString *self, NSString *replace, NSString *by) {
  if (!replace) ov::raise(NSInvalidArgumentException, "%@ nil search string", "replaceString:withString:"_ns);
  if (!by) ov::raise(NSInvalidArgumentException, "%@ nil replace string", "replaceString:withString:"_ns);
  if (lengthOf(replace) == 0) return itself(self);
  // Searching first avoids both copies when nothing matches; the receiver itself is then the
  // result.
  NSRange found = ov::send<NSRange>(self, OV_SEL(rangeOfString:), replace);
  if (found.location == NSNotFound || found.length == 0) return itself(self);
  auto *copy = reinterpret_cast<NSMutableString *>(ov::send<id>(self, OV_SEL(mutableCopy)));
  // The mutable copy is owned here and the replacement can raise, so it is released before the
  // exception travels on.
  try {
    replaceString(copy, replace, by);
  } catch (...) {
    ov::send<void>(copy, OV_SEL(release));
    throw;
  }
  // A second copy turns the mutable working string into the result; the working string is released
  // and only the result is autoreleased.
  id result = ov::send<id>(copy, OV_SEL(copy));
  ov::send<void>(copy, OV_SEL(release));
  return reinterpret_cast<NSString *>(ov::send<id>(result, OV_SEL(autorelease)));
}

NSString *stringByTrimmingLeadSpaces(NSString *self) {
  const NSUInteger length = lengthOf(self);
  if (length == 0) return itself(self);
  CharReader at(self);
  const NSUInteger start = skipLead(at, 0, length);
  // With nothing to trim the result is the receiver, not a copy, so for a mutable receiver it is
  // no snapshot.
  return start == 0 ? itself(self) : substringFrom(self, start);
}

NSString *stringByTrimmingTailSpaces(NSString *self) {
  const NSUInteger length = lengthOf(self);
  if (length == 0) return itself(self);
  CharReader at(self);
  const NSUInteger end = skipTail(at, 0, length);
  return end == length ? itself(self) : substringTo(self, end);
}

NSString *stringByTrimmingSpaces(NSString *self) {
  const NSUInteger length = lengthOf(self);
  if (length == 0) return itself(self);
  CharReader at(self);
  const NSUInteger start = skipLead(at, 0, length);
  if (start == length) return substringFrom(self, length);  // all white space: ""
  // The character at start is known not to be white space, so end stays above start and the range
  // is never empty. For "  ab " start is 2 and end is 4, giving location 2 and length 2.
  const NSUInteger end = skipTail(at, start, length);
  if (start == 0 && end == length) return itself(self);
  return substringIn(self, NSMakeRange(start, end - start));
}

void trimLeadSpaces(NSMutableString *self) {
  const NSUInteger length = lengthOf(self);
  if (length == 0) return;
  CharReader at(self);
  // The scan is complete before the text changes, and the reader is not used after the deletion.
  if (NSUInteger start = skipLead(at, 0, length)) deleteIn(self, NSMakeRange(0, start));
}

void trimTailSpaces(NSMutableString *self) {
  const NSUInteger length = lengthOf(self);
  if (length == 0) return;
  CharReader at(self);
  const NSUInteger end = skipTail(at, 0, length);
  if (end < length) deleteIn(self, NSMakeRange(end, length - end));
}

void trimSpaces(NSMutableString *self) {
  // Trimming the tail first leaves fewer characters to move when the lead is deleted. Each call
  // reads the length anew; a string of white space only is emptied here, and the second call
  // returns at once.
  trimTailSpaces(self);
  trimLeadSpaces(self);
}

OV_REGISTER_CATEGORY(NSString, OVCategories) {
  // The type string is given by hand for this method, with the argument list encoded as the
  // pointer ^v.
  cat.classFunction<&stringWithFormatArguments>("stringWithFormat:arguments:", "@16#0:4@8^v12");
  cat.function<&stringByDeletingPrefix>("stringByDeletingPrefix:");
  cat.function<&stringByDeletingSuffix>("stringByDeletingSuffix:");
  cat.function<&stringByReplacingString>("stringByReplacingString:withString:");
  cat.function<&stringByTrimmingSpaces>("stringByTrimmingSpaces");
  cat.function<&stringByTrimmingLeadSpaces>("stringByTrimmingLeadSpaces");
  cat.function<&stringByTrimmingTailSpaces>("stringByTrimmingTailSpaces");
}

// The editing methods are registered on NSMutableString alone, since they change the receiver in
// place.
OV_REGISTER_CATEGORY(NSMutableString, OVCategories) {
  cat.function<&deletePrefix>("deletePrefix:");
  cat.function<&deleteSuffix>("deleteSuffix:");
  cat.function<&replaceString>("replaceString:withString:");
  cat.function<&trimSpaces>("trimSpaces");
  cat.function<&trimLeadSpaces>("trimLeadSpaces");
  cat.function<&trimTailSpaces>("trimTailSpaces");
}
