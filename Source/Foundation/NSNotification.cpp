// Notifications and the notification centre.
#include <Foundation/NSDictionary.h>
#include <Foundation/NSException.h>
#include <Foundation/NSNotification.h>
#include <Foundation/NSString.h>
#include <Foundation/OVRef.h>
#include <Foundation/NSAutoreleasePool.h>

#include "NSThreadPrivate.h"

#include <memory>
#include <mutex>
#include <vector>

// ---------------------------------------------------------------- NSNotification

NSNotification *NSNotification::notificationWithName(NSString *name, id object) {
  // The short form differs only in having no userInfo, so both forms share one path.
  return notificationWithName(name, object, nullptr);
}

NSNotification *NSNotification::notificationWithName(NSString *name, id object, NSDictionary *userInfo) {
  // The reference from alloc is handed to the autorelease pool, so the caller has to retain the
  // result to keep it. A nil name raises inside initWithName.
  auto *n = reinterpret_cast<NSNotification *>(ov::send<id>(classObject(), OV_SEL(alloc)));
  n = n->initWithName(name, object, userInfo);
  return reinterpret_cast<NSNotification *>(n->autorelease());
}

NSNotification *NSNotification::initWithName(NSString *name, id object, NSDictionary *userInfo) {
  if (!name) {
    // The raise does not return, so the caller never gets the object back to release it. It is let
    // go here while its fields are still empty.
    release();
    ov::raise(NSInvalidArgumentException, "-[NSNotification initWithName:object:userInfo:]: nil name");
  }
  // Copied, so that a mutable string changed later by the caller cannot rename the notification.
  // The object and userInfo are shared, not copied, and either may be nil.
  _name = reinterpret_cast<NSString *>(ov::send<id>(name, OV_SEL(copy)));
  _object = ov::send<id>(object, OV_SEL(retain));
  _userInfo = reinterpret_cast<NSDictionary *>(ov::send<id>(userInfo, OV_SEL(retain)));
  return this;
}

namespace {

id notificationInit(NSNotification *self, SEL, NSString *name, id object, NSDictionary *userInfo) {
  return reinterpret_cast<id>(self->initWithName(name, object, userInfo));
}
// Gives back the copy and the two retains taken by initWithName. The superclass call comes last
// because it frees the memory that holds the fields.
void notificationDealloc(NSNotification *self, SEL) {
  ov::send<void>(self->_name, OV_SEL(release));
  ov::send<void>(self->_object, OV_SEL(release));
  ov::send<void>(self->_userInfo, OV_SEL(release));
  ov::sendSuper<void>(NSNotification::classObject(), self, OV_SEL(dealloc));
}
NSString *notificationDescription(NSNotification *self, SEL) {
  return NSString::stringWithFormat("<NSNotification %p name: %@ object: %@ userInfo: %@>"_ns, (void *)self,
                                    self->_name, self->_object, self->_userInfo);
}
// Nothing here changes a notification after its init, so a copy can be the same object with one
// more retain.
id notificationCopy(NSNotification *self, SEL, NSZone *) { return self->retain(); }
// The C++ overloads share one name, so each selector gets a function of its own whose address is
// unambiguous.
NSNotification *classNotification(NSString *name, id object) {
  return NSNotification::notificationWithName(name, object, nullptr);
}
NSNotification *classNotificationUserInfo(NSString *name, id object, NSDictionary *userInfo) {
  return NSNotification::notificationWithName(name, object, userInfo);
}

} // namespace

OV_REGISTER_CLASS(NSNotification, NSObject) {
  cls.ivar("_name", &NSNotification::_name);
  cls.ivar("_object", &NSNotification::_object);
  cls.ivar("_userInfo", &NSNotification::_userInfo);
  cls.classMethod<&classNotification>("notificationWithName:object:");
  cls.classMethod<&classNotificationUserInfo>("notificationWithName:object:userInfo:");
  cls.imp("initWithName:object:userInfo:", &notificationInit);
  cls.method<&NSNotification::name>("name");
  cls.method<&NSNotification::object>("object");
  cls.method<&NSNotification::userInfo>("userInfo");
  cls.imp("dealloc", &notificationDealloc);
  cls.imp("description", &notificationDescription);
  cls.imp("copyWithZone:", &notificationCopy);
  cls.protocol("NSCopying");
}

// ---------------------------------------------------------------- NSNotificationCenter

namespace {

// One registration. Shared between the table and the snapshots that posts
// take, so a registration removed during delivery stays readable (and is
// skipped) until the last snapshot lets go of it.
struct Registration {
  // Not retained: an observer has to be removed before it is freed, or a later post would message
  // a dead object.
  id observer;
  // Called with the notification as its one argument.
  SEL selector;
  NSString *name; // retained copy; nil matches every name
  id object;      // not retained; nil matches every object
  // Cleared by removeMatching and read just before each delivery, possibly on different threads,
  // hence atomic.
  std::atomic<bool> live{true};
  ~Registration() { ov::send<void>(name, OV_SEL(release)); }
};

// The lock guards entries, which stay in the order of registration, and that is also the order of
// delivery.
struct ObserverTable {
  std::mutex lock;
  std::vector<std::shared_ptr<Registration>> entries;
};

ObserverTable *tableOf(NSNotificationCenter *center) { return static_cast<ObserverTable *>(center->_observers); }

// The identity test comes first and also makes two nil names equal. A nil and a non-nil name
// differ, so a registration for all names does not count as one for a particular name.
bool sameName(NSString *a, NSString *b) { return a == b || (a && b && a->isEqualToString(b)); }

id centerInit(NSNotificationCenter *self, SEL) {
  self = reinterpret_cast<NSNotificationCenter *>(ov::sendSuper<id>(NSNotificationCenter::classObject(), self,
                                                                     OV_SEL(init)));
  // Made only when the superclass init returned an object, and owned by the centre until
  // centerDealloc.
  if (self) self->_observers = new ObserverTable;
  return reinterpret_cast<id>(self);
}

void centerDealloc(NSNotificationCenter *self, SEL) {
  // Must precede the superclass call, after which self is gone. Deleting the table drops its share
  // in the registrations, whose destructors release their names.
  delete tableOf(self);
  self->_observers = nullptr;
  ov::sendSuper<void>(NSNotificationCenter::classObject(), self, OV_SEL(dealloc));
}

// A nil observer is ignored while a nil selector raises. Repeats are not looked for: adding the
// same observer twice gives two entries, and one post then calls it twice.
void centerAddObserver(NSNotificationCenter *self, SEL, id observer, SEL selector, NSString *name, id object) {
  ov::threading::noticeThreads();
  if (!observer) return;
  if (!selector)
    ov::raise(NSInvalidArgumentException, "-[NSNotificationCenter addObserver:selector:name:object:]: nil selector");
  auto reg = std::make_shared<Registration>();
  reg->observer = observer;
  reg->selector = selector;
  reg->name = reinterpret_cast<NSString *>(ov::send<id>(name, OV_SEL(copy)));
  reg->object = object;
  ObserverTable *table = tableOf(self);
  // The registration is complete by now, so the name is copied outside the lock and other threads
  // never see a half-filled entry.
  std::lock_guard<std::mutex> g(table->lock);
  table->entries.push_back(std::move(reg));
}

// Removes the registrations of observer matching name and object (nil: any).
void removeMatching(NSNotificationCenter *self, id observer, NSString *name, id object) {
  // Nil is a wildcard for name and object but not for the observer, so a nil observer removes
  // nothing.
  if (!observer) return;
  std::vector<std::shared_ptr<Registration>> removed; // released after the lock
  ObserverTable *table = tableOf(self);
  {
    std::lock_guard<std::mutex> g(table->lock);
    auto &v = table->entries;
    // keep is the next slot to fill as the survivors move down in order. With A, B, C and B
    // matching, A stays at 0, C moves from 2 to 1, and keep ends at 2.
    size_t keep = 0;
    for (size_t i = 0; i < v.size(); i++) {
      Registration *r = v[i].get();
      // A given name or object matches only registrations made with it. One made with a nil name
      // stays when a particular name is removed.
      bool match = r->observer == observer && (!name || sameName(r->name, name)) && (!object || r->object == object);
      if (match) {
        // Posts that took their snapshot earlier still hold this registration, and the cleared
        // flag is what makes them skip it.
        r->live.store(false, std::memory_order_release);
        removed.push_back(std::move(v[i]));
      } else {
        // The test avoids moving a shared_ptr onto itself while nothing has been removed yet.
        if (keep != i) v[keep] = std::move(v[i]);
        keep++;
      }
    }
    // Cuts off the slots past the survivors, whose pointers have been moved out.
    v.resize(keep);
  }
}

void centerRemoveObserver(NSNotificationCenter *self, SEL, id observer) {
  // With both wildcards, every registration of the observer goes.
  removeMatching(self, observer, nullptr, nullptr);
}
void centerRemoveObserverNameObject(NSNotificationCenter *self, SEL, id observer, NSString *name, id object) {
  removeMatching(self, observer, name, object);
}

// Delivers on the calling thread and returns once the observers have run. An observer added during
// delivery is not in the snapshot and first hears the next matching post.
void centerPostNotification(NSNotificationCenter *self, SEL, NSNotification *notification) {
  ov::threading::noticeThreads();
  if (!notification)
    ov::raise(NSInvalidArgumentException, "-[NSNotificationCenter postNotification:]: nil notification");
  NSString *name = notification->_name;
  id object = notification->_object;
  std::vector<std::shared_ptr<Registration>> snapshot;
  ObserverTable *table = tableOf(self);
  {
    // Held for the matching only. The mutex is not recursive, so an observer that added, removed
    // or posted while it was held would deadlock.
    std::lock_guard<std::mutex> g(table->lock);
    for (auto &r : table->entries)
      if ((!r->name || sameName(r->name, name)) && (!r->object || r->object == object)) snapshot.push_back(r);
  }
  // The notification stays alive while observers run, whatever they release.
  ov::Ref<NSObject> keep(reinterpret_cast<NSObject *>(notification));
  // The flag is read again before each call: if the first observer removes the second, the second
  // is not called, although the snapshot still lists it.
  for (auto &r : snapshot)
    if (r->live.load(std::memory_order_acquire)) ov::send<void>(r->observer, r->selector, notification);
}

// The notification is owned here rather than autoreleased, so posting needs
// no pool and leaves nothing behind in the caller's.
void postOwned(NSNotificationCenter *self, NSString *name, id object, NSDictionary *userInfo) {
  auto *n = reinterpret_cast<NSNotification *>(ov::send<id>(NSNotification::classObject(), OV_SEL(alloc)));
  // adopt takes over the reference from alloc without a further retain, and note drops it at the
  // end of the scope. An observer that wants to keep the notification must retain it.
  ov::Ref<NSNotification> note = ov::adopt(n->initWithName(name, object, userInfo));
  self->postNotification(note.get());
}
void centerPostName(NSNotificationCenter *self, SEL, NSString *name, id object) {
  postOwned(self, name, object, nullptr);
}
void centerPostNameUserInfo(NSNotificationCenter *self, SEL, NSString *name, id object, NSDictionary *userInfo) {
  postOwned(self, name, object, userInfo);
}

// Gives the class method a plain function; the instance itself is made in
// NSNotificationCenter::defaultCenter.
NSNotificationCenter *classDefaultCenter() { return NSNotificationCenter::defaultCenter(); }

} // namespace

NSNotificationCenter *NSNotificationCenter::defaultCenter() {
  // Made once and never freed: observers may be removed at any point of the
  // process's end.
  static NSNotificationCenter *center =
      reinterpret_cast<NSNotificationCenter *>(ov::send<id>(ov::send<id>(classObject(), OV_SEL(alloc)), OV_SEL(init)));
  return center;
}

OV_REGISTER_CLASS(NSNotificationCenter, NSObject) {
  // The encoding is written out as a plain pointer, since the table behind it is a C++ type known
  // only here.
  cls.ivar("_observers", &NSNotificationCenter::_observers, "^v");
  cls.classMethod<&classDefaultCenter>("defaultCenter");
  cls.imp("init", &centerInit);
  cls.imp("dealloc", &centerDealloc);
  cls.imp("addObserver:selector:name:object:", &centerAddObserver);
  cls.imp("removeObserver:", &centerRemoveObserver);
  cls.imp("removeObserver:name:object:", &centerRemoveObserverNameObject);
  cls.imp("postNotification:", &centerPostNotification);
  cls.imp("postNotificationName:object:", &centerPostName);
  cls.imp("postNotificationName:object:userInfo:", &centerPostNameUserInfo);
}
