/*
 * Turns seconds since 1970 into text and strict UTC text back into seconds, with its own calendar
 * arithmetic. Both directions count years from 1 March within eras of 400 years, so the leap day
 * comes last in a year. The short form first asks a zone function for the offset at that moment,
 * shifts the seconds by it and then formats them as if they were UTC.
 */
#include "census/utc_time.h"

#include <chrono>
#include <cstdio>

#include "platform/environment.h"
#include "text/terminal.h"

namespace census {
namespace {

constexpr std::int64_t kDaySeconds = 86400;

bool isLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so it must already be 1 to 12.
int daysIn(std::int64_t year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // January and February belong to the year before: 1970-01-01 is worked out as day 306 of 1969,
  // which gives 719468 - 719468 = 0.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // March is month 0 here, and (153 * m + 2) / 5 is the number of days before month m: 0 for
  // March, 31 for April.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct Civil {
  std::int64_t year;
  int month, day, hour, minute, second;
};

Civil civilFromSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / kDaySeconds;
  std::int64_t rest = seconds % kDaySeconds;
  // Division rounds towards zero, so a moment before 1970 borrows a day: -1 becomes day -1 and
  // second 86399, which is 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += kDaySeconds;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // Leap days are taken out before dividing by 365. On an era's last day, 146096, plain division
  // would give year 400; with the corrections it is 145999 / 365 = 399.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  Civil civil;
  civil.day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  civil.month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  // Months 1 and 2 were counted with the year before, so they get their year back here.
  civil.year = yearOfEra + era * 400 + (civil.month <= 2);
  civil.hour = static_cast<int>(rest / 3600);
  civil.minute = static_cast<int>(rest % 3600 / 60);
  civil.second = static_cast<int>(rest % 60);
  return civil;
}

// The digits at text[at, at + count) as a number; false where one is not a digit.
bool digits(const std::string& text, std::size_t at, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::int64_t utcNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string utcText(std::int64_t seconds) {
  const Civil c = civilFromSeconds(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ",
                static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
  return text;
}

std::string utcShortText(std::int64_t seconds) { return shortTimeText(seconds, utcZone); }

ZoneAt utcZone(std::int64_t) { return {}; }

ZoneAt localZone(std::int64_t utcSeconds) {
  ZoneAt zone;
  // On failure the whole answer is UTC's, whatever the call left in `zone`.
  if (!platform::localZoneAt(utcSeconds, zone.offsetSeconds, zone.name)) return utcZone(utcSeconds);
  return zone;
}

std::string shortTimeText(std::int64_t seconds, ZoneOf zoneOf) {
  ZoneAt zone = zoneOf(seconds);
  // Past the zones there are (UTC-12 to UTC+14), or before 1970 once moved
  // there: a zone the system made up, so the moment is shown in UTC.
  if (zone.offsetSeconds < -14 * 3600 || zone.offsetSeconds > 14 * 3600 ||
      seconds + zone.offsetSeconds < 0) {
    zone = utcZone(seconds);
  }
  std::string name = zone.name;
  if (name.empty()) {
    // The sign is written apart from the size: -12600 seconds are 210 minutes, shown as
    // "UTC-03:30".
    const std::int64_t minutes =
        (zone.offsetSeconds < 0 ? -zone.offsetSeconds : zone.offsetSeconds) / 60;
    char offset[16];
    std::snprintf(offset, sizeof offset, "UTC%c%02d:%02d", zone.offsetSeconds < 0 ? '-' : '+',
                  static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    name = zone.offsetSeconds == 0 ? "UTC" : offset;
  }
  const Civil c = civilFromSeconds(seconds + zone.offsetSeconds);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d ", static_cast<long long>(c.year),
                c.month, c.day, c.hour, c.minute);
  return text + text::terminalText(name);
}

// Leaves `seconds` untouched unless the whole text is accepted.
bool utcFromText(const std::string& text, std::int64_t& seconds) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return false;
  }
  int year, month, day, hour, minute, second;
  // The length check above keeps these positions inside the text.
  if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
      !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second)) {
    return false;
  }
  // The month is tested before daysIn uses it as an index. A leap second, written as 60, is
  // refused.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > daysIn(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  seconds = daysFromCivil(year, month, day) * kDaySeconds + hour * 3600 + minute * 60 + second;
  return true;
}

}  // namespace census
