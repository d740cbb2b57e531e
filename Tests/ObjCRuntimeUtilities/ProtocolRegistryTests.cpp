// The protocol registry: explicit registration, the class scan, threads.
#include <Foundation/Foundation.h>
#include <OrvaneBase/OVObjCRuntime.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Checks how a protocol name is resolved: first from a table of registered records, then by
// scanning the classes, with a scan's find stored in the table. The first record stored under a
// name stays, so the tests use distinct names wherever an earlier lookup or registration would
// change the result. The table keeps pointers to records and is shared by the whole process, which
// is why the records made here are static. The last test runs registration and lookup from several
// threads at once.
struct RPAdopter : NSObject {
  OV_DECLARE_CLASS(RPAdopter)
};

} // namespace

OV_REGISTER_CLASS(RPAdopter, NSObject) {
  cls.protocol("RPFirstAdopted");
  cls.protocol("RPScanned");
  cls.protocol("RPShadowed");
}

namespace {

void *failingMalloc(size_t) { return nullptr; }
// A nonzero answer lets the failed allocation return null to its caller; without such a handler
// the runtime would abort the process.
int carryOn(id, int, const char *, va_list) { return 1; }

TEST(ProtocolRegistry, FindsAProtocolThatOnlyAClassDeclaresThenAnswersFromTheTable) {
  Protocol *declared = ov::protocolNamed("RPScanned");
  EXPECT_EQ(OVProtocolFromName("RPScanned"), declared);
  // The scan needs memory for its class list; the table does not.
  auto *realMalloc = _objc_malloc;
  objc_error_handler previous = objc_set_error_handler(carryOn);
  _objc_malloc = failingMalloc;
  Protocol *again = OVProtocolFromName("RPScanned");
  // The earlier scan stored only the name it was asked for, so this one is not in the table, and
  // without memory for the scan the lookup answers null.
  Protocol *unscanned = OVProtocolFromName("RPFirstAdopted"); // would need the scan
  // Put back before the checks, so that only the two lookups above run without memory.
  _objc_malloc = realMalloc;
  objc_set_error_handler(previous);
  EXPECT_EQ(again, declared);
  EXPECT_EQ(unscanned, nullptr);
  // The failed lookup left no trace: with memory available the same name is found.
  EXPECT_EQ(OVProtocolFromName("RPFirstAdopted"), ov::protocolNamed("RPFirstAdopted"));
}

TEST(ProtocolRegistry, TheFirstRegistrationWins) {
  static Protocol first = {nullptr, "RPDuplicate", nullptr, nullptr, nullptr};
  static char sameName[] = "RPDuplicate"; // an equal name at another address
  // The names are equal in text but not in address, so the duplicate is recognised only if the
  // registry compares characters.
  static Protocol second = {nullptr, sameName, nullptr, nullptr, nullptr};
  OVRegisterProtocol(&first);
  OVRegisterProtocol(&second);
  OVRegisterProtocol(nullptr);
  EXPECT_EQ(OVProtocolFromName("RPDuplicate"), &first);
  // A registered protocol also shadows one of the same name that a class declares.
  static Protocol shadow = {nullptr, "RPShadowed", nullptr, nullptr, nullptr};
  // Has to come before any lookup of this name, since a lookup would scan, store the class's own
  // record and make that one the first.
  OVRegisterProtocol(&shadow);
  EXPECT_EQ(OVProtocolFromName("RPShadowed"), &shadow);
}

TEST(ProtocolRegistry, AnUnknownNameAddsNothing) {
  EXPECT_EQ(OVProtocolFromName("RPNobodyDeclaresThis"), nullptr);
  EXPECT_EQ(OVProtocolFromName(nullptr), nullptr);
  static Protocol late = {nullptr, "RPNobodyDeclaresThis", nullptr, nullptr, nullptr};
  OVRegisterProtocol(&late); // not refused as "already registered"
  EXPECT_EQ(OVProtocolFromName("RPNobodyDeclaresThis"), &late);
  static Protocol nameless = {nullptr, nullptr, nullptr, nullptr, nullptr};
  OVRegisterProtocol(&nameless); // ignored
}

TEST(ProtocolRegistry, ConcurrentRegistrationsAndLookups) {
  constexpr int threads = 8, perThread = 100;
  // The registry keeps the records and their names for good.
  static std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int i = 0; i < threads * perThread; i++) n.push_back("RPThreaded" + std::to_string(i));
    return n;
  }();
  static std::vector<Protocol> protocols = [] {
    std::vector<Protocol> p(threads * perThread);
    // Each record points into a string in names, which is built first and never resized, so the
    // pointers stay valid.
    for (int i = 0; i < threads * perThread; i++) p[i] = {nullptr, names[i].c_str(), nullptr, nullptr, nullptr};
    return p;
  }();
  std::vector<std::thread> workers;
  // One slot per thread, so the workers count without a lock and the results are read after
  // joining.
  std::vector<int> misses(threads, 0);
  for (int t = 0; t < threads; t++)
    workers.emplace_back([t, &misses, perThread] {
      // Gives each thread its own range: thread 2 handles 200 to 299.
      for (int i = t * perThread; i < (t + 1) * perThread; i++) {
        OVRegisterProtocol(&protocols[i]);
        if (OVProtocolFromName(names[i].c_str()) != &protocols[i]) misses[t]++;
        // All threads also look up one common name, so reads of a shared entry overlap with the
        // insertions.
        if (!OVProtocolFromName("RPScanned")) misses[t]++;
      }
    });
  for (auto &w : workers) w.join();
  for (int t = 0; t < threads; t++) EXPECT_EQ(misses[t], 0);
  // Repeats every lookup after the joins, to catch an entry lost to another thread's later
  // insertion.
  for (int i = 0; i < threads * perThread; i++) EXPECT_EQ(OVProtocolFromName(names[i].c_str()), &protocols[i]);
}

} // namespace
