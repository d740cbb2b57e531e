// Zone abbreviations read from the system's zoneinfo (TZif) files.
#pragma once

#include "OVCalendar.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ov::cal {

class OV_CALENDAR_API ZoneInfoNames {
public:
  // The file of `name` below $TZDIR or /usr/share/zoneinfo; nullptr when it
  // is missing or malformed. `name` must already be a safe relative path.
  static const ZoneInfoNames *load(const std::string &name);
  // Parses the bytes of a TZif file (versions 1 to 4).
  static std::unique_ptr<ZoneInfoNames> parse(std::string_view bytes);

  // The abbreviation in use for this offset and daylight flag, the most
  // recent one when several were used; failing that, the most recent one
  // with the offset alone; "" when there is none.
  std::string lookup(int offset, bool daylight) const;

private:
  struct Entry {
    int offset;
    bool daylight;
    std::string abbreviation;
  };
  void add(int offset, bool daylight, std::string abbreviation);
  void addFooter(std::string_view rule);
  std::vector<Entry> entries_; // later entries are more recent
};

} // namespace ov::cal
