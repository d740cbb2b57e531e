// Notifications: a name, an object and an optional user-info dictionary,
// delivered synchronously by a notification centre to every observer whose
// name and object filters match.
//
// Observers are not retained (an observer removes itself before it goes
// away). Posting takes a snapshot of the matching observers, so observers may
// add or remove observers, themselves included, while a notification is
// being delivered: one removed during delivery is not called afterwards, one
// added during delivery first hears the next notification.
#pragma once

#include <Foundation/NSObject.h>

struct NSString;
struct NSDictionary;

struct OV_EXPORT NSNotification : NSObject {
  OV_DECLARE_CLASS(NSNotification)
  NSString *_name;
  id _object;
  NSDictionary *_userInfo;

  static NSNotification *notificationWithName(NSString *name, id object);
  static NSNotification *notificationWithName(NSString *name, id object, NSDictionary *userInfo);
  NSNotification *initWithName(NSString *name, id object, NSDictionary *userInfo);
  NSString *name() { return _name; }
  id object() { return _object; }
  NSDictionary *userInfo() { return _userInfo; }
};

struct OV_EXPORT NSNotificationCenter : NSObject {
  OV_DECLARE_CLASS(NSNotificationCenter)
  void *_observers; ///< the centre's observer table (private)

  static NSNotificationCenter *defaultCenter();

  /// A nil name matches every name, a nil object every object.
  void addObserver(id observer, SEL selector, NSString *name, id object) {
    ov::send<void>(this, OV_SEL(addObserver:selector:name:object:), observer, selector, name, object);
  }
  void removeObserver(id observer) { ov::send<void>(this, OV_SEL(removeObserver:), observer); }
  /// Removes the observer's registrations that match name and object (nil
  /// matches any).
  void removeObserver(id observer, NSString *name, id object) {
    ov::send<void>(this, OV_SEL(removeObserver:name:object:), observer, name, object);
  }
  void postNotification(NSNotification *notification) {
    ov::send<void>(this, OV_SEL(postNotification:), notification);
  }
  void postNotificationName(NSString *name, id object) {
    ov::send<void>(this, OV_SEL(postNotificationName:object:), name, object);
  }
  void postNotificationName(NSString *name, id object, NSDictionary *userInfo) {
    ov::send<void>(this, OV_SEL(postNotificationName:object:userInfo:), name, object, userInfo);
  }
};
