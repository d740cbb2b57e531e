/*
 * Builds property-list style text in UTF-16 buffers, limits recursion per thread, raises
 * exceptions for bad arguments and gathers elements into plain vectors. A description starts in
 * describeList, which hands each item to appendElement; that quotes strings, or sends the item a
 * description message with the deeper indent, and the finished buffer becomes an NSString at the
 * end. The nesting counter is the only state kept between calls. The refuse functions return only
 * when their input holds no nil, while the raise functions do not return.
 */
#include "OVCollectionSupport.h"

#include <Foundation/NSDictionary.h>

#include <cstdio>
#include <cstring>

namespace ov::detail {

// ---------------------------------------------------------------- text

void appendString(Units &out, NSString *s) {
  if (!s) return;
  NSUInteger n = s->length();
  if (!n) return;
  size_t at = out.size();
  out.resize(at + n);
  // The buffer has already grown by n units, so the characters land directly after the existing
  // text without a temporary copy.
  s->getCharacters(reinterpret_cast<unichar *>(out.data() + at), NSMakeRange(0, n));
}

void appendAscii(Units &out, const char *text) {
  // Going through unsigned char keeps a byte such as 0xE9 as 0x00E9; where char is signed, a
  // direct cast would give 0xFFE9.
  for (; *text; ++text) out.push_back((char16_t)(unsigned char)*text);
}

void appendIndent(Units &out, NSUInteger level) { out.append((size_t)level * 4, u' '); }

namespace {

// Only ASCII letters and digits count, so a word with an accented letter gets quotes even though
// the letter itself is copied unescaped.
bool isBareUnit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c == u'$' || c == u'+' || c == u'/' || c == u':' || c == u'.' || c == u'-';
}

void appendQuotedUnits(Units &out, const char16_t *u, size_t n) {
  // An empty string starts out as not bare and comes out as a pair of quotes; bare, it would
  // vanish from the text.
  bool bare = n > 0;
  for (size_t i = 0; i < n && bare; i++) bare = isBareUnit(u[i]);
  if (bare) {
    out.append(u, n);
    return;
  }
  out.push_back(u'"');
  for (size_t i = 0; i < n; i++) {
    char16_t c = u[i];
    switch (c) {
    case u'"': out.append(u"\\\""); break;
    case u'\\': out.append(u"\\\\"); break;
    case u'\n': out.append(u"\\n"); break;
    case u'\t': out.append(u"\\t"); break;
    case u'\r': out.append(u"\\r"); break;
    default:
      if (c < 0x20 || c == 0x7f) {
        char esc[8];
        // Three octal digits are padded with zeros, so 0x1b becomes \033 and 0x7f becomes \177.
        // Four characters and the terminator fit easily in esc.
        snprintf(esc, sizeof esc, "\\%03o", (unsigned)c);
        appendAscii(out, esc);
      } else {
        out.push_back(c);
      }
    }
  }
  out.push_back(u'"');
}

bool isKind(id object, const char *className) {
  // The lookup by name gives nil for a class that is not registered, and the answer is then false.
  Class cls = objc_lookUpClass(className);
  return cls && ov::send<BOOL>(object, OV_SEL(isKindOfClass:), cls);
}

} // namespace

void appendQuoted(Units &out, NSString *s) {
  // A nil string leaves text empty and so prints as a pair of quotes, the same as an empty string.
  Units text;
  appendString(text, s);
  appendQuotedUnits(out, text.data(), text.size());
}

void appendElement(Units &out, id object, NSDictionary *locale, NSUInteger indent) {
  if (!object) {
    appendAscii(out, "(null)");
    return;
  }
  if (ov::send<BOOL>(object, OV_SEL(isKindOfClass:), NSString::classObject())) {
    appendQuoted(out, reinterpret_cast<NSString *>(object));
    return;
  }
  // This test comes before the plain descriptions because such an object lays out its own nested
  // lines. Its text goes in unquoted; quoting would turn its line breaks into \n escapes.
  if (ov::send<BOOL>(object, OV_SEL(respondsToSelector:), OV_SEL(descriptionWithLocale:indent:))) {
    appendString(out, ov::send<NSString *>(object, OV_SEL(descriptionWithLocale:indent:), locale, indent));
    return;
  }
  NSString *text = nullptr;
  if (locale && ov::send<BOOL>(object, OV_SEL(respondsToSelector:), OV_SEL(descriptionWithLocale:)))
    text = ov::send<NSString *>(object, OV_SEL(descriptionWithLocale:), locale);
  else
    text = ov::send<NSString *>(object, OV_SEL(description));
  // Data already reads as a property-list token (<0a1b 2c3d>).
  if (isKind(object, "NSData")) appendString(out, text);
  else appendQuoted(out, text);
}

NSString *stringFromUnits(const Units &u) {
  return NSString::stringWithCharacters(reinterpret_cast<const unichar *>(u.data()), (NSUInteger)u.size());
}

NSString *describeList(const std::vector<id> &items, NSDictionary *locale, NSUInteger indent, const char16_t *open,
                       const char16_t *close) {
  Units out(open);
  out.push_back(u'\n');
  for (size_t i = 0; i < items.size(); i++) {
    appendIndent(out, indent + 1);
    // The element gets indent + 1 so that a nested list closes level with its siblings. At indent
    // 1, elements start after 8 spaces and the closing mark after 4.
    appendElement(out, items[i], locale, indent + 1);
    // The last element gets no comma. With no items the loop is skipped, leaving the opening mark,
    // a line break and the closing mark.
    out.append(i + 1 < items.size() ? u",\n" : u"\n");
  }
  appendIndent(out, indent);
  out.append(close);
  return stringFromUnits(out);
}

// ---------------------------------------------------------------- nesting

namespace {
// All guards on a thread share this count, whatever name they were given, so mixed kinds of
// collections add up to one depth.
thread_local int nestingDepth = 0;
}

NestingGuard::NestingGuard(const char *what) {
  // The test precedes the increment because a constructor that throws gets no destructor call;
  // counting first would leave the depth one too high for good. With 512 guards alive, the next
  // one raises.
  if (nestingDepth >= kMaxNesting)
    ov::raise(NSGenericException, "%s: collections nested more than %d deep (does one contain itself?)", what,
              kMaxNesting);
  nestingDepth++;
}
NestingGuard::~NestingGuard() { nestingDepth--; }

// ---------------------------------------------------------------- checks

void raiseIndex(id self, SEL cmd, NSUInteger index, NSUInteger count) {
  // An empty collection needs its own message, since count - 1 would wrap around to the largest
  // unsigned value.
  if (count == 0)
    ov::raise(NSRangeException, "-[%s %s]: index %u beyond bounds for empty collection", self->isa->name,
              sel_getName(cmd), index);
  ov::raise(NSRangeException, "-[%s %s]: index %u beyond bounds [0 .. %u]", self->isa->name, sel_getName(cmd), index,
            count - 1);
}

void raiseRange(id self, SEL cmd, NSRange range, NSUInteger count) {
  ov::raise(NSRangeException, "-[%s %s]: range {%u, %u} beyond bounds of %u elements", self->isa->name,
            sel_getName(cmd), range.location, range.length, count);
}

void raiseNilArgument(id self, SEL cmd, const char *what) {
  ov::raise(NSInvalidArgumentException, "-[%s %s]: %s", self->isa->name, sel_getName(cmd), what);
}

void raiseAbstract(id self, SEL cmd) {
  ov::raise(NSInvalidArgumentException, "-[%s %s]: a subclass of an abstract collection must override this method",
            self->isa->name, sel_getName(cmd));
}

void raiseAbstractInit(id self, SEL cmd) {
  Class cls = self->isa;
  ov::send<void>(self, OV_SEL(release));
  ov::raise(NSInvalidArgumentException, "-[%s %s]: a subclass of an abstract collection must override this method",
            cls->name, sel_getName(cmd));
}

void refuseNilObjects(id self, SEL cmd, const id *objects, NSUInteger n) {
  // With n of 0 the array is never read, so objects may then be null. Otherwise the first nil
  // found decides the index in the message.
  for (NSUInteger i = 0; i < n; i++) {
    if (objects[i]) continue;
    Class cls = self->isa;
    ov::send<void>(self, OV_SEL(release));
    ov::raise(NSInvalidArgumentException, "-[%s %s]: attempt to insert nil object from objects[%u]", cls->name,
              sel_getName(cmd), i);
  }
}

void refuseNilPairs(id self, SEL cmd, const id *objects, const id *keys, NSUInteger n) {
  for (NSUInteger i = 0; i < n; i++) {
    if (objects[i] && keys[i]) continue;
    Class cls = self->isa;
    ov::send<void>(self, OV_SEL(release));
    // When both halves of a pair are nil, the key is the one reported, because the choice looks at
    // keys[i] alone.
    ov::raise(NSInvalidArgumentException, "-[%s %s]: attempt to insert nil %s from %s[%u]", cls->name,
              sel_getName(cmd), keys[i] ? "object" : "key", keys[i] ? "objects" : "keys", i);
  }
}

// ---------------------------------------------------------------- elements

std::vector<id> arrayElements(NSArray *array) {
  std::vector<id> out;
  if (!array) return out;
  NSUInteger n = array->count();
  out.resize(n);
  // The pointers are borrowed: they stay valid only while something else, such as the array, holds
  // the objects.
  if (n) array->getObjects(out.data(), NSMakeRange(0, n));
  return out;
}

std::vector<id> enumeratorElements(NSEnumerator *e) {
  std::vector<id> out;
  if (!e) return out;
  while (id o = e->nextObject()) out.push_back(o);
  return out;
}

std::vector<id> variadicObjects(id first, va_list args) {
  std::vector<id> out;
  // A nil first gives an empty result without reading args. The caller still owes va_end, and must
  // not read further from its own args after this call.
  for (id o = first; o; o = va_arg(args, id)) out.push_back(o);
  return out;
}

} // namespace ov::detail
