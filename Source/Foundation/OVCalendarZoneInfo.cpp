// Reads the designations of a TZif file: its local time types in the order
// the transitions use them, then the names of the POSIX rule at its end,
// which govern the present and the future.
#include "OVCalendarZoneInfo.h"

#include <stdio.h>
#include <stdlib.h>

namespace ov::cal {

namespace {

// Turns the bytes of a zoneinfo file into a list of abbreviations, each with its offset and
// daylight flag, ordered from oldest to most recent use. load reads the file and hands it to
// parse, which checks the header and block sizes before touching the data, then calls add for the
// local time types and addFooter for the closing rule. The order of those calls matters, because
// add moves a repeated entry to the end and lookup searches from the end.
constexpr size_t kMaxFileSize = 1 << 20;
constexpr size_t kHeaderSize = 44;

uint32_t readBE32(const unsigned char *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

struct Counts {
  uint32_t isut, isstd, leap, time, type, chars;
};

// Checks the 44-byte header that starts at offset at, and fills version and the six counts, stored
// big-endian from byte 20 on. The first size test keeps the subtraction from wrapping below zero.
bool readHeader(std::string_view bytes, size_t at, char &version, Counts &c) {
  if (bytes.size() < at || bytes.size() - at < kHeaderSize)
    return false;
  auto *p = reinterpret_cast<const unsigned char *>(bytes.data()) + at;
  if (p[0] != 'T' || p[1] != 'Z' || p[2] != 'i' || p[3] != 'f')
    return false;
  version = static_cast<char>(p[4]);
  c.isut = readBE32(p + 20);
  c.isstd = readBE32(p + 24);
  c.leap = readBE32(p + 28);
  c.time = readBE32(p + 32);
  c.type = readBE32(p + 36);
  c.chars = readBE32(p + 40);
  // Generous limits that keep every size computation below far from overflow.
  return c.type >= 1 && c.type <= 256 && c.chars <= 65536 && c.time <= 1000000 &&
         c.leap <= 100000 && c.isut <= 256 && c.isstd <= 256;
}

// Bytes of the data after a header: transition times, a one-byte type index for each, six-byte
// types, the name characters, leap records and two flag arrays. With 2 transitions, 2 types and 8
// characters it is 8 + 2 + 12 + 8 = 30 for four-byte times and 38 for eight-byte ones.
size_t blockSize(const Counts &c, size_t timeSize) {
  return size_t(c.time) * timeSize + c.time + size_t(c.type) * 6 + c.chars +
         size_t(c.leap) * (timeSize + 4) + c.isstd + c.isut;
}

// One POSIX designation: letters, or anything between '<' and '>'.
bool readDesignation(std::string_view &s, std::string &out) {
  out.clear();
  if (!s.empty() && s[0] == '<') {
    size_t close = s.find('>');
    // close counts from the '<', so a value below 2 means empty brackets. For "<-03>3" it is 4,
    // the name is "-03" and "3" is left in s for the offset.
    if (close == std::string_view::npos || close < 2)
      return false;
    out = std::string(s.substr(1, close - 1));
    s.remove_prefix(close + 1);
    return true;
  }
  size_t n = 0;
  while (n < s.size() && ((s[n] >= 'A' && s[n] <= 'Z') || (s[n] >= 'a' && s[n] <= 'z')))
    n++;
  if (n < 3)
    return false;
  out = std::string(s.substr(0, n));
  s.remove_prefix(n);
  return true;
}

// [+-]hh[:mm[:ss]], seconds west of UTC as POSIX writes them.
bool readPosixOffset(std::string_view &s, int &secondsWest) {
  int sign = 1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
  }
  int parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; i++) {
    if (i > 0) {
      if (s.empty() || s[0] != ':')
        break;
      s.remove_prefix(1);
    }
    int digits = 0, value = 0;
    while (!s.empty() && s[0] >= '0' && s[0] <= '9' && digits < 3) {
      value = value * 10 + (s[0] - '0');
      s.remove_prefix(1);
      digits++;
    }
    if (digits == 0)
      return false;
    parts[i] = value;
  }
  secondsWest = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
  return true;
}

} // namespace

void ZoneInfoNames::add(int offset, bool daylight, std::string abbreviation) {
  if (abbreviation.empty())
    return;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->offset == offset && it->daylight == daylight && it->abbreviation == abbreviation) {
      entries_.erase(it);
      break;
    }
  }
  entries_.push_back(Entry{offset, daylight, std::move(abbreviation)});
}

void ZoneInfoNames::addFooter(std::string_view rule) {
  std::string standardName, daylightName;
  int standardWest = 0;
  if (!readDesignation(rule, standardName) || !readPosixOffset(rule, standardWest))
    return;
  // POSIX counts west as positive, so the sign turns: "CET-1CEST,M3.5.0,M10.5.0/3" reads as -3600
  // west and adds CET at 3600.
  add(-standardWest, false, standardName);
  if (rule.empty() || rule[0] == ',')
    return;
  if (!readDesignation(rule, daylightName))
    return;
  // Without an offset of its own, daylight time is one hour ahead of standard time: -3600 - 3600 =
  // -7200 west, so CEST is added at 7200.
  int daylightWest = standardWest - 3600;
  if (!rule.empty() && rule[0] != ',' && !readPosixOffset(rule, daylightWest))
    return;
  add(-daylightWest, true, daylightName);
}

std::unique_ptr<ZoneInfoNames> ZoneInfoNames::parse(std::string_view bytes) {
  char version = 0;
  Counts c{};
  if (!readHeader(bytes, 0, version, c))
    return nullptr;
  size_t at = kHeaderSize;
  size_t timeSize = 4;
  // Version 2 and later repeat the data with eight-byte times after the four-byte block. That
  // first block is only measured and skipped, and the second header replaces the counts.
  if (version >= '2') {
    size_t skip = blockSize(c, 4);
    if (bytes.size() - at < skip)
      return nullptr;
    at += skip;
    if (!readHeader(bytes, at, version, c))
      return nullptr;
    at += kHeaderSize;
    timeSize = 8;
  }
  size_t size = blockSize(c, timeSize);
  if (bytes.size() - at < size)
    return nullptr;
  auto *data = reinterpret_cast<const unsigned char *>(bytes.data()) + at;
  const unsigned char *indexes = data + size_t(c.time) * timeSize;
  const unsigned char *types = indexes + c.time;
  const char *chars = reinterpret_cast<const char *>(types + size_t(c.type) * 6);

  // A type is six bytes: a four-byte signed offset, a daylight flag and the index where its name
  // starts. An index out of range or a name with no NUL leaves name empty, which add ignores.
  auto entryOf = [&](uint32_t i, int &offset, bool &daylight, std::string &name) {
    const unsigned char *t = types + size_t(i) * 6;
    offset = static_cast<int32_t>(readBE32(t));
    daylight = t[4] != 0;
    uint32_t start = t[5];
    name.clear();
    if (start >= c.chars)
      return;
    uint32_t end = start;
    while (end < c.chars && chars[end] != 0)
      end++;
    if (end < c.chars) // designations are NUL-terminated inside the table
      name.assign(chars + start, end - start);
  };

  auto names = std::unique_ptr<ZoneInfoNames>(new ZoneInfoNames);
  std::vector<bool> used(c.type, false);
  // Type 0 applies before the first transition, so it counts as used and is added ahead of the
  // transitions below. Types that no transition refers to go in first and so rank as oldest.
  used[0] = true;
  for (uint32_t i = 0; i < c.time; i++)
    if (indexes[i] < c.type)
      used[indexes[i]] = true;
  int offset;
  bool daylight;
  std::string name;
  for (uint32_t i = 0; i < c.type; i++) {
    if (!used[i]) {
      entryOf(i, offset, daylight, name);
      names->add(offset, daylight, name);
    }
  }
  entryOf(0, offset, daylight, name);
  names->add(offset, daylight, name);
  for (uint32_t i = 0; i < c.time; i++) {
    if (indexes[i] >= c.type)
      return nullptr;
    entryOf(indexes[i], offset, daylight, name);
    names->add(offset, daylight, name);
  }
  if (timeSize == 8) {
    std::string_view rest = bytes.substr(at + size);
    if (rest.size() >= 2 && rest[0] == '\n') {
      size_t end = rest.find('\n', 1);
      if (end != std::string_view::npos)
        names->addFooter(rest.substr(1, end - 1));
    }
  }
  return names;
}

const ZoneInfoNames *ZoneInfoNames::load(const std::string &name) {
  const char *dir = getenv("TZDIR");
  std::string path = (dir != nullptr && *dir != 0) ? dir : "/usr/share/zoneinfo";
  path += '/';
  path += name;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr)
    return nullptr;
  std::string bytes;
  char buf[16384];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    bytes.append(buf, n);
    if (bytes.size() > kMaxFileSize) {
      fclose(f);
      return nullptr;
    }
  }
  fclose(f);
  return parse(bytes).release();
}

std::string ZoneInfoNames::lookup(int offset, bool daylight) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->offset == offset && it->daylight == daylight)
      return it->abbreviation;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->offset == offset)
      return it->abbreviation;
  return {};
}

} // namespace ov::cal
