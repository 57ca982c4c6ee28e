/*
 * Checks which probe program is chosen and what is said when none can be. chooseProbe gets the
 * candidate places and a check callback, so Disk can stand in for the file system and record each
 * path asked about. The tests fix the order of places, the refusal to fall back from a named
 * probe, and the exact wording of the errors.
 */
#include "census/probe_lookup.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/files.h"

namespace {

using platform::fromUtf8;
using platform::toUtf8;

// The places, and which of them hold a probe; every place looked at is noted.
struct Disk {
  std::set<std::string> files;
  std::set<std::string> folders;
  std::vector<std::string> looked;

  // An empty answer means the path is a usable probe; other text is the reason it is not, and ends
  // up inside the error message. The path is noted before it is judged, so failed lookups count
  // too. The callback keeps a pointer to this Disk, which has to outlive it.
  census::ProbeCheck check() {
    return [this](const platform::NativeString& path) -> std::string {
      looked.push_back(toUtf8(path));
      if (files.count(toUtf8(path))) return "";
      return folders.count(toUtf8(path)) ? "it is a folder" : "there is no such file";
    };
  }
};

census::ProbePlaces places(const std::string& option, const std::string& variable) {
  census::ProbePlaces result;
  result.option = fromUtf8(option);
  result.variable = fromUtf8(variable);
  // Order matters: the first of these that holds a probe wins.
  result.installed = {fromUtf8("/opt/bin/vstcensus-probe"),
                      fromUtf8("/opt/libexec/vstcensus/vstcensus-probe")};
  return result;
}

TEST(ProbeLookup, TheFirstPlaceInOrderIsTaken) {
  const std::string beside = "/opt/bin/vstcensus-probe";
  const std::string libexec = "/opt/libexec/vstcensus/vstcensus-probe";
  const struct {
    const char* name;
    std::string option, variable;
    std::set<std::string> files;
    std::string chosen;
  } cases[] = {
      {"beside before libexec", "", "", {beside, libexec}, beside},
      {"libexec when none beside", "", "", {libexec}, libexec},
      {"the variable before both", "", "/v/probe", {"/v/probe", beside}, "/v/probe"},
      {"the option before all",
       "/o/probe",
       "/v/probe",
       {"/o/probe", "/v/probe", beside},
       "/o/probe"},
  };
  for (const auto& c : cases) {
    Disk disk;
    disk.files = c.files;
    const census::ProbeChoice choice =
        census::chooseProbe(places(c.option, c.variable), disk.check());
    EXPECT_EQ(toUtf8(choice.probe), c.chosen) << c.name;
    EXPECT_EQ(choice.problem, "") << c.name;
  }
}

// What the person named is what they meant: no other place is tried.
TEST(ProbeLookup, ANamedProbeThatIsNoFileIsAnErrorNamingIt) {
  const struct {
    const char* name;
    std::string option, variable;
    bool folder;
    std::string said;
  } cases[] = {
      {"option missing", "/o/probe", "", false,
       "--probe names /o/probe as the probe, but there is no such file; nothing was scanned"},
      {"option a folder", "/o/probe", "/v/probe", true,
       "--probe names /o/probe as the probe, but it is a folder; nothing was scanned"},
      {"variable missing", "", "/v/probe", false,
       "VSTCENSUS_PROBE names /v/probe as the probe, but there is no such file; nothing was "
       "scanned"},
  };
  for (const auto& c : cases) {
    Disk disk;
    // Usable probes are left in the other places, and only the named one is taken away, so a wrong
    // fallback would succeed and show. For the folder case, /o/probe becomes a folder while
    // /v/probe stays a file; the choice still has to fail after one look.
    disk.files = {"/v/probe", "/opt/bin/vstcensus-probe"};
    if (!c.option.empty()) disk.files.erase(c.option);
    if (c.option.empty()) disk.files.erase(c.variable);
    if (c.folder) disk.folders = {c.option.empty() ? c.variable : c.option};
    const census::ProbeChoice choice =
        census::chooseProbe(places(c.option, c.variable), disk.check());
    EXPECT_TRUE(choice.probe.empty()) << c.name;
    EXPECT_EQ(choice.problem, c.said) << c.name;
    EXPECT_EQ(disk.looked.size(), 1u) << c.name;
  }
}

TEST(ProbeLookup, NoneFoundNamesEveryPlaceLooked) {
  Disk disk;
  // A folder in an installed place does not end the search as it does for a named probe: the next
  // place is tried, and the message lists both without giving the reason for either.
  disk.folders = {"/opt/bin/vstcensus-probe"};
  const census::ProbeChoice choice = census::chooseProbe(places("", ""), disk.check());
  EXPECT_TRUE(choice.probe.empty());
  EXPECT_EQ(choice.problem,
            "cannot find the probe: looked for /opt/bin/vstcensus-probe, "
            "/opt/libexec/vstcensus/vstcensus-probe; name it with --probe PATH or "
            "VSTCENSUS_PROBE; nothing was scanned");
}

}  // namespace
