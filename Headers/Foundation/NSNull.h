// NSNull: the one object that stands for "no value" inside collections.
// +null, +new, +alloc and -copy all answer the same immortal instance (+new
// through +allocWithZone:, like every class), so identity comparison is
// enough; retain and release do nothing on it.
#pragma once

#include <Foundation/NSObject.h>

struct OV_EXPORT NSNull : NSObject {
  OV_DECLARE_CLASS(NSNull)
  static NSNull *null() { return ov::send<NSNull *>(classObject(), OV_SEL(null)); }
};
