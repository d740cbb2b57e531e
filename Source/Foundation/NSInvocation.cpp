/*
 * Holds a method signature, a target and a selector, and manages who owns them. The signature is
 * retained from creation to dealloc, while the target is only borrowed until retainArguments is
 * called. From then on a flag makes setTarget and dealloc balance the target's retain count.
 */
#include <Foundation/NSException.h>
#include <Foundation/NSInvocation.h>
#include <Foundation/NSMethodSignature.h>
#include <Foundation/NSString.h>

namespace {

void invocationDealloc(NSInvocation *self, SEL) {
  ov::send<void>(self->_signature, OV_SEL(release));
  // The target is released only if retainArguments took ownership; otherwise that reference
  // belongs to someone else.
  if (self->_argumentsRetained) ov::send<void>(self->_target, OV_SEL(release));
  ov::sendSuper<void>(NSInvocation::classObject(), self, OV_SEL(dealloc));
}

NSString *invocationDescription(NSInvocation *self, SEL) {
  return NSString::stringWithFormat("<NSInvocation: %p> selector %s target %p"_ns, (void *)self,
                                    self->_selector ? sel_getName(self->_selector) : "(none)", (void *)self->_target);
}

NSInvocation *classInvocation(NSMethodSignature *signature) {
  return NSInvocation::invocationWithMethodSignature(signature);
}

} // namespace

// A nil signature raises, so an invocation made here has one. The result is autoreleased.
NSInvocation *NSInvocation::invocationWithMethodSignature(NSMethodSignature *signature) {
  if (!signature)
    ov::raise(NSInvalidArgumentException, "+[NSInvocation invocationWithMethodSignature:]: nil method signature");
  auto *inv = reinterpret_cast<NSInvocation *>(ov::send<id>(alloc(), OV_SEL(init)));
  inv->_signature = reinterpret_cast<NSMethodSignature *>(ov::send<id>(signature, OV_SEL(retain)));
  return reinterpret_cast<NSInvocation *>(inv->autorelease());
}

void NSInvocation::setTarget(id target) {
  if (_argumentsRetained) {
    // Retaining the new target before releasing the old one keeps the object alive when both are
    // the same.
    ov::send<id>(target, OV_SEL(retain));
    ov::send<void>(_target, OV_SEL(release));
  }
  _target = target;
}

void NSInvocation::retainArguments() {
  // A second call must not retain again, since dealloc releases the target once.
  if (_argumentsRetained) return;
  _argumentsRetained = YES;
  ov::send<id>(_target, OV_SEL(retain));
}

OV_REGISTER_CLASS(NSInvocation, NSObject) {
  cls.ivar("_signature", &NSInvocation::_signature);
  cls.ivar("_target", &NSInvocation::_target);
  cls.ivar("_selector", &NSInvocation::_selector);
  cls.ivar("_argumentsRetained", &NSInvocation::_argumentsRetained);
  cls.classMethod<&classInvocation>("invocationWithMethodSignature:");
  cls.imp("dealloc", &invocationDealloc);
  cls.imp("description", &invocationDescription);
  cls.method<&NSInvocation::methodSignature>("methodSignature");
  cls.method<&NSInvocation::target>("target");
  cls.method<&NSInvocation::setTarget>("setTarget:");
  cls.method<&NSInvocation::selector>("selector");
  cls.method<&NSInvocation::setSelector>("setSelector:");
  cls.method<&NSInvocation::retainArguments>("retainArguments");
  cls.method<&NSInvocation::argumentsRetained>("argumentsRetained");
}
