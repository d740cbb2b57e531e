// URLs (RFC 3986): a string, optionally relative to a base URL.
//
// +URLWithString: answers nil for text that is not a URL reference (spaces,
// control or non-ASCII characters, a bad percent escape, a bad port). The
// component accessors describe the absolute URL; -path, -user and -password
// are percent-decoded, -query and -fragment are not.
#pragma once

#include <Foundation/NSObject.h>

struct NSString;
struct NSNumber;
struct NSData;

struct OV_EXPORT NSURL : NSObject {
  OV_DECLARE_CLASS(NSURL)
  NSString *_string; ///< as given
  NSURL *_baseURL;
  void *_parts; ///< the parsed absolute URL (private)

  static NSURL *URLWithString(NSString *string);
  static NSURL *URLWithString(NSString *string, NSURL *relativeToURL);
  /// A file URL for an absolute path (a relative one is taken from the
  /// current directory); a trailing "/" marks a directory.
  static NSURL *fileURLWithPath(NSString *path);
  static NSURL *fileURLWithPath(NSString *path, BOOL isDirectory);

  NSURL *initWithString(NSString *string) {
    return ov::send<NSURL *>(this, OV_SEL(initWithString:relativeToURL:), string, (NSURL *)nullptr);
  }
  NSURL *initWithString(NSString *string, NSURL *relativeToURL) {
    return ov::send<NSURL *>(this, OV_SEL(initWithString:relativeToURL:), string, relativeToURL);
  }
  NSURL *initFileURLWithPath(NSString *path) { return ov::send<NSURL *>(this, OV_SEL(initFileURLWithPath:), path); }

  NSString *absoluteString();
  NSString *relativeString() { return _string; }
  NSURL *baseURL() { return _baseURL; }
  NSURL *absoluteURL();
  NSString *scheme();
  NSString *resourceSpecifier(); ///< everything after "scheme:"
  NSString *host();              ///< without the brackets of an IPv6 literal
  NSNumber *port();              ///< nil when the URL names none
  NSString *user();
  NSString *password();
  NSString *path();              ///< no trailing "/" except for the root
  NSString *relativePath();
  NSString *query();
  NSString *fragment();
  NSString *lastPathComponent();
  NSString *pathExtension();
  BOOL isFileURL();

  /// A synchronous load of the resource: the file's bytes, or the body of a
  /// successful (2xx) answer for HTTP(S); nil when it cannot be read. There is
  /// no cache: shouldUseCache only allows one.
  NSData *resourceDataUsingCache(BOOL shouldUseCache) {
    return ov::send<NSData *>(this, OV_SEL(resourceDataUsingCache:), shouldUseCache);
  }
};
