// Calendar dates: the input is a format and a text on two lines, read for
// any fault; and a text read with the full numeric format, written with it
// and read again, names the same instant.
#include "FuzzSupport.h"

#include <cstring>

#include <Foundation/NSCalendarDate.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ovfuzz::Input in;
  const uint8_t *nl = static_cast<const uint8_t *>(memchr(data, '\n', size));
  if (nl) {
    NSString *format = ovfuzz::text(data, (size_t)(nl - data));
    NSString *value = ovfuzz::text(nl + 1, size - (size_t)(nl - data) - 1);
    if (format && value)
      if (NSCalendarDate *d = NSCalendarDate::dateWithString(value, format)) (void)d->descriptionWithCalendarFormat(format);
  }
  NSString *full = OV_STR("%Y-%m-%d %H:%M:%S %z");
  NSString *whole = ovfuzz::text(data, size);
  if (!whole) return 0;
  NSCalendarDate *d = NSCalendarDate::dateWithString(whole, full);
  if (!d) return 0;
  NSString *written = d->descriptionWithCalendarFormat(full);
  NSCalendarDate *again = NSCalendarDate::dateWithString(written, full);
  OV_FUZZ_CHECK(again != nil, "written as " + ovfuzz::str(written));
  OV_FUZZ_CHECK(again->timeIntervalSinceReferenceDate() == d->timeIntervalSinceReferenceDate(),
                "written as " + ovfuzz::str(written));
  return 0;
}
