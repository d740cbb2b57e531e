// NSArray additions (category OVCategories): where an object belongs in a
// sorted array, by function or by selector.
#include <OrvaneBase/OVCategories.h>

namespace {

using ElementAt = id (*)(id, SEL, NSUInteger);

void refuse(const char *reason) { ov::raise(NSGenericException, "%s", reason); }

// Binary search to a place among the elements equal to the item (or to the
// item's place), then a linear step past every element that does not sort
// after it. compare(element) answers the item's order against the element.
template <class Compare> NSUInteger insertionIndex(NSArray *self, Compare &&compare) {
  const NSUInteger count = ov::send<NSUInteger>(self, OV_SEL(count));
  if (count == 0) return 0;
  SEL at = OV_SEL(objectAtIndex:);
  auto elementAt = reinterpret_cast<ElementAt>(ov::send<IMP>(self, OV_SEL(methodForSelector:), at));
  auto element = [&](NSUInteger i) { return elementAt ? elementAt(ov::asId(self), at, i) : ov::send<id>(self, at, i); };
  NSUInteger lower = 0, upper = count, index = count / 2;
  while (lower != upper) {
    const NSComparisonResult order = compare(element(index));
    if (order == NSOrderedAscending)
      upper = index;
    else if (order == NSOrderedDescending)
      lower = index + 1;
    else
      break;
    index = lower + (upper - lower) / 2;
  }
  while (index < count && compare(element(index)) != NSOrderedAscending) ++index;
  return index;
}

} // namespace

NSUInteger insertionPosition(NSArray *self, id item, NSComparator sorter, void *context) {
  if (!item) refuse("Attempt to find position for nil object in array");
  if (!sorter) refuse("Attempt to find position with null comparator");
  return insertionIndex(self, [&](id element) { return sorter(item, element, context); });
}

NSUInteger insertionPosition(NSArray *self, id item, SEL comp) {
  if (!item) refuse("Attempt to find position for nil object in array");
  if (!comp) refuse("Attempt to find position with null comparator");
  using Compare = NSComparisonResult (*)(id, SEL, id);
  auto imp = reinterpret_cast<Compare>(ov::send<IMP>(item, OV_SEL(methodForSelector:), comp));
  if (!imp) refuse("Attempt to find position with unknown method");
  return insertionIndex(self, [&](id element) { return imp(item, comp, element); });
}

OV_REGISTER_CATEGORY(NSArray, OVCategories) {
  cat.function<static_cast<NSUInteger (*)(NSArray *, id, NSComparator, void *)>(&insertionPosition)>(
      "insertionPosition:usingFunction:context:");
  cat.function<static_cast<NSUInteger (*)(NSArray *, id, SEL)>(&insertionPosition)>(
      "insertionPosition:usingSelector:");
}
