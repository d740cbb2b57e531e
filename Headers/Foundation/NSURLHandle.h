// The URL-handle client protocol, declared for classes that adopt it. Its
// operations: -URLHandle:resourceDataDidBecomeAvailable:,
// -URLHandleResourceDidBeginLoading:, -URLHandleResourceDidFinishLoading:,
// -URLHandleResourceDidCancelLoading:, -URLHandle:resourceDidFailLoadingWithReason:.
#pragma once

#include <Foundation/NSObjCRuntime.h>

// The protocol record, with its operations listed.
OV_FOUNDATION_EXPORT Protocol *NSURLHandleClientProtocol(void);
