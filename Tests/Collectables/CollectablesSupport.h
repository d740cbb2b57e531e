// Objects that report their end, and looks at the collector's list.
#pragma once

#include <Foundation/Foundation.h>
#include <OrvaneBase/GCArray.h>
#include <OrvaneBase/GCDictionary.h>
#include <OrvaneBase/GCObject.h>

#include <functional>
#include <string>
#include <vector>

// A plain (not collectable) object.
struct CTTracked : NSObject {
  OV_DECLARE_CLASS(CTTracked)
  int _tag;
};

// A collectable object without contents.
struct CTNode : GCObject {
  OV_DECLARE_CLASS(CTNode)
  int _tag;
};

namespace ct {

// Tags of CTTracked and CTNode objects in the order they were freed.
std::vector<int> &freedTags();
// Runs inside -dealloc of CTTracked and CTNode objects, before they go.
extern std::function<void(id, int)> onDealloc;

CTTracked *newTracked(int tag);
CTNode *newNode(int tag);
GCMutableArray *newMutableArray();
GCMutableDictionary *newMutableDictionary();

// Objects in the collector's list, head excluded.
size_t listLength();
bool inList(id object);
id lastInList();

inline uint32_t flagsOf(id object) { return reinterpret_cast<GCObject *>(object)->gc.flags; }
inline NSUInteger countOf(id object) { return ov::send<NSUInteger>(object, OV_SEL(retainCount)); }
inline void release(id object) { ov::send<void>(object, OV_SEL(release)); }
inline id retain(id object) { return ov::send<id>(object, OV_SEL(retain)); }

// The reason of the platform exception fn raises ("" when none is raised,
// "<other>" for anything else); name receives its name.
std::string reasonOf(const std::function<void()> &fn, std::string *name = nullptr);

// Resets the dealloc log and hook.
struct Fresh {
  Fresh();
  ~Fresh();
};

} // namespace ct
