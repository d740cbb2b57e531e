// The URL-handle client protocol, declared for classes that adopt it. Its
// operations: -URLHandle:resourceDataDidBecomeAvailable:,
// -URLHandleResourceDidBeginLoading:, -URLHandleResourceDidFinishLoading:,
// -URLHandleResourceDidCancelLoading:, -URLHandle:resourceDidFailLoadingWithReason:.
#pragma once

#include <Foundation/NSObjCRuntime.h>

/// The protocol record, with its operations listed.
OV_FOUNDATION_EXPORT Protocol *NSURLHandleClientProtocol(void);

struct NSString;
/// Keys of an HTTP status line's parts (the server's HTTP version, the status
/// code and the reason phrase).
OV_FOUNDATION_EXPORT NSString *const NSHTTPPropertyServerHTTPVersionKey;
OV_FOUNDATION_EXPORT NSString *const NSHTTPPropertyStatusCodeKey;
OV_FOUNDATION_EXPORT NSString *const NSHTTPPropertyStatusReasonKey;
