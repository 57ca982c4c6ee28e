// When a result was measured: seconds since 1970 in UTC, written as
// "2026-12-14T09:40:00Z" in JSON and "2026-12-14 09:40 UTC" in text. Plain
// arithmetic on the civil calendar, so no time zone of the machine enters.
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

// Reads utcText's form back. False for anything else: another form, a
// field out of range (February 30th, hour 24), a year before 1970.
bool utcFromText(const std::string& text, std::int64_t& seconds);

}  // namespace census
