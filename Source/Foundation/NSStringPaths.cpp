// Path operations ("/" separated, POSIX rules) and strings in files.
#include "NSStringInternal.h"

#include <Foundation/NSArray.h>
#include <Foundation/NSData.h>
#include <Foundation/NSError.h>
#include <Foundation/NSPathUtilities.h>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace ov::str {
namespace {

// Returns a copy, because the pointer from wideUnits may lead into the scratch buffer of v, which
// ends with this function. The path operations can then edit their text freely without touching
// the receiver.
std::u16string unitsOf(NSString *s) {
  View v;
  load(s, v);
  const unichar *w = wideUnits(v);
  return std::u16string(reinterpret_cast<const char16_t *>(w), v.length);
}

// makeString returns an owned string; autoreleasing it here means that callers may return the
// result directly and must not release it.
NSString *fromUnits(const std::u16string &u) {
  return autoreleased(makeString(reinterpret_cast<const unichar *>(u.data()), u.size()));
}

// Without trailing slashes, but "/" stays "/".
std::u16string stripTrailingSlashes(std::u16string p) {
  while (p.size() > 1 && p.back() == u'/') p.pop_back();
  return p;
}

// Turns each run of slashes into a single one, so "//a///b/" becomes "/a/b/". A trailing slash
// survives, which is why callers that don't want it also use stripTrailingSlashes.
std::u16string collapseSlashes(const std::u16string &p) {
  std::u16string out;
  out.reserve(p.size());
  for (char16_t c : p)
    if (!(c == u'/' && !out.empty() && out.back() == u'/')) out.push_back(c);
  return out;
}

// Position of the extension dot in the last component of p (no trailing
// slashes), or npos. A leading dot names a hidden file, not an extension.
size_t extensionDot(const std::u16string &p) {
  size_t slash = p.rfind(u'/');
  size_t begin = slash == std::u16string::npos ? 0 : slash + 1;
  size_t dot = p.rfind(u'.');
  // A dot before begin belongs to a directory: in "a.d/file" the dot is at 1 and begin is 4, so
  // there is no extension. A dot exactly at begin is the hidden-file case, as in ".profile".
  if (dot == std::u16string::npos || dot < begin || dot == begin) return std::u16string::npos;
  return dot;
}

// Splits on runs of slashes, so empty components never appear. A leading slash becomes a component
// of its own: "/usr//lib" gives "/", "usr", "lib". The pieces are autoreleased, so the vector only
// borrows them until the array is made.
NSArray *pathComponents(NSString *self, SEL) {
  std::u16string p = unitsOf(self);
  std::vector<NSString *> parts;
  if (!p.empty() && p[0] == u'/') parts.push_back(OV_STR("/"));
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == u'/') ++i;
    size_t j = i;
    while (j < p.size() && p[j] != u'/') ++j;
    if (j > i) parts.push_back(fromUnits(p.substr(i, j - i)));
    i = j;
  }
  // A trailing slash is reported as a last "/", so "/usr/lib/" gives "/", "usr", "lib", "/". The
  // test on parts keeps a path of slashes alone, such as "//", at a single "/".
  if (p.size() > 1 && p.back() == u'/' && parts.size() > 1) parts.push_back(OV_STR("/"));
  return NSArray::arrayWithObjects(reinterpret_cast<const id *>(parts.data()), static_cast<NSUInteger>(parts.size()));
}

NSString *lastPathComponent(NSString *self, SEL) {
  std::u16string p = stripTrailingSlashes(unitsOf(self));
  // The root has to be answered here, since taking what follows its last slash would give an empty
  // string.
  if (p == u"/") return OV_STR("/");
  size_t slash = p.rfind(u'/');
  return fromUnits(slash == std::u16string::npos ? p : p.substr(slash + 1));
}

NSString *pathExtension(NSString *self, SEL) {
  std::u16string p = stripTrailingSlashes(unitsOf(self));
  size_t dot = extensionDot(p);
  // The dot itself is left out: "a.tar.gz" gives "gz".
  return dot == std::u16string::npos ? emptyString() : fromUnits(p.substr(dot + 1));
}

// A leading tilde counts as absolute although it is not expanded here. The empty string is
// answered first because it has no character at index 0.
BOOL isAbsolutePath(NSString *self, SEL) {
  if (!self->length()) return NO;
  unichar c = self->characterAtIndex(0);
  return c == '/' || c == '~' ? YES : NO;
}

NSString *appendingComponent(NSString *self, SEL cmd, NSString *component) {
  if (!component) raiseNil(self, cmd);
  std::u16string p = unitsOf(self), c = unitsOf(component);
  // An empty side adds no separator, so appending "b" to an empty path gives "b" and not "/b".
  // Doubled slashes from the join are collapsed next: "a/" and "/b" make "a///b", then "a/b".
  std::u16string joined = p.empty() ? c : c.empty() ? p : p + u"/" + c;
  return fromUnits(stripTrailingSlashes(collapseSlashes(joined)));
}

NSString *appendingExtension(NSString *self, SEL cmd, NSString *ext) {
  if (!ext) raiseNil(self, cmd);
  std::u16string p = stripTrailingSlashes(unitsOf(self));
  return fromUnits(p + u"." + unitsOf(ext));
}

NSString *deletingLastComponent(NSString *self, SEL) {
  std::u16string p = stripTrailingSlashes(unitsOf(self));
  if (p == u"/") return OV_STR("/");
  size_t slash = p.rfind(u'/');
  if (slash == std::u16string::npos) return emptyString();
  // The only slash left is the root's, so "/usr" gives "/"; cutting at position 0 would lose it.
  if (slash == 0) return OV_STR("/");
  // Cutting at the last slash can leave others in front of it: "a//b" is cut to "a/" and then
  // stripped to "a".
  return fromUnits(stripTrailingSlashes(p.substr(0, slash)));
}

NSString *deletingExtension(NSString *self, SEL) {
  std::u16string p = stripTrailingSlashes(unitsOf(self));
  size_t dot = extensionDot(p);
  return fromUnits(dot == std::u16string::npos ? p : p.substr(0, dot));
}

// Returns the home directory of the named user, or of the current one when the name is empty. An
// empty result means that none was found, and expandTilde then leaves the path alone.
std::u16string homeOf(const std::u16string &user) {
  if (user.empty()) return unitsOf(NSHomeDirectory());
  std::string name;
  for (char16_t c : user) {
    if (c >= 0x80) return {}; // user names are ASCII here
    name.push_back(static_cast<char>(c));
  }
  struct passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  // getpwnam_r returns 0 for an unknown user too and reports that through a null found, so both
  // are tested. The strings of pw lie inside buf, which must outlive the copying below.
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) return {};
  std::u16string out;
  for (const char *s = found->pw_dir; *s; ++s) out.push_back(static_cast<unsigned char>(*s));
  return out;
}

std::u16string expandTilde(const std::u16string &p) {
  if (p.empty() || p[0] != u'~') return p;
  size_t slash = p.find(u'/');
  // The user name lies between the tilde and the first slash. For "~bob/x" the slash is at 4, so 3
  // units from position 1 give "bob"; for "~/x" the count is 0 and the name is empty.
  std::u16string user = p.substr(1, slash == std::u16string::npos ? std::u16string::npos : slash - 1);
  std::u16string home = homeOf(user);
  if (home.empty()) return p;
  // p.substr(slash) brings its own slash, so the home directory must not end in one.
  return slash == std::u16string::npos ? home : stripTrailingSlashes(home) + p.substr(slash);
}

NSString *expandingTilde(NSString *self, SEL) { return fromUnits(expandTilde(unitsOf(self))); }

NSString *abbreviatingWithTilde(NSString *self, SEL) {
  std::u16string p = unitsOf(self), home = stripTrailingSlashes(unitsOf(NSHomeDirectory()));
  // With no home, or with the root as home, nothing is abbreviated; otherwise every absolute path
  // would be a candidate.
  if (home.empty() || home == u"/") return fromUnits(p);
  if (p == home) return OV_STR("~");
  // The unit after the prefix must be a slash. With the home "/home/al", "/home/al/x" becomes
  // "~/x" while "/home/alice" stays as it is.
  if (p.size() > home.size() && p.compare(0, home.size(), home) == 0 && p[home.size()] == u'/')
    return fromUnits(u"~" + p.substr(home.size()));
  return fromUnits(p);
}

// Works on the text alone and never looks at the file system, so symbolic links are not resolved.
// The tilde is expanded first because that can turn the path into an absolute one, which decides
// how ".." is treated.
NSString *standardizing(NSString *self, SEL) {
  std::u16string p = collapseSlashes(expandTilde(unitsOf(self)));
  bool absolute = !p.empty() && p[0] == u'/';
  std::vector<std::u16string> parts;
  size_t i = 0;
  // The bound includes p.size() so that an empty path or a trailing slash yields one last empty
  // part, which is dropped. The loop ends because the final part sets i to p.size() + 1.
  while (i <= p.size()) {
    size_t j = p.find(u'/', i);
    if (j == std::u16string::npos) j = p.size();
    std::u16string part = p.substr(i, j - i);
    if (part == u"." || part.empty()) {
      // dropped
    } else if (part == u".." && absolute) {
      // In an absolute path ".." removes the part before it, and at the root it simply disappears:
      // "/../a/./b/../c" becomes "/a/c". In a relative path it is kept as a part, since what it
      // refers to is unknown.
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::u16string out = absolute ? u"/" : u"";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += u"/";
    out += parts[k];
  }
  return fromUnits(out);
}

const char *fileSystemRepresentation(NSString *self, SEL cmd) {
  View v;
  load(self, v);
  // A NUL would end the C string early and silently name a different file, so it raises before any
  // conversion.
  for (NSUInteger i = 0; i < v.length; ++i)
    if (v.at(i) == 0)
      ov::raise(NSInvalidArgumentException, "-[%s %s]: a path cannot hold a NUL character", self->isa->name,
                sel_getName(cmd));
  return self->UTF8String();
}

BOOL getFileSystemRepresentation(NSString *self, SEL cmd, char *buffer, NSUInteger max) {
  const char *s = fileSystemRepresentation(self, cmd);
  size_t n = strlen(s);
  // The terminator needs room as well: a path of 4 bytes needs max to be at least 5. When it does
  // not fit, the buffer is left untouched.
  if (!buffer || n + 1 > max) return NO;
  memcpy(buffer, s, n + 1);
  return YES;
}

id classPathWithComponents(Class, SEL, NSArray *components) {
  std::u16string out;
  NSUInteger n = components ? components->count() : 0;
  for (NSUInteger i = 0; i < n; ++i) {
    std::u16string part = unitsOf(reinterpret_cast<NSString *>(components->objectAtIndex(i)));
    // No separator goes in after a slash, so "/", "usr", "lib" gives "/usr/lib". An empty
    // component in the middle leaves no trace either, as the slash added before it serves the next
    // one.
    if (i && !out.empty() && out.back() != u'/') out += u"/";
    out += part;
  }
  return reinterpret_cast<id>(fromUnits(out.size() > 1 ? stripTrailingSlashes(collapseSlashes(out)) : out));
}

// ---------------------------------------------------------------- files

void setError(NSError **error, int code) {
  if (error) *error = NSError::errorWithDomain(NSPOSIXErrorDomain, code, nullptr);
}

NSString *initWithContentsOfFile(NSString *self, SEL, NSString *path) {
  NSData *data = path ? NSData::dataWithContentsOfFile(path) : nullptr;
  if (!data) return failInit(self);
  const auto *b = static_cast<const uint8_t *>(data->bytes());
  NSUInteger n = data->length();
  // A byte order mark in either order, FE FF or FF FE, selects UTF-16. The length test comes first
  // so that files shorter than two bytes are not read past their end.
  if (n >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE)))
    return self->initWithData(data, NSUnicodeStringEncoding);
  // Without a mark: UTF-8 when the bytes are, else Latin-1 (which cannot fail).
  if (ov::text::utf8CountUnits(b, n) != ov::text::npos) return self->initWithData(data, NSUTF8StringEncoding);
  return self->initWithData(data, NSISOLatin1StringEncoding);
}

NSString *initWithContentsOfFileEncoding(NSString *self, SEL, NSString *path, NSStringEncoding enc, NSError **error) {
  // Cleared so that an old value is not reported as the cause. If the read fails without setting
  // errno, or path is nil, the error is ENOENT.
  errno = 0;
  NSData *data = path ? NSData::dataWithContentsOfFile(path) : nullptr;
  if (!data) {
    setError(error, errno ? errno : ENOENT);
    return failInit(self);
  }
  NSString *s = self->initWithData(data, enc);
  // The bytes were read but do not form text in enc. initWithData has consumed self by now, so it
  // must not be released again here.
  if (!s) setError(error, EILSEQ);
  return s;
}

id classStringWithContentsOfFile(Class self, SEL, NSString *path) {
  // alloc is sent to the receiving class, so subclasses create their own kind. The initialiser
  // answers nil for an unreadable file, which is passed on as nil.
  id s = ov::send<id>(ov::send<id>(self, OV_SEL(alloc)), OV_SEL(initWithContentsOfFile:), path);
  return s ? ov::send<id>(s, OV_SEL(autorelease)) : nullptr;
}
id classStringWithContentsOfFileEncoding(Class self, SEL, NSString *path, NSStringEncoding enc, NSError **error) {
  id s = ov::send<id>(ov::send<id>(self, OV_SEL(alloc)), OV_SEL(initWithContentsOfFile:encoding:error:), path, enc,
                      error);
  return s ? ov::send<id>(s, OV_SEL(autorelease)) : nullptr;
}

BOOL writeToFileEncoding(NSString *self, SEL, NSString *path, BOOL atomically, NSStringEncoding enc, NSError **error) {
  if (!path) {
    setError(error, EINVAL);
    return NO;
  }
  NSData *data = self->dataUsingEncoding(enc);
  // No data means that the text cannot be expressed in enc; this is reported before the file is
  // touched.
  if (!data) {
    setError(error, EILSEQ);
    return NO;
  }
  errno = 0;
  if (data->writeToFile(path, atomically)) return YES;
  // EIO stands in when the write fails without leaving a reason in errno.
  setError(error, errno ? errno : EIO);
  return NO;
}

BOOL writeToFile(NSString *self, SEL, NSString *path, BOOL atomically) {
  if (!path) return NO;
  NSData *data = self->dataUsingEncoding(NSUTF8StringEncoding, YES);
  return data && data->writeToFile(path, atomically) ? YES : NO;
}

BOOL writeToURL(NSString *self, SEL cmd, id url, BOOL atomically) {
  if (!url) return NO;
  // An object that answers isFileURL must answer YES. One that lacks the method is still accepted
  // if it has a path, so the check rejects only URLs known not to be files.
  if (ov::send<BOOL>(url, OV_SEL(respondsToSelector:), OV_SEL(isFileURL)) && !ov::send<BOOL>(url, OV_SEL(isFileURL)))
    return NO;
  if (!ov::send<BOOL>(url, OV_SEL(respondsToSelector:), OV_SEL(path))) return NO;
  NSString *path = ov::send<NSString *>(url, OV_SEL(path));
  // A nil path needs no test here, because writeToFile answers NO for it.
  return writeToFile(self, cmd, path, atomically);
}

} // namespace

void registerPaths(ov::ClassBuilder<NSString> &cls) {
  cls.classImp("pathWithComponents:", &classPathWithComponents);
  cls.classImp("stringWithContentsOfFile:", &classStringWithContentsOfFile);
  cls.classImp("stringWithContentsOfFile:encoding:error:", &classStringWithContentsOfFileEncoding);
  cls.imp("pathComponents", &pathComponents);
  cls.imp("lastPathComponent", &lastPathComponent);
  cls.imp("pathExtension", &pathExtension);
  cls.imp("isAbsolutePath", &isAbsolutePath);
  cls.imp("stringByAppendingPathComponent:", &appendingComponent);
  cls.imp("stringByAppendingPathExtension:", &appendingExtension);
  cls.imp("stringByDeletingLastPathComponent", &deletingLastComponent);
  cls.imp("stringByDeletingPathExtension", &deletingExtension);
  cls.imp("stringByExpandingTildeInPath", &expandingTilde);
  cls.imp("stringByAbbreviatingWithTildeInPath", &abbreviatingWithTilde);
  cls.imp("stringByStandardizingPath", &standardizing);
  cls.imp("fileSystemRepresentation", &fileSystemRepresentation);
  cls.imp("getFileSystemRepresentation:maxLength:", &getFileSystemRepresentation);
  cls.imp("initWithContentsOfFile:", &initWithContentsOfFile);
  cls.imp("initWithContentsOfFile:encoding:error:", &initWithContentsOfFileEncoding);
  cls.imp("writeToFile:atomically:", &writeToFile);
  cls.imp("writeToFile:atomically:encoding:error:", &writeToFileEncoding);
  cls.imp("writeToURL:atomically:", &writeToURL);
}

} // namespace ov::str

// ---------------------------------------------------------------- C++ faces

NSString *NSString::stringWithContentsOfFile(NSString *path) {
  // Goes through the message rather than calling the function above, so an implementation replaced
  // at run time is used by C++ callers too.
  return ov::send<NSString *>(classObject(), OV_SEL(stringWithContentsOfFile:), path);
}
NSString *NSString::stringWithContentsOfFile(NSString *path, NSStringEncoding encoding, NSError **error) {
  return ov::send<NSString *>(classObject(), OV_SEL(stringWithContentsOfFile:encoding:error:), path, encoding, error);
}
NSString *NSString::pathWithComponents(NSArray *components) {
  return ov::send<NSString *>(classObject(), OV_SEL(pathWithComponents:), components);
}
