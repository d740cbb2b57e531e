// Time zones of the calendar engine.
//
// Fixed offsets are computed here. Named zones take their offsets, daylight
// saving and transitions from ICU, which carries its own copy of the IANA
// data and so works on machines without zoneinfo files. ICU is reached
// through its C interface (OVIcu.h): each named zone keeps one ICU calendar
// in that zone, whose time is set to the instant asked about. ICU's English
// short names are poor for most of the world ("GMT+1" for Berlin), so the
// abbreviations come from the system's zoneinfo file of the same name when
// it can be read, matched by offset and daylight flag.
#include "OVCalendar.h"
#include "OVCalendarZoneInfo.h"

#include "OVIcu.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

namespace ov::cal {

namespace {

// Builds time zones, finds them by offset, name, abbreviation or host setting, and converts
// between instants and wall-clock times in them. A lookup ends in fixed or named, which return one
// shared object per key from a registry guarded by a single mutex; ZoneFactory makes the object on
// first use. A zone with a null icu_ answers from fixedOffset_ alone, while one with ICU data asks
// ICU for each instant and prefers abbreviations read from the zoneinfo file. Instants are seconds
// from a reference date and become Unix milliseconds before an ICU call.
constexpr int kMaxFixedOffset = 18 * 3600;

// A named zone's ICU calendar. Every question sets the calendar's time
// first, so questions about one zone take turns (zones are shared between
// threads).
//
// Reading offsets through a calendar computes every calendar field, so the
// offsets last read are kept for [from, to): the instant itself, or, once
// questions come near each other (a run of dates), the span between the
// zone's transitions around it. ICU reports a transition wherever the
// offsets (or the zone's name for them) change, so they hold across the
// whole span, and nearby instants are answered without asking ICU again.
// Finding the span costs two more questions, not worth it for dates far
// apart.
struct IcuZone {
  UCalendar *calendar;
  std::mutex lock;
  UDate from = NAN, to = NAN; // empty until the first question
  bool span = false;          // [from, to) runs from one transition to the next
  UDate lastMiss = NAN;       // the instant of the last question not answered from [from, to)
  int32_t raw = 0, dst = 0;
};

constexpr double kNear = 366 * 86400000.0;

// Whether `date` is near enough to the questions before to take a run of
// them for granted.
bool isNear(const IcuZone *z, UDate date) {
  return (date >= z->from - kNear && date < z->to + kNear) || fabs(date - z->lastMiss) < kNear;
}

IcuZone *icuOf(const void *p) { return static_cast<IcuZone *>(const_cast<void *>(p)); }
const ZoneInfoNames *namesOf(const void *p) { return static_cast<const ZoneInfoNames *>(p); }

// ICU counts milliseconds from the Unix epoch, so the shift comes before the scaling;
// nextTransitionAfter undoes both in the opposite order.
UDate toUDate(double t) { return (sanitizeInstant(t) + kUnixEpochToReference) * 1000.0; }

// The raw and daylight offsets in milliseconds at the instant `date`.
// With z->lock held.
bool offsetsLocked(IcuZone *z, UDate date, int32_t &raw, int32_t &dst) {
  if (date >= z->from && date < z->to) {
    raw = z->raw;
    dst = z->dst;
    return true;
  }
  UErrorCode status = U_ZERO_ERROR;
  ucal_setMillis(z->calendar, date, &status);
  raw = ucal_get(z->calendar, UCAL_ZONE_OFFSET, &status);
  dst = ucal_get(z->calendar, UCAL_DST_OFFSET, &status);
  if (U_FAILURE(status))
    return false;
  bool near = isNear(z, date);
  z->lastMiss = date;
  z->raw = raw;
  z->dst = dst;
  z->from = date;
  z->to = nextafter(date, HUGE_VAL);
  z->span = false;
  if (!near)
    return true;
  UDate before = 0, after = 0;
  bool hasBefore = ucal_getTimeZoneTransitionDate(z->calendar, UCAL_TZ_TRANSITION_PREVIOUS_INCLUSIVE, &before, &status);
  bool hasAfter = ucal_getTimeZoneTransitionDate(z->calendar, UCAL_TZ_TRANSITION_NEXT, &after, &status);
  if (U_SUCCESS(status)) {
    z->from = hasBefore ? before : -HUGE_VAL;
    z->to = hasAfter ? after : HUGE_VAL;
    z->span = true;
  }
  return true;
}

bool offsetsAt(const void *icu, UDate date, int32_t &raw, int32_t &dst) {
  IcuZone *z = icuOf(icu);
  std::lock_guard<std::mutex> guard(z->lock);
  return offsetsLocked(z, date, raw, dst);
}

// ICU's UTF-16 text as UTF-8, ill-formed units as U+FFFD.
std::string utf8Of(const UChar *u, int32_t n) {
  std::string out(static_cast<size_t>(n) * 3, '\0');
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, u, n, 0xFFFD, nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(len) : 0);
  return out;
}

// "GMT", "GMT+1", "GMT+5:30", "GMT-3:30:15": the short form of a fixed offset.
std::string shortOffsetName(int seconds) {
  if (seconds == 0)
    return "GMT";
  char buf[32];
  int a = seconds < 0 ? -seconds : seconds;
  char sign = seconds < 0 ? '-' : '+';
  int h = a / 3600, m = a / 60 % 60, s = a % 60;
  if (s != 0)
    snprintf(buf, sizeof buf, "GMT%c%d:%02d:%02d", sign, h, m, s);
  else if (m != 0)
    snprintf(buf, sizeof buf, "GMT%c%d:%02d", sign, h, m);
  else
    snprintf(buf, sizeof buf, "GMT%c%d", sign, h);
  return buf;
}

// "GMT+0100": the name of a fixed-offset zone.
std::string fixedZoneName(int seconds) {
  if (seconds == 0)
    return "GMT";
  char buf[32];
  int a = seconds < 0 ? -seconds : seconds;
  char sign = seconds < 0 ? '-' : '+';
  // Seconds appear only when there are any, so 19800 gives "GMT+0530" and 19815 gives
  // "GMT+053015". parseFixedName reads both forms back to the same offset, so a fixed zone can be
  // found again by its name.
  if (a % 60 != 0)
    snprintf(buf, sizeof buf, "GMT%c%02d%02d%02d", sign, a / 3600, a / 60 % 60, a % 60);
  else
    snprintf(buf, sizeof buf, "GMT%c%02d%02d", sign, a / 3600, a / 60 % 60);
  return buf;
}

bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z')
      x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z')
      y = static_cast<unsigned char>(y - 32);
    if (x != y)
      return false;
  }
  return true;
}

// Reads "GMT", "UTC", "GMT+1", "GMT+0100", "UTC-05:30", "GMT+01:00:30".
bool parseFixedName(std::string_view name, int &seconds) {
  if (name.size() < 3)
    return false;
  std::string_view prefix = name.substr(0, 3);
  if (!asciiEqualsIgnoringCase(prefix, "GMT") && !asciiEqualsIgnoringCase(prefix, "UTC"))
    return false;
  std::string_view rest = name.substr(3);
  if (rest.empty()) {
    seconds = 0;
    return true;
  }
  if (rest[0] != '+' && rest[0] != '-')
    return false;
  int sign = rest[0] == '-' ? -1 : 1;
  rest.remove_prefix(1);
  int parts[3] = {0, 0, 0};
  int count = 0;
  if (rest.find(':') != std::string_view::npos) {
    // h[h]:mm[:ss]
    size_t pos = 0;
    while (count < 3) {
      size_t digits = 0;
      int value = 0;
      while (pos < rest.size() && rest[pos] >= '0' && rest[pos] <= '9' && digits < 2) {
        value = value * 10 + (rest[pos] - '0');
        pos++;
        digits++;
      }
      if (digits == 0 || (count > 0 && digits != 2))
        return false;
      parts[count++] = value;
      if (pos == rest.size())
        break;
      if (rest[pos] != ':')
        return false;
      pos++;
    }
    if (pos != rest.size() || count < 2)
      return false;
  } else {
    // h, hh, hhmm or hhmmss
    for (char c : rest)
      if (c < '0' || c > '9')
        return false;
    // The digit count alone picks the layout: "+0530" is 5 hours 30 minutes, while three or five
    // digits, or none after the sign, are refused.
    size_t n = rest.size();
    if (n == 1 || n == 2) {
      parts[0] = std::stoi(std::string(rest));
    } else if (n == 4 || n == 6) {
      parts[0] = (rest[0] - '0') * 10 + (rest[1] - '0');
      parts[1] = (rest[2] - '0') * 10 + (rest[3] - '0');
      if (n == 6)
        parts[2] = (rest[4] - '0') * 10 + (rest[5] - '0');
    } else {
      return false;
    }
  }
  if (parts[1] > 59 || parts[2] > 59)
    return false;
  // The hour has no check of its own; the limit on the total covers it. "UTC-05:30" gives 5 * 3600
  // + 30 * 60 = 19800 and then -19800, "GMT+18" is just accepted at 64800, and "GMT+19" is
  // refused.
  int total = parts[0] * 3600 + parts[1] * 60 + parts[2];
  if (total > kMaxFixedOffset)
    return false;
  seconds = sign * total;
  return true;
}

// A zone name may become a path below the zoneinfo directory: only plain
// relative names qualify.
bool isSafeZoneFileName(std::string_view name) {
  if (name.empty() || name.size() > 128 || name[0] == '/' || name[0] == '.')
    return false;
  // A dot is accepted inside a component but not before another dot or right after a slash, so
  // neither ".." nor a component starting with a dot gets through; the check above covers the
  // first character.
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '+' || c == '/' || c == '.';
    if (!ok)
      return false;
    if (c == '.' && (i + 1 < name.size() && name[i + 1] == '.'))
      return false;
    if (c == '/' && i + 1 < name.size() && name[i + 1] == '.')
      return false;
  }
  return true;
}

// One lock covers both maps. Entries are added and not removed, so the pointers stay valid after
// the lock is released.
struct Registry {
  std::mutex lock;
  std::unordered_map<std::string, Zone *> byName;
  std::unordered_map<int, Zone *> byOffset;
};

Registry &registry() {
  // Zones are handed out as plain pointers for the life of the process.
  static Registry *r = new Registry;
  return *r;
}

struct AbbreviationEntry {
  const char *abbreviation;
  const char *zone;   // a zone that uses it
  int offset;         // what it stands for, seconds east of GMT
};

// withAbbreviation scans from the top and takes the first match, so an abbreviation shared by
// several regions means just the one listed here: "IST" is India and "CST" is Chicago. Standard
// and daylight names lead to the same zone and differ in the offset.
constexpr AbbreviationEntry kAbbreviations[] = {
    {"GMT", "GMT", 0},
    {"UTC", "UTC", 0},
    {"EST", "America/New_York", -18000},
    {"EDT", "America/New_York", -14400},
    {"CST", "America/Chicago", -21600},
    {"CDT", "America/Chicago", -18000},
    {"MST", "America/Denver", -25200},
    {"MDT", "America/Denver", -21600},
    {"PST", "America/Los_Angeles", -28800},
    {"PDT", "America/Los_Angeles", -25200},
    {"AKST", "America/Anchorage", -32400},
    {"AKDT", "America/Anchorage", -28800},
    {"HST", "Pacific/Honolulu", -36000},
    {"AST", "America/Halifax", -14400},
    {"ADT", "America/Halifax", -10800},
    {"NST", "America/St_Johns", -12600},
    {"NDT", "America/St_Johns", -9000},
    {"BRT", "America/Sao_Paulo", -10800},
    {"ART", "America/Argentina/Buenos_Aires", -10800},
    {"BST", "Europe/London", 3600},
    {"WET", "Europe/Lisbon", 0},
    {"WEST", "Europe/Lisbon", 3600},
    {"CET", "Europe/Paris", 3600},
    {"CEST", "Europe/Paris", 7200},
    {"EET", "Europe/Athens", 7200},
    {"EEST", "Europe/Athens", 10800},
    {"MSK", "Europe/Moscow", 10800},
    {"WAT", "Africa/Lagos", 3600},
    {"CAT", "Africa/Harare", 7200},
    {"EAT", "Africa/Nairobi", 10800},
    {"SAST", "Africa/Johannesburg", 7200},
    {"IST", "Asia/Kolkata", 19800},
    {"PKT", "Asia/Karachi", 18000},
    {"ICT", "Asia/Bangkok", 25200},
    {"WIB", "Asia/Jakarta", 25200},
    {"HKT", "Asia/Hong_Kong", 28800},
    {"SGT", "Asia/Singapore", 28800},
    {"PHT", "Asia/Manila", 28800},
    {"JST", "Asia/Tokyo", 32400},
    {"KST", "Asia/Seoul", 32400},
    {"AWST", "Australia/Perth", 28800},
    {"ACST", "Australia/Adelaide", 34200},
    {"ACDT", "Australia/Adelaide", 37800},
    {"AEST", "Australia/Sydney", 36000},
    {"AEDT", "Australia/Sydney", 39600},
    {"NZST", "Pacific/Auckland", 43200},
    {"NZDT", "Pacific/Auckland", 46800},
};

// Cuts the zone name out of a symbolic link's target: "/usr/share/zoneinfo/Europe/Berlin" gives
// "Europe/Berlin". A path that is not a link, or a target outside a zoneinfo tree, gives an empty
// string.
std::string linkTargetZoneName(const char *path) {
  char buf[1024];
  ssize_t n = readlink(path, buf, sizeof buf - 1);
  if (n <= 0)
    return {};
  buf[n] = 0;
  const char *p = strstr(buf, "zoneinfo/");
  if (p == nullptr)
    return {};
  p += strlen("zoneinfo/");
  // Debian also ships "posix/" and "right/" copies of the tree.
  if (strncmp(p, "posix/", 6) == 0)
    p += 6;
  return p;
}

} // namespace

struct ZoneFactory {
  static Zone *makeFixed(int seconds) {
    Zone *z = new Zone;
    z->name_ = fixedZoneName(seconds);
    z->fixedOffset_ = seconds;
    return z;
  }

  static Zone *makeNamed(const std::string &name) {
    // Names are at most 128 bytes (Zone::named), so at most 128 units.
    UChar id[130];
    int32_t idLength = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(id, 130, &idLength, name.data(), static_cast<int32_t>(name.size()), 0xFFFD, nullptr,
                         &status);
    if (U_FAILURE(status))
      return nullptr;
    // ICU answers a name it does not know with its unknown zone, "Etc/Unknown"
    // (a zone of that name is in its data too, and is one when asked for).
    UCalendar *calendar = ucal_open(id, idLength, "en_US", UCAL_GREGORIAN, &status);
    if (calendar == nullptr || U_FAILURE(status)) {
      if (calendar != nullptr)
        ucal_close(calendar);
      return nullptr;
    }
    UChar known[130];
    int32_t knownLength = ucal_getTimeZoneID(calendar, known, 130, &status);
    static const UChar kUnknown[] = u"Etc/Unknown";
    int32_t rawNow = ucal_get(calendar, UCAL_ZONE_OFFSET, &status); // the calendar opens at the present time
    auto isUnknown = [](const UChar *u, int32_t n) { return n == 11 && memcmp(u, kUnknown, 11 * sizeof(UChar)) == 0; };
    if (U_FAILURE(status) || (isUnknown(known, knownLength) && !isUnknown(id, idLength))) {
      ucal_close(calendar);
      return nullptr;
    }
    Zone *z = new Zone;
    z->name_ = name;
    z->icu_ = new IcuZone{calendar, {}};
    z->fixedOffset_ = rawNow / 1000;
    if (isSafeZoneFileName(name))
      z->names_ = ZoneInfoNames::load(name);
    return z;
  }
};

const Zone *Zone::gmt() {
  static const Zone *g = fixed(0);
  return g;
}

// The lookup and the insertion happen under one lock, so callers asking for the same offset get
// the same pointer. Offsets beyond 18 hours either way give null.
const Zone *Zone::fixed(int secondsFromGMT) {
  if (secondsFromGMT > kMaxFixedOffset || secondsFromGMT < -kMaxFixedOffset)
    return nullptr;
  Registry &r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.byOffset.find(secondsFromGMT);
  if (it != r.byOffset.end())
    return it->second;
  Zone *z = ZoneFactory::makeFixed(secondsFromGMT);
  r.byOffset.emplace(secondsFromGMT, z);
  return z;
}

const Zone *Zone::named(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.find('\0') != std::string_view::npos)
    return nullptr;
  int seconds = 0;
  // "UTC" stays a named zone (its own abbreviation); offsets spelled as
  // names become the fixed zones.
  if (name != "UTC" && parseFixedName(name, seconds))
    return fixed(seconds);
  // Offsets that do not read as one ("GMT+19", "UTC+123") are refused here
  // rather than left to ICU's more lenient reading of custom zone ids.
  if (name.size() > 3 && (name[3] == '+' || name[3] == '-') &&
      (asciiEqualsIgnoringCase(name.substr(0, 3), "GMT") || asciiEqualsIgnoringCase(name.substr(0, 3), "UTC")))
    return nullptr;
  std::string key(name);
  // fixed takes the same lock, and std::mutex is not recursive, so the call to it has to come
  // before this point.
  Registry &r = registry();
  // Held while ICU and the zoneinfo file are read: a zone is made once.
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.byName.find(key);
  if (it != r.byName.end())
    return it->second;
  Zone *made = ZoneFactory::makeNamed(key);
  if (made != nullptr)
    r.byName.emplace(key, made);
  return made;
}

// The table comes before the offset parser, so "UTC" yields the named zone. offset receives the
// meaning of the abbreviation, not the zone's present offset: "EST" gives America/New_York and
// -18000 even in summer. It is left untouched when the table's zone cannot be made or nothing
// matches.
const Zone *Zone::withAbbreviation(std::string_view abbreviation, int *offset) {
  for (const AbbreviationEntry &e : kAbbreviations) {
    if (asciiEqualsIgnoringCase(abbreviation, e.abbreviation)) {
      const Zone *z = named(e.zone);
      if (z != nullptr && offset != nullptr)
        *offset = e.offset;
      return z;
    }
  }
  int seconds = 0;
  if (parseFixedName(abbreviation, seconds)) {
    if (offset != nullptr)
      *offset = seconds;
    return fixed(seconds);
  }
  return nullptr;
}

const Zone *Zone::detectSystem() {
  if (const char *tz = getenv("TZ"); tz != nullptr && *tz != 0) {
    std::string_view v(tz);
    if (v[0] == ':')
      v.remove_prefix(1);
    if (size_t p = v.find("zoneinfo/"); p != std::string_view::npos) {
      v.remove_prefix(p + strlen("zoneinfo/"));
      if (v.substr(0, 6) == "posix/")
        v.remove_prefix(6);
    }
    if (const Zone *z = named(v))
      return z;
    // POSIX rule strings ("UTC0", "CET-1CEST,M3.5.0,M10.5.0/3") and
    // unknown names fall through to the files of the host.
    if (v == "UTC0" || v == "GMT0")
      return gmt();
  }
  std::string link = linkTargetZoneName("/etc/localtime");
  if (!link.empty())
    if (const Zone *z = named(link))
      return z;
  if (FILE *f = fopen("/etc/timezone", "r")) {
    char buf[256] = {0};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    std::string_view v(buf, n);
    while (!v.empty() && (v.back() == '\n' || v.back() == ' ' || v.back() == '\r'))
      v.remove_suffix(1);
    if (const Zone *z = named(v))
      return z;
  }
  // ICU's own detection; its unknown zone is not a zone named() makes.
  UChar host[130];
  UErrorCode status = U_ZERO_ERROR;
  int32_t hostLength = ucal_getHostTimeZone(host, 130, &status);
  if (U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING)
    if (const Zone *z = named(utf8Of(host, hostLength)))
      return z;
  return gmt();
}

int Zone::offsetAt(double t) const {
  if (icu_ == nullptr)
    return fixedOffset_;
  int32_t raw = 0, dst = 0;
  if (!offsetsAt(icu_, toUDate(t), raw, dst))
    return fixedOffset_;
  return (raw + dst) / 1000;
}

double Zone::daylightSavingAt(double t) const {
  if (icu_ == nullptr)
    return 0;
  int32_t raw = 0, dst = 0;
  return offsetsAt(icu_, toUDate(t), raw, dst) ? dst / 1000.0 : 0;
}

bool Zone::isDaylightAt(double t) const { return daylightSavingAt(t) != 0; }

std::string Zone::abbreviationAt(double t) const {
  if (icu_ == nullptr)
    return shortOffsetName(fixedOffset_);
  int offset = offsetAt(t);
  bool daylight = isDaylightAt(t);
  if (names_ != nullptr) {
    std::string found = namesOf(names_)->lookup(offset, daylight);
    if (!found.empty()) {
      if (found[0] == '+' || found[0] == '-')
        return shortOffsetName(offset); // numeric names such as "-03"
      return found;
    }
  }
  std::string utf8;
  {
    IcuZone *z = icuOf(icu_);
    std::lock_guard<std::mutex> guard(z->lock);
    UChar u[64];
    UErrorCode status = U_ZERO_ERROR;
    UCalendarDisplayNameType type = daylight ? UCAL_SHORT_DST : UCAL_SHORT_STANDARD;
    int32_t n = ucal_getTimeZoneDisplayName(z->calendar, type, "en_US", u, 64, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      std::u16string longer(static_cast<size_t>(n), u'\0');
      status = U_ZERO_ERROR;
      n = ucal_getTimeZoneDisplayName(z->calendar, type, "en_US", reinterpret_cast<UChar *>(longer.data()), n, &status);
      if (U_SUCCESS(status))
        utf8 = utf8Of(reinterpret_cast<const UChar *>(longer.data()), n);
    } else if (U_SUCCESS(status)) {
      utf8 = utf8Of(u, n);
    }
  }
  if (utf8.empty())
    return shortOffsetName(offset);
  return utf8;
}

double Zone::utcFromLocal(double local, int preferredOffset) const {
  local = sanitizeInstant(local);
  if (icu_ == nullptr)
    return sanitizeInstant(local - fixedOffset_);
  UDate wall = toUDate(local);
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  IcuZone *z = icuOf(icu_);
  std::lock_guard<std::mutex> guard(z->lock);
  // A wall time read with the offset of the span remembered that lands two
  // days or more inside the span can be read no other way (the offsets on
  // either side of any change differ by less), so ICU would answer the same.
  constexpr double kMargin = 48 * 3600 * 1000.0;
  const double at = wall - (z->raw + z->dst);
  if (z->span && at - z->from >= kMargin && z->to - at >= kMargin)
    return sanitizeInstant(local - (z->raw + z->dst) / 1000);
  // The calendar's time stands for the wall time here.
  ucal_setMillis(z->calendar, wall, &status);
  ucal_getTimeZoneOffsetFromLocal(z->calendar, UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, &raw, &dst, &status);
  if (U_FAILURE(status))
    return sanitizeInstant(local - fixedOffset_);
  int first = (raw + dst) / 1000;
  status = U_ZERO_ERROR;
  ucal_getTimeZoneOffsetFromLocal(z->calendar, UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_LATTER, &raw, &dst, &status);
  int second = U_FAILURE(status) ? first : (raw + dst) / 1000;
  int chosen = (second != first && preferredOffset == second) ? second : first;
  double utc = sanitizeInstant(local - chosen);
  // In a run of wall times, the span of the instant found answers the next.
  UDate found = toUDate(utc);
  if (isNear(z, found))
    offsetsLocked(z, found, raw, dst);
  else
    z->lastMiss = found;
  return utc;
}

// INT32_MIN can equal no real offset, so a repeated time resolves to its earlier instant.
double Zone::utcFromLocal(double local) const { return utcFromLocal(local, INT32_MIN); }

bool Zone::nextTransitionAfter(double t, double &transition) const {
  if (icu_ == nullptr)
    return false;
  IcuZone *z = icuOf(icu_);
  UDate date = toUDate(t);
  std::lock_guard<std::mutex> guard(z->lock);
  if (z->span && date >= z->from && date < z->to) { // no transition between here and `to`
    if (z->to == HUGE_VAL)
      return false;
    transition = z->to / 1000.0 - kUnixEpochToReference;
    return true;
  }
  UErrorCode status = U_ZERO_ERROR;
  ucal_setMillis(z->calendar, date, &status);
  UDate next = 0;
  if (!ucal_getTimeZoneTransitionDate(z->calendar, UCAL_TZ_TRANSITION_NEXT, &next, &status) || U_FAILURE(status))
    return false;
  transition = next / 1000.0 - kUnixEpochToReference;
  return true;
}

} // namespace ov::cal
