// Type-string arithmetic for the 32-bit target: skipping type entries and
// offsets, qualifier flags, sizes and alignments, signature comparison.
//
// Every scan stops at the terminating NUL. A malformed type entry is
// described by a Failure so that the skip functions can answer a null
// position and the size functions can raise with a reason that names the
// offending character.
#include <OrvaneBase/OVObjCRuntime.h>

#include "OVHostLayout.h"
#include "OVRuntimeErrors.h"

#include <climits>
#include <cstdint>
#include <cstdio>

namespace {

enum class Fault { None, BadChar, End, TooLarge, TooDeep };

struct Failure {
  Fault fault = Fault::None;
  char at = 0;

  void bad(char c) {
    if (fault == Fault::None) {
      fault = Fault::BadChar;
      at = c;
    }
  }
  void set(Fault f) {
    if (fault == Fault::None) fault = f;
  }
  bool failed() const { return fault != Fault::None; }
};

struct Layout {
  int64_t size = 0;
  int64_t align = 0;
};

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline bool isQualifier(char c) {
  return c == 'r' || c == 'n' || c == 'N' || c == 'o' || c == 'O' || c == 'V';
}

inline bool isSimpleLetter(char c) {
  switch (c) {
  case '#': case '%': case '*': case ':': case 'C': case 'I': case 'L': case 'S':
  case 'c': case 'd': case 'f': case 'i': case 'l': case 's': case 'v':
    return true;
  default:
    return false;
  }
}

// Whose sizes a layout describes: the 32-bit target of the type strings, or
// this host's memory (8-byte pointers, 'q'/'Q' known, C structure layout).
enum class Model { Target, Host };

// Size (and alignment) of the one-letter types; 0 for anything else.
inline int simpleSize(char c, Model model) {
  int pointer = model == Model::Host ? 8 : 4;
  switch (c) {
  case 'c': case 'C': return 1;
  case 's': case 'S': return 2;
  case 'i': case 'I': case 'l': case 'L': case 'f': return 4;
  case '@': case '#': case ':': case '*': case '%': case '^': return pointer;
  case 'd': return 8;
  case 'q': case 'Q': return model == Model::Host ? 8 : 0;
  default: return 0;
  }
}

inline const char *skipQualifiers(const char *t) {
  while (isQualifier(*t)) t++;
  return t;
}

// From just after '{' or '(' past the name: stops on the closing bracket
// (not consumed) or just after '='. At the NUL it stops on it.
inline const char *skipAggregateName(const char *t, char close) {
  while (*t && *t != close && *t != '=') t++;
  if (*t == '=') t++;
  return t;
}

// One type entry, qualifiers included. Answers the position after
// it, the position of the NUL when the string ends inside it (fault End), or
// nullptr for a malformed one.
const char *skipSpec(const char *t, int depth, Failure &f, Model model = Model::Target) {
  for (;;) {
    t = skipQualifiers(t);
    char c = *t;
    if (c == '\0') {
      f.set(Fault::End);
      return t;
    }
    if (isSimpleLetter(c) || (model == Model::Host && (c == 'q' || c == 'Q'))) return t + 1;
    if (c == '@') {
      if (t[1] != '"') return t + 1;
      const char *q = t + 2;
      while (*q && *q != '"') q++;
      if (!*q) {
        f.set(Fault::End);
        return q;
      }
      return q + 1;
    }
    if (c == '^') {
      t++;
      continue; // the target is part of the pointer's type entry
    }
    if (depth >= OV_TYPE_MAX_NESTING) {
      f.set(Fault::TooDeep);
      return nullptr;
    }
    if (c == '[') {
      t++;
      while (isDigit(*t)) t++;
      t = skipSpec(t, depth + 1, f, model);
      if (!t || !*t) return t;
      if (*t != ']') {
        f.bad(*t);
        return nullptr;
      }
      return t + 1;
    }
    if (c == '{' || c == '(') {
      char close = c == '{' ? '}' : ')';
      t = skipAggregateName(t + 1, close);
      while (*t && *t != close) {
        t = skipSpec(t, depth + 1, f, model);
        if (!t) return nullptr;
      }
      if (!*t) {
        f.set(Fault::End);
        return t;
      }
      return t + 1;
    }
    f.bad(c);
    return nullptr;
  }
}

inline int64_t divisorAlign(int64_t align) { return align > 0 ? align : 1; }

// a × ((value + a − 1) ÷ a); every alignment here is a power of two (1, 2,
// 4 or 8, from the letters upwards), so a mask does the division.
inline int64_t roundUp(int64_t value, int64_t align) {
  int64_t a = divisorAlign(align);
  return (value + a - 1) & ~(a - 1);
}

// Layout of one type entry whose type letter comes first. On success
// *end is the position after it. Sizes stay far below INT64 overflow because
// every step is checked against INT_MAX.
//
// Target structures are aligned to 4, or to their first member's alignment
// when that is larger, and are not padded at the end; host structures and
// unions are laid out as the C compiler lays them out.
bool layoutOf(const char *t, int depth, Model model, Layout &out, const char **end, Failure &f) {
  char c = *t;
  if (c == '\0') {
    f.set(Fault::End);
    return false;
  }
  if (int s = simpleSize(c, model); s && c != '@' && c != '^') {
    out = {s, s};
    *end = t + 1;
    return true;
  }
  if (c == '@' || c == '^') {
    // Validate the rest of the type entry (quoted name, pointer target).
    Failure inner;
    const char *after = skipSpec(t, depth, inner, model);
    if (inner.failed()) {
      f = inner;
      return false;
    }
    int s = simpleSize(c, model);
    out = {s, s};
    *end = after;
    return true;
  }
  if (c != '[' && c != '{' && c != '(') {
    f.bad(c);
    return false;
  }
  if (depth >= OV_TYPE_MAX_NESTING) {
    f.set(Fault::TooDeep);
    return false;
  }
  if (c == '[') {
    const char *p = t + 1;
    uint64_t count = 0;
    for (; isDigit(*p); p++) {
      count = count * 10 + (uint64_t)(*p - '0');
      if (count > (uint64_t)INT_MAX) count = (uint64_t)INT_MAX + 1; // saturate
    }
    Layout element;
    if (!layoutOf(p, depth + 1, model, element, &p, f)) return false;
    if (*p != ']') {
      if (*p) f.bad(*p);
      else f.set(Fault::End);
      return false;
    }
    int64_t elementSize = roundUp(element.size, element.align);
    if (elementSize > 0 && count > (uint64_t)(INT_MAX / elementSize)) {
      f.set(Fault::TooLarge);
      return false;
    }
    out = {(int64_t)count * elementSize, element.align};
    *end = p + 1;
    return true;
  }
  bool isStruct = c == '{';
  bool host = model == Model::Host;
  char close = isStruct ? '}' : ')';
  const char *p = skipAggregateName(t + 1, close);
  Layout total{0, host ? 1 : isStruct ? 4 : 0};
  bool first = true;
  while (*p != close) {
    if (!*p) {
      f.set(Fault::End);
      return false;
    }
    Layout member;
    if (!layoutOf(p, depth + 1, model, member, &p, f)) return false;
    if (isStruct) {
      total.size = roundUp(total.size, member.align) + member.size;
      if (host ? member.align > total.align : first && member.align > 4) total.align = member.align;
    } else {
      if (member.size > total.size) total.size = member.size;
      if (member.align > total.align) total.align = member.align;
    }
    if (total.size > INT_MAX) {
      f.set(Fault::TooLarge);
      return false;
    }
    first = false;
  }
  if (host) total.size = roundUp(total.size, total.align);
  if (total.size > INT_MAX) {
    f.set(Fault::TooLarge);
    return false;
  }
  out = total;
  *end = p + 1;
  return true;
}

[[noreturn]] void refuse(const char *function, const Failure &f) {
  char reason[160];
  switch (f.fault) {
  case Fault::BadChar: {
    unsigned char u = (unsigned char)f.at;
    if (u >= 0x20 && u < 0x7f)
      snprintf(reason, sizeof reason, "%s: invalid character '%c' in type string", function, f.at);
    else
      snprintf(reason, sizeof reason, "%s: invalid character '\\x%02x' in type string", function, u);
    break;
  }
  case Fault::End:
    snprintf(reason, sizeof reason, "%s: type string ends inside a type", function);
    break;
  case Fault::TooLarge:
    snprintf(reason, sizeof reason, "%s: type size exceeds INT_MAX", function);
    break;
  case Fault::TooDeep:
    snprintf(reason, sizeof reason, "%s: type string nested too deeply", function);
    break;
  case Fault::None:
    snprintf(reason, sizeof reason, "%s: no type string", function);
    break;
  }
  ov::runtime_utilities::raiseInvalidArgument(reason);
}

Layout measure(const char *function, const char *type) {
  Failure f;
  if (!type) refuse(function, f);
  Layout l;
  const char *end = nullptr;
  if (!layoutOf(type, 0, Model::Target, l, &end, f)) refuse(function, f);
  return l;
}

// The runs of characters the two comparisons pass over.
inline const char *skipMatchNoise(const char *t) {
  if (*t == '+') t++;
  if (*t == '-') t++;
  while (isDigit(*t)) t++;
  return skipQualifiers(t);
}

inline bool isLooseNoise(char c) {
  return isDigit(c) || c == '+' || c == '-' || c == 'r' || c == 'n' || c == 'N' || c == 'o' ||
         c == 'O' || c == 'R' || c == 'V' || c == '!';
}

inline const char *skipLooseNoise(const char *t) {
  while (isLooseNoise(*t)) t++;
  return t;
}

} // namespace

namespace ov::runtime_utilities {

bool hostLayoutOfType(const char *type, int64_t *size, int64_t *align) {
  if (!type) return false;
  Layout l;
  Failure f;
  const char *end = nullptr;
  if (!layoutOf(type, 0, Model::Host, l, &end, f)) return false;
  if (size) *size = l.size;
  if (align) *align = l.align;
  return true;
}

} // namespace ov::runtime_utilities

OV_EXTERN_C const char *objc_skip_type_qualifiers(const char *type) {
  return type ? skipQualifiers(type) : nullptr;
}

OV_EXTERN_C unsigned objc_get_type_qualifiers(const char *type) {
  if (!type) return 0;
  unsigned flags = 0;
  for (;; type++) {
    switch (*type) {
    case 'n': flags |= _F_IN; break;
    case 'r': flags |= _F_CONST; break;
    case 'o': flags |= _F_OUT; break;
    case 'N': flags |= _F_INOUT; break;
    case 'O': flags |= _F_BYCOPY; break;
    case 'V': flags |= _F_ONEWAY; break;
    default: return flags;
    }
  }
}

OV_EXTERN_C const char *objc_skip_typespec(const char *type) {
  if (!type) return nullptr;
  Failure f;
  return skipSpec(type, 0, f);
}

OV_EXTERN_C const char *objc_skip_offset(const char *type) {
  if (!type) return nullptr;
  if (*type == '+') type++;
  if (*type == '-') type++;
  if (!isDigit(*type)) return nullptr;
  while (isDigit(*type)) type++;
  return type;
}

OV_EXTERN_C const char *objc_skip_argspec(const char *type) {
  const char *t = objc_skip_typespec(type);
  return t ? objc_skip_offset(t) : nullptr;
}

OV_EXTERN_C int objc_sizeof_type(const char *type) {
  return (int)measure("objc_sizeof_type", type).size;
}

OV_EXTERN_C int objc_alignof_type(const char *type) {
  return (int)measure("objc_alignof_type", type).align;
}

OV_EXTERN_C int objc_aligned_size(const char *type) {
  Layout l = measure("objc_aligned_size", type);
  int64_t size = roundUp(l.size, l.align);
  if (size > INT_MAX) {
    Failure f;
    f.set(Fault::TooLarge);
    refuse("objc_aligned_size", f);
  }
  return (int)size;
}

OV_EXTERN_C int objc_promoted_size(const char *type) {
  Layout l = measure("objc_promoted_size", type);
  int64_t size = roundUp(l.size, 4);
  if (size > INT_MAX) {
    Failure f;
    f.set(Fault::TooLarge);
    refuse("objc_promoted_size", f);
  }
  return (int)size;
}

OV_EXTERN_C BOOL sel_types_match(const char *t1, const char *t2) {
  if (!t1 || !t2 || !*t1 || !*t2) return NO;
  for (;;) {
    t1 = skipMatchNoise(t1);
    t2 = skipMatchNoise(t2);
    if (!*t1) return *t2 ? NO : YES;
    if (*t1 != *t2) return NO;
    t1++;
    t2++;
    if (!*t1 && !*t2) return YES;
    if (!*t1 || !*t2) return NO;
  }
}

OV_EXTERN_C BOOL OVSelectorTypesMatch(const char *types1, const char *types2) {
  if (!types1 || !types2) return NO;
  const char *a = types1, *b = types2;
  while (*a && *b) {
    a = skipLooseNoise(a);
    b = skipLooseNoise(b);
    if (!*a) return *b ? NO : YES;
    if (*a == '{' && *b == '{') {
      // Structure names do not count: compare from the '=' (or, for a
      // structure given by name only, from its '}').
      while (*a && *a != '=' && *a != '}') a++;
      while (*b && *b != '=' && *b != '}') b++;
    }
    if (*a != *b) return NO;
    if (!*a) return YES; // both ended inside an unterminated structure name
    a++;
    b++;
  }
  a = skipLooseNoise(a);
  b = skipLooseNoise(b);
  return (!*a && !*b) ? YES : NO;
}
