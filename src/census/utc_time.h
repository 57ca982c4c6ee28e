// When a result was measured: seconds since 1970 in UTC, written as
// "2026-12-14T09:40:00Z" in JSON, and for people in text as
// "2026-12-14 10:40 CET" in the machine's zone (or "... UTC"). Plain
// arithmetic on the civil calendar; the machine's zone enters only through
// the offset it gives for the moment.
#pragma once

#include <cstdint>
#include <string>

namespace census {

// Seconds since 1970-01-01T00:00:00Z now.
std::int64_t utcNow();

// "YYYY-MM-DDTHH:MM:SSZ" for years 1970 to 9999.
std::string utcText(std::int64_t seconds);
// "YYYY-MM-DD HH:MM UTC", for people.
std::string utcShortText(std::int64_t seconds);

// A time zone at a moment: how far east of UTC its clocks are, and its short
// name ("CET"); an empty name is written as the offset ("UTC+05:30").
struct ZoneAt {
  std::int64_t offsetSeconds = 0;
  std::string name = "UTC";
};
// Which zone a moment is shown in: UTC, or the machine's own (daylight
// saving time is the moment's, so a time from last summer reads as it did).
using ZoneOf = ZoneAt (*)(std::int64_t utcSeconds);
ZoneAt utcZone(std::int64_t utcSeconds);
ZoneAt localZone(std::int64_t utcSeconds);
// "YYYY-MM-DD HH:MM ZONE", for people, in the zone `zoneOf` gives.
std::string shortTimeText(std::int64_t seconds, ZoneOf zoneOf);

// Reads utcText's form back. False for anything else: another form, a
// field out of range (February 30th, hour 24), a year before 1970.
bool utcFromText(const std::string& text, std::int64_t& seconds);

}  // namespace census
