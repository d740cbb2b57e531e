// Debug switches from the command line: every "--ZEM-Debug=<level>"
// argument adds <level> to one process-wide set, read once.
#include <OrvaneBase/OVCompatibility.h>
#include <OrvaneBase/OVDebug.h>

#include <Foundation/NSArray.h>
#include <Foundation/NSSet.h>

namespace {

NSMutableSet *buildDebugSet(NSProcessInfo *info) {
  static NSString *const prefix = "--ZEM-Debug="_ns;
  id arguments = ov::send<id>(info, OV_SEL(arguments));
  const NSUInteger count = ov::send<NSUInteger>(arguments, OV_SEL(count));
  id set = ov::send<id>(NSMutableSet::classObject(), OV_SEL(new));
  for (NSUInteger i = 0; i < count; ++i) {
    id argument = ov::send<id>(arguments, OV_SEL(objectAtIndex:), i);
    if (ov::send<BOOL>(argument, OV_SEL(hasPrefix:), prefix))
      ov::send<void>(set, OV_SEL(addObject:), ov::send<id>(argument, OV_SEL(substringFromIndex:), NSUInteger(12)));
  }
  return reinterpret_cast<NSMutableSet *>(set);
}

// -member: of the debug set, looked up once and then called directly.
struct MemberLookup {
  id set;
  SEL sel;
  id (*imp)(id, SEL, id);
};

const MemberLookup &memberLookup() {
  static const MemberLookup lookup = [] {
    MemberLookup m;
    m.sel = OV_SEL(member:);
    id info = ov::send<id>(NSProcessInfo::classObject(), OV_SEL(processInfo));
    m.set = ov::send<id>(info, OV_SEL(debugSet));
    m.imp = reinterpret_cast<id (*)(id, SEL, id)>(ov::send<IMP>(m.set, OV_SEL(methodForSelector:), m.sel));
    return m;
  }();
  return lookup;
}

} // namespace

NSMutableSet *debugSet(NSProcessInfo *self) {
  // The library's one reference: built on the first call from any thread,
  // never released.
  static NSMutableSet *const _debug_set = buildDebugSet(self);
  return _debug_set;
}

BOOL OVDebugSet(NSString *level) {
  const MemberLookup &m = memberLookup();
  return m.imp(m.set, m.sel, ov::asId(level)) ? YES : NO;
}

OV_REGISTER_CATEGORY(NSProcessInfo, OVCompatibility) { cat.function<&debugSet>("debugSet"); }
