// A method's signature, read from its type string ("@12@0:4I8").
#pragma once

#include <Foundation/NSObject.h>

struct OV_EXPORT NSMethodSignature : NSObject {
  OV_DECLARE_CLASS(NSMethodSignature)
  char *_types;        ///< the whole type string, owned
  char **_argTypes;    ///< index 0 is the return type; each NUL-terminated, owned
  NSUInteger _count;   ///< arguments, self and _cmd included
  NSUInteger _frameLength;

  /// nil for NULL or a string that does not parse.
  static NSMethodSignature *signatureWithObjCTypes(const char *types);
  NSUInteger numberOfArguments() { return _count; }
  const char *methodReturnType() { return _argTypes[0]; }
  const char *getArgumentTypeAtIndex(NSUInteger index);  ///< raises NSInvalidArgumentException when out of range
  NSUInteger frameLength() { return _frameLength; }
  BOOL isOneway();
  const char *types() { return _types; }
};
