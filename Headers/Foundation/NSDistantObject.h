// Proxies for objects in other processes. Only the class itself is offered:
// it answers +_enableLogging: (BOOL), which switches its message logging.
#pragma once

#include <Foundation/NSObject.h>

struct OV_EXPORT NSDistantObject : NSObject {
  OV_DECLARE_CLASS(NSDistantObject)
  static void enableLogging(BOOL flag);
  static BOOL loggingEnabled();
};
