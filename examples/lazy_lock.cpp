// Use a lazy lock.
//
//   lazy_lock   a lock that costs almost nothing while the program has one
//               thread, and becomes a real lock when a second thread starts
#include <OrvaneBase/OrvaneBase.h>

#include <cstdio>
#include <thread>

namespace {

// Made once, by whichever thread asks first; the location owns it.
NSLock *tableLock;
int table[4];

NSLock *theTableLock() { return ov_cast<NSLock>(newLockAt(OVLazyLock::classObject(), reinterpret_cast<id *>(&tableLock))); }

void addToTable(int slot) {
  NSLock *l = theTableLock();
  l->lock();
  table[slot]++;
  l->unlock();
}

const char *className(id o) { return ov_cast<NSObject>(o)->isa->name; }

} // namespace

int main() {
  ov::AutoreleasePool pool;

  // One thread: the lock only counts, and reports misuse all the same.
  addToTable(0);
  std::printf("single-threaded: the lock is an %s\n", className(ov::asId(theTableLock())));
  try {
    theTableLock()->unlock(); // not held
  } catch (const ov::Exception &e) {
    std::printf("misuse: %s\n", e.what());
  }

  // A second thread (std::thread here; NSThread announces itself before it
  // runs): at its next operation the lock becomes a plain NSLock.
  std::thread worker([] {
    for (int i = 0; i < 1000; i++) addToTable(1);
  });
  for (int i = 0; i < 1000; i++) addToTable(2);
  worker.join();
  std::printf("after a second thread: the lock is an %s\n", className(ov::asId(theTableLock())));
  std::printf("table: %d %d %d\n", table[0], table[1], table[2]);

  // The same location always answers the same lock.
  std::printf("one lock: %s\n", theTableLock() == tableLock ? "yes" : "no");
  tableLock->release(); // the program is done with it
  return 0;
}
