// Compatibility additions to framework classes (category OVCompatibility).
// C++ faces are free functions taking the receiver first.
#pragma once

#include <Foundation/Foundation.h>

struct NSProcessInfo;
struct NSMutableSet;

// ---------------------------------------------------------------- NSString
// YES for "YES" or "true" in any case, otherwise whether -intValue is not 0.
OV_EXPORT BOOL boolValue(NSString *self);
// -substringWithRange: under its older name.
OV_EXPORT NSString *substringFromRange(NSString *self, NSRange range);

// ---------------------------------------------------------------- NSProcessInfo
// The debug levels given as "--ZEM-Debug=<level>" arguments. Built from the
// arguments on the first call and kept for the life of the process (the
// caller does not own it).
OV_EXPORT NSMutableSet *debugSet(NSProcessInfo *self);

// ---------------------------------------------------------------- NSObject
// YES for an instance, NO for a class.
OV_EXPORT BOOL isInstance(id self);
// +notImplemented: raises NSGenericException; never returns.
[[noreturn]] OV_EXPORT id notImplemented(Class self, SEL selector);

// ---------------------------------------------------------------- NSArray
/// -initWithArray:copyItems: — the receiver initialised with the elements of
/// `array`, or (for YES exactly) with copies of them, which the new array
/// owns. The result is owned by the caller, as for every initialiser.
OV_EXPORT NSArray *initWithArray(NSArray *self, NSArray *array, BOOL copyItems);

// ---------------------------------------------------------------- NSBundle
/// +pathForLibraryResource:ofType:inDirectory: — the first path of the
/// resource in a library directory (user, local, then system), or nil. The
/// path is autoreleased. A nil or empty type means the name is used whole.
OV_EXPORT NSString *pathForLibraryResource(Class self, NSString *name, NSString *ofType, NSString *inDirectory);

// ---------------------------------------------------------------- NSDistantObject
/// +setDebug: — switches the class's message logging on for any non-zero
/// level and off for 0, when the class offers +_enableLogging:.
OV_EXPORT void setDebug(Class self, int val);

// ---------------------------------------------------------------- NSInvocation
/// An argument frame: this platform has none; the type exists only for the
/// two refusing operations below.
typedef void *arglist_t;
/// A return frame, likewise never made here.
typedef void *retval_t;
/// -returnFrame: is not supported: sends -notImplemented: (NSGenericException).
OV_EXPORT retval_t returnFrame(NSInvocation *self, arglist_t args);
/// -initWithArgframe:selector: is not supported: sends -notImplemented:
/// (NSGenericException) without releasing the receiver; its owner still does.
OV_EXPORT id initWithArgframe(NSInvocation *self, arglist_t args, SEL selector);

// ---------------------------------------------------------------- NSFileHandle
/// +fileHandleAsServerAtAddress:service:protocol: — an autoreleased handle
/// listening for TCP connections (see the initialiser), or nil.
OV_EXPORT NSFileHandle *fileHandleAsServerAtAddress(Class self, NSString *address, NSString *service,
                                                    NSString *protocol);
/// -initAsServerAtAddress:service:protocol: — binds a close-on-exec TCP
/// socket to `a` (a dotted IPv4 address or a host name; nil: any address) and
/// `s` (a services-database name for protocol `p`, default "tcp", else a
/// decimal port or "ovport"; nil: a port the system chooses), and listens.
/// The handle owns the socket. On failure logs one line, releases the
/// receiver, leaves no descriptor open and answers nil.
OV_EXPORT NSFileHandle *initAsServerAtAddress(NSFileHandle *self, NSString *a, NSString *s, NSString *p);
/// -socketAddress — the dotted local IPv4 address of the handle's socket
/// (autoreleased; the port is left out), or nil after logging when the
/// socket has no IPv4 name.
OV_EXPORT NSString *socketAddress(NSFileHandle *self);
