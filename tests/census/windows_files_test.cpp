// The Windows build's reading of file times and file identities, as plain
// arithmetic (both builds run it).
#include "platform/windows_files.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(WindowsFileTime, NanosecondsSince1970WithoutOverflow) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::uint64_t ticks;
    std::int64_t nanoseconds;
  } cases[] = {
      {116444736000000000, 0},  // 1970-01-01
      // 2020-09-13 12:26:40.1234567, a time today's files have
      {132444736001234567, 1600000000123456700},
      {116444735999999999, -100},  // just before 1970
      {0, kMin},                   // 1601: before 1678, held
      {116444736000000000 + kMax / 100, kMax / 100 * 100},
      {116444736000000000 + kMax / 100 + 1, kMax},  // past 2262
      {0xFFFFFFFFFFFFFFFF, kMax},                   // no valid file time
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::fileTimeToUnixNanoseconds(c.ticks), c.nanoseconds) << c.ticks;
  }
}

TEST(WindowsFileIdentity, LongIdFirstThenIndexThenUnknown) {
  platform::IdentityAnswers refs;  // ReFS: IDs that differ only above 64 bits
  refs.hasLongId = true;
  refs.longVolume = 0x1122334455667788;
  refs.longId[0] = 0x07;
  refs.longId[8] = 0x01;
  refs.hasShortId = true;
  refs.shortVolume = 0x55667788;
  refs.shortIndex = 7;
  platform::IdentityAnswers sibling = refs;
  sibling.longId[8] = 0x02;
  const auto first = platform::identityFrom(refs);
  EXPECT_EQ(first.volume, 0x1122334455667788u);
  EXPECT_EQ(first.index, 7u);
  EXPECT_EQ(first.indexHigh, 1u);
  EXPECT_FALSE(first == platform::identityFrom(sibling));

  platform::IdentityAnswers older;  // no FileIdInfo: the 64-bit index
  older.hasShortId = true;
  older.shortVolume = 0xABCD;
  older.shortIndex = 0x123456789;
  const auto fallback = platform::identityFrom(older);
  EXPECT_TRUE(fallback.known());
  EXPECT_EQ(fallback.volume, 0xABCDu);
  EXPECT_EQ(fallback.indexHigh, 0u);
  EXPECT_EQ(fallback.index, 0x123456789u);

  platform::IdentityAnswers zeroLong = older;  // an ID of zero is no ID
  zeroLong.hasLongId = true;
  zeroLong.longVolume = 99;
  EXPECT_EQ(platform::identityFrom(zeroLong), fallback);

  platform::IdentityAnswers none;  // a network drive that numbers nothing
  none.hasLongId = true;
  none.hasShortId = true;
  none.shortVolume = 0xABCD;
  EXPECT_FALSE(platform::identityFrom(none).known());
  none.shortIndex = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(platform::identityFrom(none).known());
}

}  // namespace
