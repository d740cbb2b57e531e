// Notification delivery, filters, and observers changing the table while a
// notification is being delivered.
#include "RunLoopTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ov::Ref;

// Checks which observers a notification center calls, in what order and with what content. Each
// test has its own center, and its observers are block targets that append "tag:name" to the
// shared log and then run an optional extra function. Comparing the whole log catches missing,
// extra and reordered deliveries alike, and it can be read right after a post because delivery
// happens inside the call. The center does not retain observers, so tests hold them in local Refs
// while posting.
struct Fixture : ::testing::Test {
  // Declared first and therefore destroyed last, after the log and the reference to the center.
  ov::AutoreleasePool pool;
  Ref<NSNotificationCenter> center = ov::adopt(reinterpret_cast<NSNotificationCenter *>(
      ov::send<id>(ov::send<id>(NSNotificationCenter::classObject(), OV_SEL(alloc)), OV_SEL(init))));
  std::vector<std::string> log;

  // The block captures the fixture by pointer, so the target must not be called after the test
  // ends. The log entry is written before the extra function runs, so a delivery is recorded even
  // if that function raises.
  Ref<RLBlockTarget> observer(const std::string &tag, std::function<void(id)> also = nullptr) {
    return ov::adopt(RLBlockTarget::make([this, tag, also](id note) {
      log.push_back(tag + ":" + rltest::utf8(reinterpret_cast<NSNotification *>(note)->name()));
      if (also) also(note);
    }));
  }
  // A null name or object leaves that filter open; with both null the observer hears everything
  // posted to this center.
  void add(RLBlockTarget *o, NSString *name, id object = nullptr) {
    center->addObserver(reinterpret_cast<id>(o), rltest::invokeSel(), name, object);
  }
};

using Notifications = Fixture;

TEST_F(Notifications, NameAndObjectFiltersSelectObservers) {
  Ref<NSObject> sender = ov::adopt(reinterpret_cast<NSObject *>(NSObject::alloc()->init()));
  Ref<NSObject> otherSender = ov::adopt(reinterpret_cast<NSObject *>(NSObject::alloc()->init()));
  auto byName = observer("byName"), byObject = observer("byObject"), all = observer("all"), both = observer("both");
  add(byName, "Ping"_ns);
  add(byObject, nullptr, reinterpret_cast<id>(sender.get()));
  add(all, nullptr);
  add(both, "Ping"_ns, reinterpret_cast<id>(otherSender.get()));

  // Matches by name, by object and the open observer, in the order they were added; "both" wants
  // the other sender.
  center->postNotificationName("Ping"_ns, reinterpret_cast<id>(sender.get()));
  // No sender and another name leave only the open observer.
  center->postNotificationName(NSString::stringWithUTF8String("Pong"), nullptr);
  // This string need not be the same object as the literal used for registering, so names have to
  // match by their text.
  center->postNotificationName(NSString::stringWithUTF8String("Ping"), reinterpret_cast<id>(otherSender.get()));
  EXPECT_EQ(log, (std::vector<std::string>{"byName:Ping", "byObject:Ping", "all:Ping", "all:Pong", "byName:Ping",
                                           "all:Ping", "both:Ping"}));
}

TEST_F(Notifications, ObserversAreNotRetainedAndRemovalStopsDelivery) {
  auto o = observer("o");
  NSUInteger before = o->retainCount();
  add(o, "A"_ns);
  add(o, "B"_ns);
  EXPECT_EQ(o->retainCount(), before);
  // Takes away only the registration for "A"; the one for "B" stays until the removal without a
  // name below. Of the three posts just the middle one is heard.
  center->removeObserver(reinterpret_cast<id>(o.get()), "A"_ns, nullptr);
  center->postNotificationName("A"_ns, nullptr);
  center->postNotificationName("B"_ns, nullptr);
  center->removeObserver(reinterpret_cast<id>(o.get()));
  center->postNotificationName("B"_ns, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"o:B"}));
}

TEST_F(Notifications, ObserversMayAddAndRemoveObserversDuringDelivery) {
  Ref<RLBlockTarget> second = observer("second");
  Ref<RLBlockTarget> late = observer("late");
  // Declared ahead of its block, which refers to it by reference and needs it filled by the time
  // of the post.
  Ref<RLBlockTarget> self_;
  Ref<RLBlockTarget> first = observer("first", [&](id) {
    center->removeObserver(reinterpret_cast<id>(second.get())); // later in this delivery: skipped
    add(late, "N"_ns);                                          // hears the next one only
  });
  self_ = observer("self", [&](id) { center->removeObserver(reinterpret_cast<id>(self_.get())); });
  add(self_, "N"_ns);
  add(first, "N"_ns);
  add(second, "N"_ns);
  // Delivery runs self, first, second. Self removes itself without making the loop miss first, and
  // first then drops second and adds late, neither of which is called in this round.
  center->postNotificationName("N"_ns, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"self:N", "first:N"}));
  log.clear();
  // Left in place, first would log again and register late a second time. With self and second
  // already gone, late alone remains.
  center->removeObserver(reinterpret_cast<id>(first.get()));
  center->postNotificationName("N"_ns, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"late:N"}));
}

TEST_F(Notifications, NotificationCarriesObjectAndUserInfo) {
  id seenObject = nullptr;
  NSDictionary *seenInfo = nullptr;
  auto o = observer("o", [&](id note) {
    auto *n = reinterpret_cast<NSNotification *>(note);
    seenObject = n->object();
    seenInfo = n->userInfo();
  });
  add(o, "Info"_ns);
  NSDictionary *info = NSDictionary::dictionaryWithObject("v"_ns, "k"_ns);
  center->postNotificationName("Info"_ns, reinterpret_cast<id>(center.get()), info);
  // Object and user info are compared as pointers: the observer must see the very objects that
  // were posted, not equal copies.
  EXPECT_EQ(seenObject, reinterpret_cast<id>(center.get()));
  EXPECT_EQ(seenInfo, info);
  NSNotification *n = NSNotification::notificationWithName("X"_ns, nullptr);
  EXPECT_EQ(rltest::utf8(n->name()), "X");
  EXPECT_EQ(n->object(), nullptr);
  EXPECT_EQ(n->userInfo(), nullptr);
}

TEST_F(Notifications, ExceptionsFromObserversReachThePoster) {
  auto o = observer("o", [](id) { ov::raise(NSGenericException, "observer failed"); });
  add(o, "E"_ns);
  // Caught by hand instead of with EXPECT_THROW so that the text can be checked too; FAIL is
  // reached only if the post returns normally.
  try {
    center->postNotificationName("E"_ns, nullptr);
    FAIL() << "no exception";
  } catch (ov::Exception &e) {
    EXPECT_STREQ(e.what(), "NSGenericException: observer failed");
  }
  EXPECT_THROW(center->postNotification(nullptr), ov::Exception);
}

TEST_F(Notifications, DefaultCenterIsOneObject) {
  EXPECT_EQ(NSNotificationCenter::defaultCenter(), NSNotificationCenter::defaultCenter());
  // The class message and the direct C++ call must lead to the same shared object.
  EXPECT_EQ(ov::send<id>(NSNotificationCenter::classObject(), OV_SEL(defaultCenter)),
            reinterpret_cast<id>(NSNotificationCenter::defaultCenter()));
}

} // namespace
