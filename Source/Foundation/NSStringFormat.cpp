// Formatted strings: the initialisers, +stringWithFormat:,
// -stringByAppendingFormat: and -appendFormat:, all on the printf engine of
// OVFormat.h with %@ answered by the object's -description.
//
// The variadic operations are registered as C-variadic implementations;
// each one hands its va_list to the engine directly.
#include "NSStringInternal.h"

#include <Foundation/OVFormat.h>

using ov::text::UnitBuffer;

namespace ov::str {

namespace {

// The %@ callback handed to formatAppend. It appends the object's description to the output in
// whichever form the description is stored, and a nil description prints as (null). The unnamed
// first parameter is the context pointer, which formatInto passes as nullptr.
void describeObject(void *, void *object, UnitBuffer &out) {
  NSString *d = ov::send<NSString *>(reinterpret_cast<id>(object), OV_SEL(description));
  if (!d) {
    out.append(u"(null)", 6);
    return;
  }
  View v;
  load(d, v);
  if (v.wide) {
    out.append(c16(v.wide), v.length);
  } else {
    // Each Latin-1 byte widens to exactly one UTF-16 unit, so 5 bytes need room for 5 units. The
    // room comes from grow, and out.length is raised separately once the units are written.
    ov::text::latin1ToUtf16(v.narrow, v.length, out.grow(v.length));
    out.length += v.length;
  }
}

} // namespace

// The format must not be nil, since load requires a string; the callers below test it first. Text
// already in out stays in front of the expansion, which appendingFormat relies on.
void formatInto(UnitBuffer &out, NSString *format, va_list args) {
  View f;
  load(format, f);
  const unichar *units = wideUnits(f);
  guarded([&] {
    // Reading arguments advances a va_list, so the engine works on a copy and the caller's args
    // remains the caller's to end. The copy is closed even when formatAppend throws, before
    // guarded raises the matching framework exception.
    va_list copy;
    va_copy(copy, args);
    VaListEnd end{copy};
    ov::text::formatAppend(out, c16(units), f.length, copy, &describeObject, nullptr, kMaxLength);
  });
}

namespace {

NSString *initWithFormatArguments(NSString *self, SEL cmd, NSString *format, va_list args) {
  if (!format) {
    // An initialiser consumes its receiver, so self must be released before raising or it would
    // leak.
    self->release();
    ov::raise(NSInvalidArgumentException, "-[NSString %s]: nil format", sel_getName(cmd));
  }
  UnitBuffer out;
  try {
    formatInto(out, format, args);
  } catch (...) {
    // Formatting runs code such as -description that may throw anything, so every exception gives
    // up the receiver and then travels on unchanged.
    self->release();
    throw;
  }
  return finishInit(self, out);
}

NSString *initWithFormatLocaleArguments(NSString *self, SEL cmd, NSString *format, id, va_list args) {
  // The unnamed parameter is the locale. It has no effect: the result is the same as without one.
  return initWithFormatArguments(self, cmd, format, args);
}

NSString *initWithFormatVariadic(NSString *self, SEL cmd, NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  VaListEnd end{ap};
  return initWithFormatArguments(self, cmd, format, ap);
}

NSString *initWithFormatLocaleVariadic(NSString *self, SEL cmd, NSString *format, id locale, ...) {
  va_list ap;
  // va_start has to name the last fixed parameter, here locale and not format, or the first
  // variable argument would be read from the wrong place.
  va_start(ap, locale);
  VaListEnd end{ap};
  return initWithFormatArguments(self, cmd, format, ap);
}

id classStringWithFormat(Class self, SEL, NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  VaListEnd end{ap};
  id obj = ov::send<id>(self, OV_SEL(alloc));
  // Both messages go through the runtime from the receiving class, so a subclass gets its own
  // alloc and initialiser.
  obj = ov::send<id>(obj, OV_SEL(initWithFormat:arguments:), format, ap);
  return obj ? ov::send<id>(obj, OV_SEL(autorelease)) : nullptr;
}

NSString *appendingFormat(NSString *self, NSString *format, va_list args) {
  if (!format) ov::raise(NSInvalidArgumentException, "-[%s stringByAppendingFormat:]: nil format", self->isa->name);
  View v;
  load(self, v);
  UnitBuffer out;
  // The receiver's text is copied in first and the expansion lands behind it, so "ab" with the
  // format "%d" and 7 becomes "ab7".
  guarded([&] { out.append(c16(wideUnits(v)), v.length); });
  formatInto(out, format, args);
  return autoreleased(adoptUnits(out));
}

NSString *stringByAppendingFormatVariadic(NSString *self, SEL, NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  VaListEnd end{ap};
  return appendingFormat(self, format, ap);
}

void appendFormatArguments(NSMutableString *self, NSString *format, va_list args) {
  if (!format) ov::raise(NSInvalidArgumentException, "-[%s appendFormat:]: nil format", self->isa->name);
  // The expansion is completed in its own buffer before self changes. The receiver can therefore
  // be one of its own arguments: "ab" with the format "%@!" and itself becomes "abab!". A failure
  // while formatting leaves self as it was.
  UnitBuffer out;
  formatInto(out, format, args);
  // This compares the exact class. A subclass takes the longer way through appendString, so its
  // own override gets to see the text.
  if (self->isa == mutableClass()) {
    self->appendCharacters(uc(out.data), static_cast<NSUInteger>(out.length));
    return;
  }
  NSString *piece = adoptUnits(out);
  // adoptUnits returns an owned string, and the destructor releases it even when appendString
  // throws.
  struct Drop {
    NSString *s;
    ~Drop() { s->release(); }
  } drop{piece};
  self->appendString(piece);
}

void appendFormatVariadic(NSMutableString *self, SEL, NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  VaListEnd end{ap};
  appendFormatArguments(self, format, ap);
}

} // namespace

void registerFormats(ov::ClassBuilder<NSString> &cls) {
  // The type strings give the size of the fixed arguments and then each one with its offset, using
  // four-byte pointers. In "@12#0:4@8" the class is at 0, the selector at 4 and the format at 8,
  // 12 bytes in all; variable arguments are not described.
  cls.rawClassImp("stringWithFormat:", reinterpret_cast<IMP>(&classStringWithFormat), "@12#0:4@8");
  cls.rawImp("initWithFormat:", reinterpret_cast<IMP>(&initWithFormatVariadic), "@12@0:4@8");
  cls.rawImp("initWithFormat:locale:", reinterpret_cast<IMP>(&initWithFormatLocaleVariadic), "@16@0:4@8@12");
  cls.imp("initWithFormat:arguments:", &initWithFormatArguments, "@16@0:4@8^v12");
  cls.imp("initWithFormat:locale:arguments:", &initWithFormatLocaleArguments, "@20@0:4@8@12^v16");
  cls.rawImp("stringByAppendingFormat:", reinterpret_cast<IMP>(&stringByAppendingFormatVariadic), "@12@0:4@8");
}

void registerMutableFormats(ov::ClassBuilder<NSMutableString> &cls) {
  cls.rawImp("appendFormat:", reinterpret_cast<IMP>(&appendFormatVariadic), "v12@0:4@8");
}

} // namespace ov::str

// ---------------------------------------------------------------- C++ faces

NSString *NSString::initWithFormat(NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  NSString *s = initWithFormatArguments(format, ap);
  va_end(ap);
  return s;
}

NSString *NSString::initWithFormatLocale(NSString *format, id locale, ...) {
  va_list ap;
  va_start(ap, locale);
  NSString *s = initWithFormatLocaleArguments(format, locale, ap);
  va_end(ap);
  return s;
}

NSString *NSString::stringWithFormat(NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  ov::str::VaListEnd end{ap};
  NSString *s = alloc()->initWithFormatArguments(format, ap);
  return s ? ov::str::autoreleased(s) : nullptr;
}

NSMutableString *NSMutableString::stringWithFormat(NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  ov::str::VaListEnd end{ap};
  NSString *s = alloc()->initWithFormatArguments(format, ap);
  // The initialiser is typed to return NSString, so the cast back holds only as long as finishInit
  // keeps a mutable receiver mutable.
  return reinterpret_cast<NSMutableString *>(s ? ov::str::autoreleased(s) : nullptr);
}

NSString *NSString::stringByAppendingFormat(NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  ov::str::VaListEnd end{ap};
  return ov::str::appendingFormat(this, format, ap);
}

void NSMutableString::appendFormat(NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  ov::str::VaListEnd end{ap};
  ov::str::appendFormatArguments(this, format, ap);
}
