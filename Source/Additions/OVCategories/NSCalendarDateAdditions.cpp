// NSCalendarDate additions (category OVCategories): the ISO 8601 week number.
#include <OrvaneBase/OVCategories.h>

int weekOfYear(NSCalendarDate *self) {
  // A Monday-to-Sunday week belongs to the year of its Thursday, so the week
  // number follows from the Thursday's day of the year.
  const NSInteger dayOfWeek = ov::send<NSInteger>(self, OV_SEL(dayOfWeek));
  NSInteger dayOfYear;
  if (dayOfWeek == 4) {
    dayOfYear = ov::send<NSInteger>(self, OV_SEL(dayOfYear));
  } else {
    const NSInteger toThursday = dayOfWeek == 0 ? -3 : 4 - dayOfWeek;
    ov::AutoreleasePool pool;
    id thursday = ov::send<id>(self, OV_SEL(dateByAddingYears:months:days:hours:minutes:seconds:), NSInteger(0),
                               NSInteger(0), toThursday, NSInteger(0), NSInteger(0), NSInteger(0));
    dayOfYear = ov::send<NSInteger>(thursday, OV_SEL(dayOfYear));
  }
  return int((dayOfYear + 6) / 7);
}

OV_REGISTER_CATEGORY(NSCalendarDate, OVCategories) { cat.function<&weekOfYear>("weekOfYear"); }
