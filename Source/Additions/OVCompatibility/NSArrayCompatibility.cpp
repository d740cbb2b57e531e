// NSArray compatibility (category OVCompatibility): an array initialised with
// another array's elements or with copies of them.
#include <OrvaneBase/OVCompatibility.h>

#include <cstdlib>

NSArray *initWithArray(NSArray *self, NSArray *array, BOOL copyItems) {
  if (copyItems != YES) return ov::send<NSArray *>(self, OV_SEL(initWithArray:), array);
  const NSUInteger count = ov::send<NSUInteger>(array, OV_SEL(count));
  // The copies are owned here until the new array holds them; a -copy that
  // raises releases the ones already made.
  struct Copies {
    id *objects = nullptr;
    NSUInteger made = 0;
    ~Copies() {
      for (NSUInteger i = 0; i < made; ++i) ov::send<void>(objects[i], OV_SEL(release));
      free(objects);
    }
  } copies;
  if (count) {
    copies.objects = static_cast<id *>(calloc(count, sizeof(id)));
    if (!copies.objects) ov::raise(NSMallocException, "-[NSArray(OVCompatibility) initWithArray:copyItems:]: out of memory");
  }
  for (NSUInteger i = 0; i < count; ++i) {
    id element = ov::send<id>(array, OV_SEL(objectAtIndex:), i);
    copies.objects[i] = ov::send<id>(element, OV_SEL(copy));
    copies.made = i + 1;
  }
  return ov::send<NSArray *>(self, OV_SEL(initWithObjects:count:), static_cast<const id *>(copies.objects), count);
}

OV_REGISTER_CATEGORY(NSArray, OVCompatibility) { cat.function<&initWithArray>("initWithArray:copyItems:"); }
