// Additions to framework classes (category OVCategories).
//
// Each operation is registered on its runtime class, so dynamic sends and
// -respondsToSelector: see it; the C++ faces below are free functions taking
// the receiver first.
#pragma once

#include <Foundation/Foundation.h>

struct NSMutableString;
struct NSData;
struct NSMutableData;
struct NSError;

#include <stdarg.h>

// ---------------------------------------------------------------- NSString
// +stringWithFormat:arguments: — an autoreleased instance of `cls`.
OV_EXPORT NSString *stringWithFormatArguments(Class cls, NSString *format, va_list argList);
// Raise NSInternalInconsistencyException (through the assertion handler) when
// the receiver lacks the prefix / suffix. An empty one is always present.
OV_EXPORT NSString *stringByDeletingPrefix(NSString *self, NSString *prefix);
OV_EXPORT NSString *stringByDeletingSuffix(NSString *self, NSString *suffix);
// Every non-overlapping occurrence, left to right; text put in is never
// searched again. The receiver itself when `replace` does not occur.
OV_EXPORT NSString *stringByReplacingString(NSString *self, NSString *replace, NSString *by);
// White space here is U+0009 to U+000D and U+0020 only.
OV_EXPORT NSString *stringByTrimmingSpaces(NSString *self);
OV_EXPORT NSString *stringByTrimmingLeadSpaces(NSString *self);
OV_EXPORT NSString *stringByTrimmingTailSpaces(NSString *self);

// ---------------------------------------------------------------- NSMutableString
OV_EXPORT void deletePrefix(NSMutableString *self, NSString *prefix);
OV_EXPORT void deleteSuffix(NSMutableString *self, NSString *suffix);
OV_EXPORT void replaceString(NSMutableString *self, NSString *replace, NSString *by);
OV_EXPORT void trimSpaces(NSMutableString *self);
OV_EXPORT void trimLeadSpaces(NSMutableString *self);
OV_EXPORT void trimTailSpaces(NSMutableString *self);

// ---------------------------------------------------------------- NSData
// Upper-case hexadecimal text of the bytes ("" for empty data).
OV_EXPORT NSString *hexadecimalRepresentation(NSData *self);
// Initialises the receiver with the bytes that `string` spells (white space
// skipped anywhere). Anything else, an odd number of digits or no digits
// release the receiver and raise NSInvalidArgumentException.
OV_EXPORT NSData *initWithHexadecimalRepresentation(NSData *self, NSString *string);
// The 16-byte MD5 digest (RFC 1321).
OV_EXPORT NSData *md5Digest(NSData *self);
// Appends "begin <mode> <name>\n", the data lines and "`\nend\n". A nil or
// blank name is written as "untitled". Always YES.
OV_EXPORT BOOL uuencodeInto(NSData *self, NSMutableData *encoded, NSString *name, int mode);
// Appends the decoded bytes; name and mode of the header go through the
// pointers when given. YES when a header was found.
OV_EXPORT BOOL uudecodeInto(NSData *self, NSMutableData *decoded, NSString **namePtr, int *modePtr);

// ---------------------------------------------------------------- NSError
// +_last: the error for the calling thread's errno. +_systemError: an
// NSPOSIXErrorDomain error whose description is strerror(code).
OV_EXPORT NSError *_last(Class cls);
OV_EXPORT NSError *_systemError(Class cls, int code);

// ---------------------------------------------------------------- NSObject
// Refusals: each raises NSGenericException and never returns.
[[noreturn]] OV_EXPORT id notImplemented(id self, SEL aSel);
[[noreturn]] OV_EXPORT id subclassResponsibility(id self, SEL aSel);
[[noreturn]] OV_EXPORT id shouldNotImplement(id self, SEL aSel);
// Deprecated: logs a warning on every call, then orders equal objects as
// NSOrderedSame and others by address.
OV_EXPORT NSComparisonResult compare(id self, id anObject);

// ---------------------------------------------------------------- NSArray
/// -insertionPosition:usingFunction:context: — the index at which inserting
/// `item` keeps the (sorted) receiver sorted, after every element equal to
/// it. `sorter(item, element, context)` orders the item against an element.
/// A nil item or null sorter raises NSGenericException.
OV_EXPORT NSUInteger insertionPosition(NSArray *self, id item, NSComparator sorter, void *context);
/// -insertionPosition:usingSelector: — the same, comparing by sending `comp`
/// to the item with the element. A nil item, nil selector or a selector the
/// item does not implement raises NSGenericException.
OV_EXPORT NSUInteger insertionPosition(NSArray *self, id item, SEL comp);

// ---------------------------------------------------------------- NSCalendarDate
/// -weekOfYear — the ISO 8601 week number (1 to 53): weeks run Monday to
/// Sunday and belong to the year of their Thursday.
OV_EXPORT int weekOfYear(NSCalendarDate *self);

// ---------------------------------------------------------------- NSNumber
/// +valueFromString: — an autoreleased number holding the double that starts
/// `string`, read as strtod reads it in the C locale (hexadecimal, "inf" and
/// "nan" included; 0 when there is none). A nil string gives 0.
OV_EXPORT NSNumber *valueFromString(Class cls, NSString *string);

// ---------------------------------------------------------------- NSAttributedString
/// -attributedSubstringWithRange: — deprecated (warns once per process):
/// -attributedSubstringFromRange: of the range (autoreleased).
OV_EXPORT NSAttributedString *attributedSubstringWithRange(NSAttributedString *self, NSRange aRange);
