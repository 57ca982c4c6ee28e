// The POSIX side of running a probe that turns on the census: through its
// step area and its lifeline, the two channels it shares with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/children.h"
#include "platform/files.h"
#include "platform/leftovers.h"

namespace {

using End = platform::ChildRun::End;

platform::ChildRun runHelper(const std::string& command) {
  return platform::runChild(platform::siblingProgram("census_test_child"),
                            platform::fromUtf8(command), {});
}

// A probe that cuts its step area short would end the census by SIGBUS when
// it reads the last step: the area's size is sealed before the probe starts.
TEST(ProbeChannels, AProbeCannotShrinkItsStepArea) {
  const platform::ChildRun run = runHelper("shrink-steps");
  EXPECT_EQ(run.end, End::exited);
  EXPECT_EQ(run.out, "refused");
  EXPECT_EQ(run.step, "");
}

// A lifeline filled to the brim (64 KiB) reads as ended in one call once its
// writers are gone, and as held while one is left, however much it holds.
TEST(ProbeChannels, AFullLifelineIsDrainedAtOnce) {
  const struct {
    std::size_t bytes;
    bool writerLeft;
  } cases[] = {{0, false}, {64 * 1024, false}, {64 * 1024, true}, {10, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + (c.writerLeft ? " held" : " closed"));
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    const std::string bytes(c.bytes, 'x');
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (!c.writerLeft) close(ends[1]);
    EXPECT_EQ(platform::lifelineEnded(ends[0]), !c.writerLeft);
    close(ends[0]);
    if (c.writerLeft) close(ends[1]);
  }
  // And through a whole run: the child fills it and ends.
  const platform::ChildRun run = runHelper("lifeline:65536");
  EXPECT_EQ(run.end, End::exited);
  EXPECT_EQ(run.code, 0u);
}

}  // namespace
