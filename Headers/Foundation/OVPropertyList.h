// Reading property lists in the framework's text form:
//   { key = value; "quoted key" = ( a, "b c", <0a0b> ); }  // and /* */ comments
// Dictionaries become NSMutableDictionary, arrays NSMutableArray, strings
// NSString, <hex> NSData. Quoted strings take \n \t \r \\ \" \uXXXX and octal
// escapes; unquoted strings are runs of letters, digits and _$+/:.-
#pragma once

#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>

/// The value (autoreleased), or nil with *error (autoreleased) saying where
/// and what went wrong ("line 3: expected ';' after a dictionary entry").
OV_FOUNDATION_EXPORT id OVPropertyListFromUTF8(const char *bytes, size_t length, NSString **error);
OV_FOUNDATION_EXPORT id OVPropertyListFromString(NSString *text, NSString **error);
/// The file's contents as a property list; nil when unreadable or malformed.
OV_FOUNDATION_EXPORT id OVPropertyListFromFile(NSString *path, NSString **error);
