// Invocations: a method signature with a target and a selector. This
// framework keeps only that much; building and sending argument frames is
// not offered.
#pragma once

#include <Foundation/NSObject.h>

struct NSMethodSignature;

struct OV_EXPORT NSInvocation : NSObject {
  OV_DECLARE_CLASS(NSInvocation)
  NSMethodSignature *_signature;
  id _target; ///< retained once -retainArguments was sent
  SEL _selector;
  BOOL _argumentsRetained;

  /// Raises NSInvalidArgumentException for a nil signature.
  static NSInvocation *invocationWithMethodSignature(NSMethodSignature *signature);
  NSMethodSignature *methodSignature() { return _signature; }
  id target() { return _target; }
  void setTarget(id target);
  SEL selector() { return _selector; }
  void setSelector(SEL selector) { _selector = selector; }
  void retainArguments();
  BOOL argumentsRetained() { return _argumentsRetained; }
};
