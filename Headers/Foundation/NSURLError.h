// Error codes of URL loading (domain NSURLErrorDomain) and the user-info
// keys its errors carry.
#pragma once

#include <Foundation/NSObjCRuntime.h>

struct NSString;

enum : NSInteger {
  NSURLErrorUnknown = -1,
  NSURLErrorCancelled = -999,
  NSURLErrorBadURL = -1000,
  NSURLErrorTimedOut = -1001,
  NSURLErrorUnsupportedURL = -1002,
  NSURLErrorCannotFindHost = -1003,
  NSURLErrorCannotConnectToHost = -1004,
  NSURLErrorNetworkConnectionLost = -1005,
  NSURLErrorHTTPTooManyRedirects = -1007,
  NSURLErrorResourceUnavailable = -1008,
  NSURLErrorBadServerResponse = -1011,
  NSURLErrorUserCancelledAuthentication = -1012,
  NSURLErrorZeroByteResource = -1014,
  NSURLErrorCannotDecodeContentData = -1016,
  NSURLErrorFileDoesNotExist = -1100,
  NSURLErrorSecureConnectionFailed = -1200,
  NSURLErrorServerCertificateUntrusted = -1202,
};

/// The URL that failed, as an NSURL and as a string.
OV_FOUNDATION_EXPORT NSString *const NSURLErrorFailingURLErrorKey;
OV_FOUNDATION_EXPORT NSString *const NSURLErrorFailingURLStringErrorKey;
