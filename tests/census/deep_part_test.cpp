// The deep part of a probe's output: read and classified, put into the
// report for the output, summed up for the table, and kept in the cache.
#include "census/deep_part.h"

#include <gtest/gtest.h>

#include <string>

#include "census/cache/cache.h"
#include "census/cache/json_import.h"
#include "census/cache/sqlite.h"
#include "census/classify.h"
#include "census/output.h"
#include "test_cache.h"

namespace {

using census::Status;
using End = platform::ChildRun::End;

// Classes 0 and 2 are audio classes, 1 is a controller.
const std::string kReport =
    R"({"vendor":"V","classes":[{"cid":"A0","category":"Audio Module Class","name":"Comp {1}"},)"
    R"({"cid":"C1","category":"Component Controller Class","name":"Ctl"},)"
    R"({"cid":"A2","category":"Audio Module Class","name":"Gate"}]})";

// The line a probe writes for a class that came up. The index goes in as a bare number and the
// rest is fixed, so later expectations lean on these values: 2 main and 1 aux input channels, 2
// output channels, one event input, 14 parameters and an editor. It gives no visible parameter
// count, and its outcome is under "instance", not "status".
std::string okLine(int index) {
  return R"({"class":)" + std::to_string(index) +
         R"(,"cid":"X","instance":"ok","audioInputs":[{"name":"In","channels":2,"type":"main"},)"
         R"({"name":"Side","channels":1,"type":"aux"}],"audioOutputs":[{"name":"Out","channels":2,)"
         R"("type":"main"}],"eventInputs":[{"name":"MIDI","channels":16,"type":"main"}],)"
         R"("eventOutputs":[],"latency":0,"parameterCount":14,"editor":true,"findings":[]})";
}

// The line for a class that refused a call. The code is fixed to kResultFalse, so tests that need
// another code, such as "exception", spell out their own line.
std::string failedLine(int index, const char* call) {
  return R"({"class":)" + std::to_string(index) + R"(,"cid":"X","instance":"failed","call":")" +
         call + R"(","code":"kResultFalse","findings":[]})";
}

// The closing line. Its count is of the class lines before it, refused classes included; teardown
// lines and a refused entry point do not count, so one class with its teardown ends in 1.
std::string deepEnd(int count) { return R"({"deepEnd":)" + std::to_string(count) + "}"; }

// The line that follows a class's facts once it was torn down. The outcome is put in as raw JSON,
// so the caller brings the quotes, and may add further members after the value.
std::string teardownLine(int index, const std::string& outcome = "\"ok\"") {
  return R"({"class":)" + std::to_string(index) + R"(,"teardown":)" + outcome + "}";
}
// Used as an outcome for teardownLine, this is a value followed by two more members: the line
// becomes {"class":0,"teardown":"failed","call":"terminate","code":"exception"}.
const std::string kThrewInTerminate = R"("failed","call":"terminate","code":"exception")";

// A finished child run made by hand, so that no probe has to be started. The code goes with the
// end: an exit status for exited, a signal number such as 11 for signalled. The step is the last
// one the probe named, which is how a break gets tied to a class.
platform::ChildRun probeRun(End end, std::uint32_t code, std::string out, std::string step = "") {
  platform::ChildRun run;
  run.end = end;
  run.code = code;
  run.out = std::move(out);
  run.step = std::move(step);
  return run;
}

// Flattens the records into text such as "0:ok 2:crashed ", in the order they are held. Each entry
// ends in a space, so expected strings do too, and an empty string means no record was kept. Every
// record has to hold a string under "status".
std::string statuses(const census::DeepPart& deep) {
  std::string text;
  for (const census::ClassInstance& instance : deep.instances) {
    const auto json = census::Json::parse(instance.json);
    text += std::to_string(instance.classIndex) + ":" + json["status"].get<std::string>() + " ";
  }
  return text;
}

// Output that keeps to the form gives its classes: indices rising, at most one teardown right
// after its own class, a refused entry point only where no class is told, and a matching count as
// the last line. A break inside a class adds a record for the class the step names, while a break
// in a "deep:" step adds none. Output that breaks the form is badOutput and loses even the classes
// read before the bad line.
TEST(DeepPart, EveryEndOfADeepProbe) {
  const std::string r = kReport + "\n";
  // Valid JSON, so only its depth can get it refused: 20 arrays inside the line's own object make
  // 21 levels.
  const std::string nested =
      "{\"class\":0,\"cid\":\"X\",\"instance\":\"ok\",\"x\":" + std::string(20, '[') +
      std::string(20, ']') + "}";
  // The status is the whole module's, and need not match its classes: with a throw in teardown the
  // module is Status::instance though its class record still says ok.
  struct Case {
    const char* name;
    End end;
    std::uint32_t code;
    std::string out;
    std::string step;
    Status status;
    std::string instances;  // class:status of each record kept
  } cases[] = {
      {"all came up", End::exited, 0, r + okLine(0) + "\n" + okLine(2) + "\n" + deepEnd(2) + "\n",
       "release", Status::ok, "0:ok 2:ok "},
      {"CRLF lines", End::exited, 0, kReport + "\r\n" + okLine(0) + "\r\n" + deepEnd(1) + "\r\n",
       "release", Status::ok, "0:ok "},
      {"no audio class", End::exited, 0, r + deepEnd(0) + "\n", "release", Status::ok, ""},
      {"one refused initialize", End::exited, 0,
       r + okLine(0) + "\n" + failedLine(2, "initialize") + "\n" + deepEnd(2) + "\n", "release",
       Status::instance, "0:ok 2:failed "},
      // The module's own exit(0) in the middle of the deep part.
      {"no end line", End::exited, 0, r + okLine(0) + "\n", "class 2: setActive", Status::crashed,
       "0:ok 2:crashed "},
      {"crash, line cut short", End::signalled, 11, r + okLine(0) + "\n" + okLine(2).substr(0, 40),
       "class 2: setActive", Status::crashed, "0:ok 2:crashed "},
      {"hang in the first class", End::timedOut, 0, r, "class 0: process", Status::timeout,
       "0:timeout "},
      {"crash before the report", End::signalled, 11, "", "class 1", Status::crashed, ""},
      {"crash in release after the end", End::signalled, 11,
       r + okLine(0) + "\n" + deepEnd(1) + "\n", "deep: release", Status::crashed, "0:ok "},
      // The module's own exit in the deep part is a crash there, whatever its status.
      {"exit 1 in the deep part", End::exited, 1, r + okLine(0) + "\n", "class 2: setActive",
       Status::crashed, "0:ok 2:crashed "},
      {"exit 2 in the deep part", End::exited, 2, r, "class 0: setActive", Status::crashed,
       "0:crashed "},
      {"exit 7 in the deep part", End::exited, 7, r, "class 0: setActive", Status::crashed,
       "0:crashed "},
      {"exit 1 in release after the end", End::exited, 1, r + deepEnd(0) + "\n", "deep: release",
       Status::crashed, ""},
      {"deep lines that could not be written", End::exited, 1, r + okLine(0) + "\n", "deep: write",
       Status::crashed, "0:ok "},
      {"torn down", End::exited, 0,
       r + okLine(0) + "\n" + teardownLine(0) + "\n" + deepEnd(1) + "\n", "deep: release",
       Status::ok, "0:ok "},
      {"teardown threw", End::exited, 0,
       r + okLine(0) + "\n" + teardownLine(0, kThrewInTerminate) + "\n" + deepEnd(1) + "\n",
       "deep: release", Status::instance, "0:ok "},
      {"teardown of another class", End::exited, 0,
       r + okLine(0) + "\n" + teardownLine(2) + "\n" + deepEnd(1) + "\n", "deep: release",
       Status::badOutput, ""},
      {"teardown told twice", End::exited, 0,
       r + okLine(0) + "\n" + teardownLine(0) + "\n" + teardownLine(0) + "\n" + deepEnd(1) + "\n",
       "deep: release", Status::badOutput, ""},
      {"teardown before any class", End::exited, 0, r + teardownLine(0) + "\n" + deepEnd(0) + "\n",
       "deep: release", Status::badOutput, ""},
      {"entry point refused", End::exited, 0,
       r + R"({"entryRefused":"ModuleEntry"})" + "\n" + deepEnd(0) + "\n", "deep: release",
       Status::instance, ""},
      {"entry point refused after a class", End::exited, 0,
       r + okLine(0) + "\n" + R"({"entryRefused":"ModuleEntry"})" + "\n" + deepEnd(1) + "\n",
       "deep: release", Status::badOutput, ""},
      {"a class after the entry point refused", End::exited, 0,
       r + R"({"entryRefused":"ModuleEntry"})" + "\n" + okLine(0) + "\n" + deepEnd(1) + "\n",
       "deep: release", Status::badOutput, ""},
      {"crash in the exit point", End::signalled, 11,
       r + okLine(0) + "\n" + teardownLine(0) + "\n" + deepEnd(1) + "\n", "deep: exit",
       Status::crashed, "0:ok "},
      {"teardown of no known outcome", End::exited, 0,
       r + okLine(0) + "\n" + teardownLine(0, "\"maybe\"") + "\n" + deepEnd(1) + "\n",
       "deep: release", Status::badOutput, ""},
      // Lines no probe writes.
      {"miscounted end", End::exited, 0, r + okLine(0) + "\n" + deepEnd(2) + "\n", "release",
       Status::badOutput, ""},
      {"line after the end", End::exited, 0, r + deepEnd(0) + "\n" + okLine(0) + "\n", "release",
       Status::badOutput, ""},
      {"class out of range", End::exited, 0, r + okLine(3) + "\n" + deepEnd(1) + "\n", "release",
       Status::badOutput, ""},
      {"classes out of order", End::exited, 0,
       r + okLine(2) + "\n" + okLine(0) + "\n" + deepEnd(2) + "\n", "release", Status::badOutput,
       ""},
      {"nested too deep", End::exited, 0, r + nested + "\n" + deepEnd(1) + "\n", "release",
       Status::badOutput, ""},
      {"not an object", End::exited, 0, r + "[1]\n" + deepEnd(1) + "\n", "release",
       Status::badOutput, ""},
      {"unknown instance status", End::exited, 0,
       r +
           R"({"class":0,"cid":"X","instance":"maybe"})"
           "\n" +
           deepEnd(1) + "\n",
       "release", Status::badOutput, ""},
      {"failed without its call", End::exited, 0,
       r +
           R"({"class":0,"cid":"X","instance":"failed"})"
           "\n" +
           deepEnd(1) + "\n",
       "release", Status::badOutput, ""},
  };
  // The same steps for each case: classify the run as a deep one, then compare the module's status
  // and the records kept. The name is printed on failure, as the cases share these lines.
  for (const auto& c : cases) {
    const census::ModuleResult result =
        census::classify("m.vst3", probeRun(c.end, c.code, c.out, c.step), true);
    // Comparing the names rather than the enum values makes a failure print readable words.
    EXPECT_STREQ(census::statusName(result.status), census::statusName(c.status)) << c.name;
    // For the badOutput cases this checks that nothing is left over. "miscounted end" tells one
    // good class but claims 2, so the expected text is empty and not "0:ok ".
    EXPECT_EQ(statuses(result.deep), c.instances) << c.name;
    // That the deep part was asked for has to be kept even where nothing of it arrived, as in the
    // crash before the report; deepResumeClass goes by this flag.
    EXPECT_TRUE(result.deep.asked) << c.name;
  }
}

// A class's facts come before its teardown: a break after them is the
// teardown's, and the facts stay.
TEST(DeepPart, TeardownHasItsOwnOutcome) {
  // The report is the first line of the output, and the deep lines follow it.
  const std::string r = kReport + "\n";
  // The expected teardown is the exact text dump() gives, so it is compact. A plain "ok" stays a
  // string, while a failed or broken teardown becomes an object with the call and either its code
  // or its status.
  struct Case {
    const char* name;
    End end;
    std::string out, step;
    std::string teardown;  // class 0's "teardown" member; empty: none
  } cases[] = {
      {"torn down", End::exited, r + okLine(0) + "\n" + teardownLine(0) + "\n" + deepEnd(1) + "\n",
       "deep: release", R"("ok")"},
      {"threw", End::exited,
       r + okLine(0) + "\n" + teardownLine(0, kThrewInTerminate) + "\n" + deepEnd(1) + "\n",
       "deep: release", R"({"call":"terminate","code":"exception"})"},
      {"crashed in it", End::signalled, r + okLine(0) + "\n", "class 0: terminate",
       R"({"call":"terminate","status":"crashed"})"},
      {"hung in it", End::timedOut, r + okLine(0) + "\n", "class 0: controller terminate",
       R"({"call":"controller terminate","status":"timeout"})"},
      {"crashed before its facts", End::signalled, r, "class 0: setActive", ""},
  };
  // The cases differ in where the run stopped. With okLine(0) read and a step in class 0, the
  // break is put into that class's teardown; without the facts line, the same kind of break is the
  // class's own status.
  for (const auto& c : cases) {
    const census::ModuleResult result = census::classify(
        "m.vst3", probeRun(c.end, c.end == End::exited ? 0 : 11, c.out, c.step), true);
    // The first record is read next, so an empty list has to end the test here. Even the crash
    // before the facts leaves a record, made from the step alone.
    ASSERT_FALSE(result.deep.instances.empty()) << c.name;
    const auto instance = census::Json::parse(result.deep.instances[0].json);
    // An absent member is turned into the empty string, which is what the case that broke before
    // its facts expects.
    EXPECT_EQ(instance.contains("teardown") ? instance["teardown"].dump() : "", c.teardown)
        << c.name;
    // Where there is a teardown there were facts, and the 14 parameters from okLine show that
    // adding the outcome did not replace them. The case without a teardown wrote no facts, so
    // there is nothing to look for.
    if (!c.teardown.empty()) {
      EXPECT_EQ(instance["parameterCount"], 14) << c.name;
    }
  }
}

// Every step after the report is the deep part's, so a break there costs
// the plain report nothing.
TEST(DeepPart, StepsOfTheDeepPart) {
  // A deep step is "class", a number, a colon and a call, or "deep:" with a call. A leading
  // "thread: " changes nothing about that.
  for (const char* step : {"class 0: setActive", "class 12: release", "deep: release",
                           "deep: write", "thread: class 1: process", "thread: deep: exit"}) {
    EXPECT_TRUE(census::isDeepStep(step)) << step;
  }
  // Near misses, which belong to the plain part. "class 3" has no call after it, "class x" has no
  // number, and "deep" has no colon. Taking "class 3" for a deep step would turn a crash while the
  // report is still being made into one that costs the report nothing.
  for (const char* step :
       {"", "release", "class 3", "load", "class x: setActive", "deep", "thread: class 3"}) {
    EXPECT_FALSE(census::isDeepStep(step)) << step;
  }
  // A fault on a module's thread names the class the main thread was in.
  std::size_t index = 0;
  // Both results are filled in by deepStep, so they are checked only once it has said that it
  // matched. The index starts at 0, which makes the 4 proof that it was written.
  std::string call;
  ASSERT_TRUE(census::deepStep("thread: class 4: process", index, call));
  EXPECT_EQ(index, 4u);
  EXPECT_EQ(call, "process");
}

// A probe that broke off in a class is started again from the next audio
// class of the report; a later break carries on from there, and what no
// probe reached is marked so.
TEST(DeepPart, ABrokenClassHidesNoneAfterIt) {
  // Audio classes 0, 2, 3 and 5; 1 and 4 are controllers.
  const std::string report =
      R"({"vendor":"V","classes":[{"cid":"A0","category":"Audio Module Class","name":"A"},)"
      R"({"cid":"C1","category":"Component Controller Class","name":"C"},)"
      R"({"cid":"A2","category":"Audio Module Class","name":"B"},)"
      R"({"cid":"A3","category":"Audio Module Class","name":"D"},)"
      R"({"cid":"C4","category":"Component Controller Class","name":"E"},)"
      R"({"cid":"A5","category":"Audio Module Class","name":"F"}]})";
  // The class to go on from is an index into the report's whole list, not a count of audio
  // classes. After class 0 comes 2, since 1 is a controller, and after 3 comes 5 for the same
  // reason.
  struct ResumeCase {
    std::string step;
    bool finished;
    std::size_t from;
  } resumes[] = {
      {"class 0: setActive", false, 2},
      {"class 2: terminate", false, 3},  // in its teardown, its facts kept
      {"thread: class 3: process", false, 5},
      {"class 5: process", false, census::kNoClass},  // the last audio class
      {"deep: release", false, census::kNoClass},     // no class to go on past
      {"deep: setHostContext", false, census::kNoClass},
      {"class 0: setActive", true, census::kNoClass},
  };
  // Only the step and the finished flag vary. The case with finished set repeats the first step,
  // so the flag alone turns its answer from 2 into kNoClass.
  for (const ResumeCase& c : resumes) {
    census::DeepPart deep;
    deep.asked = true;
    deep.finished = c.finished;
    EXPECT_EQ(census::deepResumeClass(report, c.step, deep), c.from) << c.step;
  }
  // Two more reasons not to go on: the run was not asked for a deep part, or there is no report to
  // look up the next audio class in.
  census::DeepPart none, asked;
  asked.asked = true;
  EXPECT_EQ(census::deepResumeClass(report, "class 0: setActive", none), census::kNoClass);
  EXPECT_EQ(census::deepResumeClass("", "class 0: setActive", asked), census::kNoClass);

  // Class 0 crashed; a second probe scanned 2 and hung in 3; a third had no
  // report (the module failed to load this time): 5 was never reached.
  census::ModuleResult result = census::classify(
      "m.vst3", probeRun(End::signalled, 11, report + "\n", "class 0: setActive"), true);
  // probeRun sets no time, so the tests put in their own: 1 here and 2 for the second probe, which
  // should add up to 3.
  result.seconds = 1;
  ASSERT_EQ(result.status, Status::crashed);
  // A resumed probe gives the whole report again and then only the classes from its starting
  // point, so its first class line may be 2. The hang in 3 gets its record from the step.
  census::ModuleResult second = census::classify(
      "m.vst3", probeRun(End::timedOut, 0, report + "\n" + okLine(2) + "\n", "class 3: process"),
      true);
  second.seconds = 2;
  // This appends the second run's records, 2 and 3, to the first's and adds its time. True means
  // that there was something to take.
  ASSERT_TRUE(census::takeResumedClasses(result, second));
  // The module failed to load this time, so there is an error line in place of the report and no
  // deep lines at all.
  const census::ModuleResult third = census::classify("m.vst3",
                                                      probeRun(End::exited, 1,
                                                               R"({"error":"load"})"
                                                               "\n"),
                                                      true);
  // False means the run brought no classes. The records gathered so far must stay as they are,
  // which the list checked below shows.
  EXPECT_FALSE(census::takeResumedClasses(result, third));
  // This comes after the last resumed run, because it fills in every audio class still without a
  // record. Marked any earlier, class 2 would count as not reached although a later probe scanned
  // it.
  census::markClassesNotReached(result);
  // Only 5 was left over. The controllers 1 and 4 have no record either, but they are not audio
  // classes and so are not marked.
  EXPECT_EQ(statuses(result.deep), "0:crashed 2:ok 3:timeout 5:notReached ");
  // The module's status and step are the first break's; its time is all of them.
  EXPECT_EQ(result.status, Status::crashed);
  EXPECT_EQ(result.step, "class 0: setActive");
  // 1 second of the first run and 2 of the second; the run that brought nothing was given no time
  // here.
  EXPECT_EQ(result.seconds, 3);
  // With several records of mixed status the summary counts them by status, using the status names
  // as they are stored.
  EXPECT_EQ(census::deepSummary(result.deep),
            "4 audio classes: 1 crashed, 1 notReached, 1 ok, 1 timeout");
  // The text for a single class puts the status into words, so "notReached" becomes "not reached".
  EXPECT_EQ(census::instanceSummary(result.deep.instances.back().json), "not reached");

  // A break after the classes, or where a line could not be written, marks none.
  for (const char* step : {"deep: write", "deep: release"}) {
    // Class 2 has no record here, as in a run that broke off in class 0, but the step names no
    // class, so there is no ground to say that it was not reached.
    census::ModuleResult other = census::classify(
        "m.vst3", probeRun(End::exited, 1, report + "\n" + okLine(0) + "\n", step), true);
    census::markClassesNotReached(other);
    EXPECT_EQ(statuses(other.deep), "0:ok ") << step;
  }
}

// The same output that a deep run takes as ok. Without the third argument the run is a plain one,
// for which the report is all there should be, so the lines after it make the output bad.
TEST(DeepPart, APlainRunTakesNoDeepLines) {
  const census::ModuleResult result = census::classify(
      "m.vst3", probeRun(End::exited, 0, kReport + "\n" + okLine(0) + "\n" + deepEnd(1) + "\n"));
  EXPECT_EQ(result.status, Status::badOutput);
  EXPECT_FALSE(result.deep.asked);
}

// Most tests below need a classified deep run that ended well, so the defaults are a clean exit in
// the last step. The path matters: "Comp" in the diagnoses comes from its file name.
census::ModuleResult deepResult(const std::string& out, End end = End::exited,
                                std::uint32_t code = 0, const std::string& step = "release") {
  census::ModuleResult result =
      census::classify("/p/Comp.vst3", probeRun(end, code, out, step), true);
  // classify is not told the limit. The cache weighs a stored time-out against the limit of the
  // run that looks, so it has to be set here.
  result.limit = 30;
  return result;
}

// Follows one result from the probe's lines to the finished output line. The class index only
// serves to find the place: it is dropped on the way, and the probe's "instance" outcome appears
// as "status" inside the class's new "instance" member.
TEST(DeepPart, EachClassGainsItsInstanceInTheOutput) {
  // Class 1, the controller, has no line, so a writer that matched records to classes by their
  // order in the list would put class 2's failure on it.
  const census::ModuleResult result = deepResult(
      kReport + "\n" + okLine(0) + "\n" + failedLine(2, "setActive") + "\n" + deepEnd(2) + "\n");
  const census::Json line = census::Json::parse(census::jsonLine(result));
  const census::Json& classes = line["document"]["classes"];
  // The elements are read by index below, so a wrong size has to stop the test first.
  ASSERT_EQ(classes.size(), 3u);
  EXPECT_EQ(classes[0]["name"], "Comp {1}");  // a brace in a name is no class's end
  EXPECT_EQ(classes[0]["instance"]["status"], "ok");
  EXPECT_EQ(classes[0]["instance"]["parameterCount"], 14);
  EXPECT_FALSE(classes[0]["instance"].contains("class"));
  EXPECT_FALSE(classes[1].contains("instance"));
  EXPECT_EQ(classes[2]["instance"]["call"], "setActive");
  // One refused class is enough to make the whole module "instance", although class 0 came up.
  EXPECT_EQ(line["status"], "instance");
}

// The instances are put into the report's own text, which is otherwise passed on byte for byte.
// Parsing and writing it anew would lose the first of two members of the same name, and the first
// case would show it.
TEST(DeepPart, OddReportsTakeInstancesWhereTheyFit) {
  // The index counts all elements of the list, objects or not: in ["x",{}] the empty object is 1.
  struct Case {
    std::string document;
    std::size_t classIndex;
    std::string expected;
  } cases[] = {
      // The last "classes" member is the one that counts.
      {R"({"classes":[{"a":1}],"vendor":"V","classes":[{"b":2},{"c":3}]})", 0,
       R"({"classes":[{"a":1}],"vendor":"V","classes":[{"b":2,"instance":{"status":"ok"}},{"c":3}]})"},
      // An element that is no object gets nothing; an empty one no comma.
      {R"({"vendor":"V","classes":["x",{}]})", 1,
       R"({"vendor":"V","classes":["x",{"instance":{"status":"ok"}}]})"},
      {R"({"vendor":"V","classes":["x",{}]})", 0, R"({"vendor":"V","classes":["x",{}]})"},
      // A class the report does not have.
      {R"({"vendor":"V","classes":[]})", 0, R"({"vendor":"V","classes":[]})"},
  };
  for (const auto& c : cases) {
    // Built by hand rather than by classify, so that the writer can be given documents and indices
    // that do not fit each other.
    census::ModuleResult result;
    result.document = c.document;
    result.deep.asked = true;
    result.deep.instances = {{c.classIndex, R"({"status":"ok"})"}};
    std::string written;
    // The text comes in pieces, each a view, so each is copied into the string at once, inside the
    // callback.
    census::writeDocumentWithInstances(result, [&](std::string_view piece) { written += piece; });
    EXPECT_EQ(written, c.expected);
  }
}

// The wording depends on the number of records: none, one class described in full, or several
// counted. Only the deep part is passed in, so the first case reads as one class although its
// report lists two audio classes.
TEST(DeepPart, TheTableSumsUpEachModule) {
  // A probe's raw line has its outcome under "instance". The summary reads the stored form, with
  // "status", and answers "?" when that is missing.
  EXPECT_EQ(census::instanceSummary(census::Json::parse(okLine(0)).dump()), "?");  // no status
  // In "2+1→2 audio" the 2 is the main input, the 1 the side input and the last 2 the output. The
  // channel counts, the event input, the 14 parameters and the editor all come from okLine.
  struct Case {
    std::string out;
    std::string summary;
  } cases[] = {
      {kReport + "\n" + okLine(0) + "\n" + deepEnd(1) + "\n",
       "2+1\u21922 audio, MIDI in, 14 params, editor"},
      {kReport + "\n" + failedLine(0, "initialize") + "\n" + deepEnd(1) + "\n",
       "failed: initialize kResultFalse"},
      {kReport + "\n" + okLine(0) + "\n" + okLine(2) + "\n" + deepEnd(2) + "\n", "2 audio classes"},
      {kReport + "\n" + okLine(0) + "\n" + failedLine(2, "setActive") + "\n" + deepEnd(2) + "\n",
       "2 audio classes: 1 failed, 1 ok"},
      {kReport + "\n" + deepEnd(0) + "\n", "no audio class"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(census::deepSummary(deepResult(c.out).deep), c.summary) << c.out;
  }
  // No class line was written, so the summary rests on the record made from the step: class 0,
  // broken off in setProcessing.
  const census::ModuleResult crashed =
      deepResult(kReport + "\n", End::signalled, 11, "class 0: setProcessing");
  EXPECT_EQ(census::deepSummary(crashed.deep), "crashed in setProcessing");

  // The class lines need both flags: the long table to list classes at all, and the deep view to
  // add how each one fared.
  census::TableView view;
  view.deep = view.longTable = true;
  // People see classes numbered from 1, so index 0 is "class 1" here. The controller is listed
  // too, but with no outcome after its category.
  const std::string table = census::table({crashed}, {}, {}, view);
  EXPECT_NE(table.find("    class 1 'Comp {1}' (Audio Module Class): crashed in setProcessing\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("    class 2 'Ctl' (Component Controller Class)\n"), std::string::npos)
      << table;
  EXPECT_EQ(census::table({crashed}).find("class 1"), std::string::npos);  // not without -l
}

// What a host shows is the visible parameters; hidden ones are counted
// apart. Where the probe gave no visible count, all are counted as one.
TEST(DeepPart, ParametersVisibleAndHidden) {
  // The text is a piece of the class summary, so it brings its own leading comma, and an empty
  // text adds nothing to the line. The hidden count is a difference: 2092 in all less 12 visible
  // leaves 2080. The singular goes by the number shown, so 1 visible of 2 is "1 param".
  const struct {
    const char* instance;
    const char* text;
  } cases[] = {
      {R"({"parameterCount":2092,"visibleParameterCount":12})", ", 12 params (+2080 hidden)"},
      {R"({"parameterCount":3,"visibleParameterCount":3})", ", 3 params"},
      {R"({"parameterCount":2,"visibleParameterCount":1})", ", 1 param (+1 hidden)"},
      {R"({"parameterCount":2,"visibleParameterCount":0})", ", 0 params (+2 hidden)"},
      {R"({"parameterCount":14})", ", 14 params"},
      {R"({"parameterCount":2,"visibleParameterCount":5})", ", 2 params"},  // a lie: not shown
      {R"({"parameterCount":-1})", ""},
      {R"({})", ""},
  };
  // A missing or negative count gives no text at all, while a visible count larger than the whole,
  // such as 5 of 2, is dropped and the whole is shown alone.
  for (const auto& test : cases) {
    EXPECT_EQ(census::parametersText(census::Json::parse(test.instance)), test.text)
        << test.instance;
  }
}

// -l lists each finding as a sentence: the call in words where there are
// some, what the module answered, the role's own words as they are.
TEST(DeepPart, FindingsInWords) {
  // One finding of each shape: a code alone, a code with a problem, a problem alone, the role's
  // own words, and a bare call. The 7 at the end is no object and must be passed over, so six
  // elements make five sentences.
  const std::string instance =
      R"({"status":"ok","findings":[)"
      R"({"call":"setComponentState","code":"kInternalError"},)"
      R"({"call":"setBusArrangements","code":"kResultFalse",)"
      R"("problem":"refused its own bus arrangements"},)"
      R"({"call":"getParameterInfo","problem":"2 of 9 could not be read"},)"
      R"({"call":"role","problem":"its sub-categories make it an effect"},)"
      R"({"call":"oddCall"},7]})";
  // The order is that of the findings. A problem takes the place of "failed", and the call with
  // its answer goes into brackets. A call with no words of its own is used with a capital, as in
  // "OddCall", and for "role" the call is left out.
  EXPECT_EQ(census::findingSentences(instance),
            (std::vector<std::string>{
                "Loading its own saved state into its controller failed (setComponentState "
                "answered kInternalError).",
                "Setting its own channel layout: refused its own bus arrangements "
                "(setBusArrangements answered kResultFalse).",
                "Listing its parameters: 2 of 9 could not be read (getParameterInfo).",
                "Its sub-categories make it an effect.",
                "OddCall failed.",
            }));
  // Facts that are not JSON, or whose findings are not a list, give no sentences instead of an
  // error.
  EXPECT_TRUE(census::findingSentences("{").empty());
  EXPECT_TRUE(census::findingSentences(R"({"findings":{}})").empty());
}

// Each detail is one sentence on the first class that failed, worded by its code: a plain refusal,
// an exception, or an answer of success that came with no object. The reason beside it is a fixed
// keyword.
TEST(DeepPart, WhyAModuleIsInstance) {
  // A single refusal. Index 0 is told as class 1, with its name from the report, braces and all.
  const census::ModuleResult one =
      deepResult(kReport + "\n" + failedLine(0, "initialize") + "\n" + deepEnd(1) + "\n");
  EXPECT_EQ(census::diagnoseInstance(one).detail,
            "Comp's class 1 'Comp {1}' refused initialize with kResultFalse.");
  EXPECT_EQ(census::diagnoseInstance(one).reason, "instance-failed");
  // Only the first failure is told in full and the others are counted: two refusals make "1 more".
  const census::ModuleResult two =
      deepResult(kReport + "\n" + failedLine(0, "createInstance") + "\n" +
                 failedLine(2, "setActive") + "\n" + deepEnd(2) + "\n");
  EXPECT_EQ(census::diagnoseInstance(two).detail,
            "Comp's class 1 'Comp {1}' refused createInstance with kResultFalse, and 1 more of its "
            "classes failed too.");
  // Spelled out because failedLine has a fixed code. With "exception" the sentence says that the
  // class threw, not that it refused.
  const std::string thrown = R"({"class":2,"cid":"X","instance":"failed","call":"getState",)"
                             R"("code":"exception","findings":[]})";
  // Class 2 is the only one told, and the end line counts 1: the count is of lines, not the
  // highest index. The sentence calls it class 3.
  const census::ModuleResult exception =
      deepResult(kReport + "\n" + thrown + "\n" + deepEnd(1) + "\n");
  EXPECT_EQ(census::diagnoseInstance(exception).detail,
            "Comp's class 3 'Gate' threw an exception at the host in getState.");
  // The class itself came up, so its status is ok and the failure is only in its teardown member.
  // The diagnosis has to look there too, or it would have nothing to name for this module.
  const census::ModuleResult inTeardown =
      deepResult(kReport + "\n" + okLine(0) + "\n" + teardownLine(0, kThrewInTerminate) + "\n" +
                 deepEnd(1) + "\n");
  EXPECT_EQ(census::diagnoseInstance(inTeardown).detail,
            "Comp's class 1 'Comp {1}' threw an exception at the host in terminate, as it was torn "
            "down.");
  // "no object" marks a call that answered success but handed nothing over, so the sentence must
  // not speak of a refusal.
  const std::string noObject =
      R"({"class":0,"cid":"X","instance":"failed","call":"queryInterface IAudioProcessor",)"
      R"("code":"no object","findings":[]})";
  const census::ModuleResult empty =
      deepResult(kReport + "\n" + noObject + "\n" + deepEnd(1) + "\n");
  // No class was reached, so there is no record to explain the status; the reason and the summary
  // both come from the entry point's name.
  const census::ModuleResult refused =
      deepResult(kReport + "\n" + R"({"entryRefused":"ModuleEntry"})" + "\n" + deepEnd(0) + "\n");
  EXPECT_EQ(census::diagnoseInstance(refused).reason, "entry-refused");
  EXPECT_EQ(census::deepSummary(refused.deep), "refused by ModuleEntry");
  EXPECT_EQ(census::diagnoseInstance(empty).detail,
            "Comp's class 1 'Comp {1}' answered queryInterface IAudioProcessor with kResultOk but "
            "gave no object.");
}

// The cache is asked by the platform's native form of a path, while the tests write theirs in
// UTF-8.
platform::NativeString native(const std::string& path) { return platform::fromUtf8(path); }

// What one stored result answers to two kinds of run. A plain result cannot serve a deep run. A
// deep result serves a plain run as "ok" whenever the report was complete, however the deep part
// ended. A crash before the report is the same crash for both.
TEST(DeepPart, TheCacheKeepsTheDeepPartAndAPlainRunItsReport) {
  const std::string r = kReport + "\n";
  // The two expected statuses are pointers, so that null can stand for "not found". The number of
  // instances is only compared where a deep run finds something.
  struct Case {
    const char* name;
    census::ModuleResult stored;
    double limit;               // of the run that looks
    const char* deepStatus;     // what a deep run finds; null: probed again
    const char* plainStatus;    // what a plain run finds; null: probed again
    std::size_t deepInstances;  // instances a deep run gets
  } cases[] = {
      {"plain ok", census::classify("/p/m.vst3", probeRun(End::exited, 0, r)), 30, nullptr, "ok",
       0},
      {"deep ok", deepResult(r + okLine(0) + "\n" + deepEnd(1) + "\n"), 30, "ok", "ok", 1},
      {"deep instance", deepResult(r + failedLine(0, "initialize") + "\n" + deepEnd(1) + "\n"), 30,
       "instance", "ok", 1},
      {"crash in the deep part",
       deepResult(r + okLine(0) + "\n", End::signalled, 11, "class 2: setActive"), 30, "crashed",
       "ok", 2},
      {"crash before the deep part", deepResult("", End::signalled, 11, "class 1"), 30, "crashed",
       "crashed", 0},
      // A longer limit tries a deep time-out again, but a plain run takes the report.
      {"time-out in the deep part", deepResult(r, End::timedOut, 0, "class 0: process"), 60,
       nullptr, "ok", 0},
      // After the deep part, the factory's release is still the deep part's.
      {"crash in the release after the deep part",
       deepResult(r + okLine(0) + "\n" + deepEnd(1) + "\n", End::signalled, 11, "deep: release"),
       30, "crashed", "ok", 1},
      {"entry point refused",
       deepResult(r + R"({"entryRefused":"ModuleEntry"})" + "\n" + deepEnd(0) + "\n"), 30,
       "instance", "ok", 0},
      {"exit 1 in the deep part",
       deepResult(r + okLine(0) + "\n", End::exited, 1, "class 2: setActive"), 30, "crashed", "ok",
       2},
  };
  // Not const, since each stored result gets its path and limit in the loop.
  for (auto& c : cases) {
    // deepResult names another file, and the look-ups below ask for this path.
    c.stored.path = "/p/m.vst3";
    // The limit the result was made under. The time-out case looks with 60 against this 30 and so
    // is probed again; the plain result from classify had no limit of its own.
    c.stored.limit = 30;
    census_test::TestCache cache;
    // The look-ups pass the same {1, 1}, so path, limit and kind of run are all that decides what
    // is found.
    cache.store(c.stored, {1, 1});
    census_test::TestCache next = cache.reopened();

    // The last argument asks for a deep result. A plain one stored under this path must not be
    // given out for it, or the run would show no class outcomes at all.
    const auto deep = next.find(native("/p/m.vst3"), {1, 1}, c.limit, 0, true);
    EXPECT_EQ(deep.has_value(), c.deepStatus != nullptr) << c.name;
    // Both are tested, since a mismatch was only reported above: this keeps an empty optional and
    // a null name from being used.
    if (deep && c.deepStatus) {
      EXPECT_STREQ(census::statusName(deep->status), c.deepStatus) << c.name;
      EXPECT_EQ(deep->deep.instances.size(), c.deepInstances) << c.name;
    }
    // The same stored entry, now looked up by a plain run.
    const auto plain = next.find(native("/p/m.vst3"), {1, 1}, c.limit, 0, false);
    EXPECT_EQ(plain.has_value(), c.plainStatus != nullptr) << c.name;
    if (!plain || !c.plainStatus) continue;
    EXPECT_STREQ(census::statusName(plain->status), c.plainStatus) << c.name;
    // The entry may hold classes, up to 2 in these cases, but a plain run did not ask for them.
    EXPECT_TRUE(plain->deep.instances.empty()) << c.name;
    const census::Json line = census::Json::parse(census::jsonLine(*plain));
    // The entry that crashed before the report has no document, so there are no classes to walk
    // through.
    if (line["document"].is_object()) {
      for (const auto& item : line["document"]["classes"]) EXPECT_FALSE(item.contains("instance"));
    }
    // Where a deep failure is turned into a plain "ok", the reason for that failure must not stay
    // behind in the line.
    if (plain->status == Status::ok) {
      EXPECT_FALSE(line.contains("reason")) << c.name;
    }
  }
}

// Signal 11 ended the deep probe, not the report the plain run is shown. The step is kept, though,
// and brokenDeepNote builds its sentence from it.
TEST(DeepPart, APlainViewOfABrokenDeepPartClaimsNoExit) {
  census::ModuleResult stored =
      deepResult(kReport + "\n" + okLine(0) + "\n", End::signalled, 11, "class 2: setActive");
  census_test::TestCache cache;
  cache.store(stored, {1, 1});
  // The last two arguments are left at their defaults, which makes this a plain look-up.
  auto plain = cache.find(native("/p/Comp.vst3"), {1, 1}, 30);
  ASSERT_TRUE(plain);
  const census::Json line = census::Json::parse(census::jsonLine(*plain));
  EXPECT_FALSE(line.contains("signal"));
  EXPECT_FALSE(line.contains("exit"));
  EXPECT_EQ(line["step"], "class 2: setActive");
  // The step's class 2 is told as class 3, and its name 'Gate' is taken from the report.
  EXPECT_EQ(census::brokenDeepNote(*plain),
            "A scan under --deep broke off in class 3 'Gate', calling setActive; this is the "
            "report it gave before. vstcensus --deep tells why.");
}

TEST(DeepPart, ADamagedDeepPartInTheCacheIsDamage) {
  // One entry in the old cache's text form, with two classes, so that damage to the second can be
  // told from damage to the whole.
  const std::string good = census_test::oldCacheText({census_test::oldEntryLine(
      deepResult(kReport + "\n" + okLine(0) + "\n" + okLine(2) + "\n" + deepEnd(2) + "\n"),
      {1, 1})});
  census::OldEntries entries;
  std::string problem;
  // The undamaged text has to be read first. If it were refused as well, the refusals below would
  // show nothing about the damage.
  ASSERT_TRUE(census::readOldCache(good, "1.0", entries, problem)) << problem;
  // Each pair is one small edit in the text. The patterns have no spaces, so they depend on the
  // cache being written compactly.
  struct Case {
    std::string from, to;
  } cases[] = {
      {"\"finished\":true", "\"finished\":1"},
      {"{\"class\":2,", "{\"class\":0,"},  // out of order
      {"{\"class\":2,\"instance\":{\"status\"", "{\"class\":2,\"instance\":{\"state\""},
      {"\"instances\":[", "\"instances\":\"x\",\"y\":["},
      {"{\"class\":2,\"instance\":{\"status\":\"ok\"", "{\"class\":2,\"instance\":{\"status\":ok"},
      {"{\"class\":2,", "{\"class\":-2,"},
      {"{\"class\":2,", "{\"class\":02,"},
      {"]}", "]"},  // the deep part cut short
  };
  for (const auto& c : cases) {
    std::string damaged = good;
    const std::size_t at = damaged.find(c.from);
    // A pattern that is not there would leave the text undamaged, so the test stops instead of
    // blaming the reader.
    ASSERT_NE(at, std::string::npos) << c.from;
    damaged.replace(at, c.from.size(), c.to);
    EXPECT_FALSE(census::readOldCache(damaged, "1.0", entries, problem)) << c.to;
    // The same damage must also be refused when the result is read as a row. The 9 is the length
    // of "result": with its quotes and colon, so the text starts at the value itself.
    EXPECT_FALSE(census::resultFromRowText(damaged.substr(damaged.find("\"result\":") + 9),
                                           entries.begin()->second.result))
        << c.to;
  }
}

// A cached deep part is read as the census writes it: the list last, so a
// plain run, which shows no class, reads only what comes before it, and a
// deep run checks the whole part to be JSON before writing its classes out.
TEST(DeepPart, ACachedDeepPartIsReadInTheOrderItIsWritten) {
  // The string inside holds "]}" and an escaped quote. A reader that looked for the end of the
  // class by brackets alone, without minding strings, would stop in the middle of it.
  const std::string ok0 = R"({"class":0,"instance":{"status":"ok","x":[1,"]}\"]"]}})";
  const std::string ok2 = R"({"class":2,"instance":{"status":"failed","call":"setActive"}})";
  const auto part = [](const std::string& members) { return "{" + members + "}"; };
  // Puts the members in the order the reader requires, with the list last, so that only the
  // classes vary.
  const auto withList = [&](const std::string& items) {
    return part(R"("finished":true,"instances":[)" + items + "]");
  };
  // A class's facts nested `depth` more levels: the part is 4 deep before them.
  const auto nestedClass = [](std::size_t depth) {
    // The 4 are the part, its list, the class and its instance. With 59 arrays that is 63 levels,
    // which is read; with 60 it is 64, which is refused.
    return R"({"class":0,"instance":{"status":"ok","x":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}}";
  };
  // Two answers per text: a fault inside the list fails the full read but not the outline, which
  // does not look there. A fault in the members before it fails both.
  struct Case {
    const char* name;
    std::string text;
    bool classes;  // read whole
    bool outline;  // read by a plain run
    std::size_t instances;
  } cases[] = {
      {"two classes", withList(ok0 + "," + ok2), true, true, 2},
      {"no class", part(R"("finished":false,"instances":[])"), true, true, 0},
      {"refused", part(R"("finished":true,"entryRefused":"Module\"Entry","instances":[])"), true,
       true, 0},
      {"refused, with classes",
       part(R"("finished":true,"entryRefused":"E","instances":[)" + ok0 + "]"), false, false, 0},
      {"refused by no name", part(R"("finished":true,"entryRefused":1,"instances":[])"), false,
       false, 0},
      {"the list first", part(R"("instances":[],"finished":true)"), false, false, 0},
      {"a member after the list", part(R"("finished":true,"instances":[],"x":1)"), false, false, 0},
      // The outline does not pass over the list to see where it ends.
      {"a list after the list", part(R"("finished":true,"instances":[],"x":[])"), false, true, 0},
      {"not compact", part(R"("finished": true,"instances":[])"), false, false, 0},
      {"a class that is not JSON", withList(R"({"class":0,"instance":{"status":ok}})"), false, true,
       0},
      {"a comma after the last class", withList(ok0 + ","), false, true, 0},
      {"two commas", withList(ok0 + ",," + ok2), false, true, 0},
      {"a class with more members", withList(R"({"class":0,"instance":{"status":"ok"},"x":1})"),
       false, true, 0},
      {"a class with no place", withList(R"({"instance":{"status":"ok"}})"), false, true, 0},
      {"classes out of order", withList(ok2 + "," + ok0), false, true, 0},
      {"nested to the bound", withList(nestedClass(59)), true, true, 1},
      {"nested past the bound", withList(nestedClass(60)), false, true, 0},
  };
  // Each text is read twice, into separate parts, so nothing of the full read can pass for the
  // outline's result.
  for (const Case& c : cases) {
    census::DeepPart deep;
    EXPECT_EQ(census::deepPartFromText(c.text, deep, census::DeepRead::classes), c.classes)
        << c.name;
    // A refused text promises nothing about the part, so its contents are only looked at after
    // success.
    if (c.classes) {
      EXPECT_TRUE(deep.asked) << c.name;
      EXPECT_EQ(deep.instances.size(), c.instances) << c.name;
      for (const census::ClassInstance& instance : deep.instances) {
        // Each class's facts are cut out of the list as text, and must be a whole JSON value by
        // themselves.
        EXPECT_TRUE(census::Json::accept(instance.json)) << c.name;
      }
    }
    census::DeepPart outline;
    EXPECT_EQ(census::deepPartFromText(c.text, outline, census::DeepRead::outline), c.outline)
        << c.name;
    if (!c.outline) continue;
    EXPECT_TRUE(outline.asked) << c.name;
    // Also for the texts that do hold classes: the outline leaves the list alone.
    EXPECT_TRUE(outline.instances.empty()) << c.name;
    // Where both reads succeed they must agree on what stands before the list.
    if (c.classes) {
      EXPECT_EQ(outline.finished, deep.finished) << c.name;
      EXPECT_EQ(outline.entryRefused, deep.entryRefused) << c.name;
    }
  }
  census::DeepPart refused;
  // This is the "refused" case, taken by its place in the table, so a case put in before it would
  // change what is tested.
  ASSERT_TRUE(census::deepPartFromText(cases[2].text, refused, census::DeepRead::outline));
  // The name was written with an escaped quote and must come back without the backslash.
  EXPECT_EQ(refused.entryRefused, "Module\"Entry");
  EXPECT_TRUE(refused.finished);
}

// A row's deep part is found between the members resultJson writes around
// it, whatever the strings inside and around it hold: names and standard
// error that spell those members out, a class's facts with members of the
// same names.
TEST(DeepPart, ARowsDeepPartIsFoundWhateverItsStringsHold) {
  // Starts from an ordinary result, then replaces its strings with ones that imitate the row's own
  // members.
  census::ModuleResult stored = deepResult(kReport + "\n" + okLine(0) + "\n" + deepEnd(1) + "\n");
  stored.path = R"(/p/,"document":null,"deep":{}/Comp.vst3)";
  stored.stderrText = R"(said ,"stderr":"x" and ,"deep":{"finished":true,"instances":[]})";
  stored.stderrCut = true;
  // Here "stderr", "document" and "deep" are real members, not just text in a string. They stand
  // deeper in the row, so a search for the names alone could stop at them.
  stored.deep.instances[0].json =
      R"({"status":"ok","stderr":"inner","d":{"document":null,"deep":1},"x":",\"stderr\":\""})";
  // In this form the row is written without the report, as the cache rows are, and the result is
  // read back from that text alone.
  const std::string row = census::resultJson(stored, census::DocumentForm::apart, false);
  census::ModuleResult back;
  ASSERT_TRUE(census::resultFromRowText(row, back)) << row;
  EXPECT_EQ(back.path, stored.path);
  EXPECT_EQ(back.stderrText, stored.stderrText);
  EXPECT_TRUE(back.stderrCut);
  ASSERT_EQ(back.deep.instances.size(), 1u);
  // The facts have to come back byte for byte, not merely as equal JSON.
  EXPECT_EQ(back.deep.instances[0].json, stored.deep.instances[0].json);
  EXPECT_TRUE(back.deep.finished);
  // Cut at its end, or with the standard error's member gone, it is no row.
  for (const std::string& damaged :
       {row.substr(0, row.size() - 1),
        std::string(row).replace(row.rfind(R"(,"stderr":")"), 11, R"(,"stdout":")")}) {
    // The 11 replaced characters are ,"stderr":" as written. Searching from the end finds the
    // row's own member: quotes inside strings are escaped, and the one among the class's facts
    // comes earlier.
    EXPECT_FALSE(census::resultFromRowText(damaged, back)) << damaged;
  }
  // A plain row has no deep part.
  census::ModuleResult plain = stored;
  // An empty part was not asked for, so the row gets no deep member.
  plain.deep = census::DeepPart();
  ASSERT_TRUE(census::resultFromRowText(
      census::resultJson(plain, census::DocumentForm::apart, false), back));
  // The same object was filled from a deep row above, so this also shows that reading a plain row
  // clears what was there.
  EXPECT_FALSE(back.deep.asked);
  EXPECT_EQ(back.stderrText, stored.stderrText);
}

// A row whose classes were damaged on disk (bytes flipped inside them) is
// probed again by a deep run, which would write them out; a plain run,
// which shows none of them, still takes its report.
TEST(DeepPart, DamagedClassesInTheCacheFailOnlyTheDeepRun) {
  census::ModuleResult stored =
      deepResult(kReport + "\n" + okLine(0) + "\n" + okLine(2) + "\n" + deepEnd(2) + "\n");
  census_test::TestCache cache;
  cache.store(stored, {1, 1});
  {
    // The row is changed through a connection of its own, whose block ends before the cache is
    // opened again. SQLite's replace() changes each occurrence, so both classes lose the quote
    // before ok and are no longer JSON.
    sql::Database db;
    sql::Error error;
    ASSERT_TRUE(db.open(cache.file(), sql::Database::Mode::readWrite, nullptr, error))
        << error.message;
    // Each class's facts begin {"status":"ok"; the row's own status has a comma before it.
    ASSERT_TRUE(db.execute(
        R"(UPDATE modules SET result = replace(result, '{"status":"ok"', '{"status":ok'))", error))
        << error.message;
  }
  census_test::TestCache next = cache.reopened();
  // The classes would be copied into the output, so the deep look-up has to check them, and finds
  // nothing it can use.
  EXPECT_FALSE(next.find(native("/p/Comp.vst3"), {1, 1}, 30, 0, true));
  const auto plain = next.find(native("/p/Comp.vst3"), {1, 1}, 30, 0, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, Status::ok);
  // The report itself was not touched by the damage and must come back whole.
  EXPECT_EQ(plain->document, stored.document);
}

}  // namespace
