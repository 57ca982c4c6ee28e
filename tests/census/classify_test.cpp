#include "census/classify.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "census/report_watch.h"

namespace {

using census::Status;
using End = platform::ChildRun::End;

platform::ChildRun ended(End end, std::uint32_t code, std::string out) {
  platform::ChildRun run;
  run.end = end;
  run.code = code;
  run.out = std::move(out);
  return run;
}

// As the census does it: the output watched as it comes, in pieces of
// `piece` bytes, and the facts seen handed to classify.
census::ModuleResult classifyAsItCame(platform::ChildRun run, std::size_t piece,
                                      bool deep = false) {
  census::ReportWatch watch(deep);
  const platform::OutputPiece sink = watch.sink();
  for (std::size_t at = 0; at < run.out.size(); at += piece) {
    sink(std::string_view(run.out).substr(at, piece));
  }
  return census::classify("m.vst3", std::move(run), deep, watch.facts());
}

void expectSameResult(const census::ModuleResult& got, const census::ModuleResult& want,
                      const std::string& what) {
  EXPECT_EQ(census::statusName(got.status), census::statusName(want.status)) << what;
  EXPECT_EQ(got.document, want.document) << what;
  EXPECT_EQ(got.stderrText, want.stderrText) << what;
  EXPECT_EQ(got.deep.instances.size(), want.deep.instances.size()) << what;
  EXPECT_EQ(got.deep.finished, want.deep.finished) << what;
}

TEST(Classify, EveryEndOfTheProbe) {
  const std::string report = R"({"vendor":"V","classes":[]})";
  struct Case {
    End end;
    std::uint32_t code;
    std::string out;
    Status status;
    bool hasDocument;
  } cases[] = {
      {End::exited, 0, report + "\n", Status::ok, true},
      {End::exited, 0, report + "\r\n", Status::ok, true},  // Windows text mode
      {End::exited, 1, "{\"error\":\"load\",\"code\":126}\r\n", Status::load, true},
      {End::exited, 1, "{\"error\":\"load\",\"code\":2,\"message\":\"m\"}\n", Status::load, true},
      {End::exited, 1, "{\"error\":\"nofactory\"}\n", Status::nofactory, true},
      {End::exited, 1, "{\"error\":\"factory\"}\n", Status::factory, true},
      // Output that does not fit the exit status.
      {End::exited, 0, "", Status::badOutput, false},
      {End::exited, 0, "{\"error\":\"factory\"}\n", Status::badOutput, true},
      {End::exited, 0, report.substr(0, 10), Status::badOutput, false},
      {End::exited, 0, report + "\n" + report + "\n", Status::badOutput, false},
      {End::exited, 0, "[1,2]", Status::badOutput, true},
      {End::exited, 1, report + "\n", Status::badOutput, true},
      {End::exited, 1, "{\"error\":\"other\"}\n", Status::badOutput, true},
      {End::exited, 1, "", Status::badOutput, false},
      {End::exited, 2, "{\"error\":\"usage\"}\n", Status::badOutput, true},
      // Ends that are the module's doing; a report may already be out.
      {End::signalled, 11, "", Status::crashed, false},
      {End::signalled, 6, report + "\n", Status::crashed, true},
      {End::exited, 0xC0000005u, "", Status::crashed, false},
      {End::exited, 3, "", Status::crashed, false},
      {End::exited, 255, "", Status::crashed, false},
      {End::timedOut, 0, "", Status::timeout, false},
      {End::timedOut, 0, report + "\n", Status::timeout, true},
      // A document nested past any report is not passed on, however it ended.
      {End::exited, 0,
       R"({"vendor":"V","classes":[],"x":)" + std::string(64, '[') + std::string(64, ']') + "}\n",
       Status::badOutput, false},
      {End::exited, 0,
       R"({"vendor":"V","classes":[],"x":)" + std::string(63, '[') + std::string(63, ']') + "}\n",
       Status::ok, true},
      {End::exited, 1, std::string(200000, '[') + std::string(200000, ']'), Status::badOutput,
       false},
      {End::signalled, 11, std::string(65, '{') + "", Status::crashed, false},
      {End::signalled, 11, std::string(65, '[') + std::string(65, ']'), Status::crashed, false},
  };
  for (const auto& c : cases) {
    const census::ModuleResult result = census::classify("m.vst3", ended(c.end, c.code, c.out));
    EXPECT_EQ(census::statusName(result.status), census::statusName(c.status))
        << "code " << c.code << " out " << c.out;
    EXPECT_EQ(!result.document.empty(), c.hasDocument) << c.out;
    EXPECT_EQ(result.signalled, c.end == End::signalled);
    const bool deep = c.out.find(std::string(64, '[')) != std::string::npos;
    EXPECT_EQ(result.stderrText.find(census::kTooDeepNote) == 0, deep && c.out.back() != '{')
        << c.out.substr(0, 80);
    for (std::size_t piece : {1, 7, 65536}) {
      expectSameResult(classifyAsItCame(ended(c.end, c.code, c.out), piece), result,
                       "in pieces of " + std::to_string(piece) + ": " + c.out.substr(0, 80));
    }
  }
}

// Under --deep the report is the first line, and only it is watched: the
// lines after it, whatever they hold, are read apart.
TEST(Classify, DeepOutputWatchedAsItCame) {
  const std::string report = R"({"vendor":"V","classes":[{"cid":"00"}]})";
  for (const std::string& out : {
           report + "\n",
           report + "\n" + R"({"class":0,"cid":"00","instance":"ok"})" + "\n{\"deepEnd\":1}\n",
           report + "\n" + "not json\n" + std::string(1000, '['),
           report + "\r\n" + "{\"deepEnd\":0}\n",
           std::string("{\n\"vendor\":\"V\",\"classes\":[]}\n"),
           report,
           std::string("\n") + report + "\n",
       }) {
    const auto whole = census::classify("m.vst3", ended(End::exited, 0, out), true);
    for (std::size_t piece : {1, 5, 4096}) {
      expectSameResult(classifyAsItCame(ended(End::exited, 0, out), piece, true), whole, out);
    }
  }
}

// What was seen of output that was then dropped for want of memory decides
// nothing: the run says the output was lost.
TEST(Classify, FactsSeenOfLostOutputAreNotUsed) {
  platform::ChildRun run = ended(End::exited, 0, "");
  run.outLost = true;
  census::ReportWatch watch(false);
  watch.sink()(R"({"vendor":"V","classes":[]})");
  const auto result = census::classify("m", std::move(run), false, watch.facts());
  EXPECT_EQ(result.status, Status::badOutput);
  EXPECT_TRUE(result.document.empty());
  EXPECT_EQ(result.stderrText.find(census::kOutputLostNote), 0u);
}

// The watch refuses a probe's output past the most the census takes of it,
// in all, and under --deep in one line of the deep part; fed from one
// buffer, so that the test holds none of it.
TEST(ReportWatch, RefusesOutputPastItsBounds) {
  const std::string mebibyte(std::size_t{1} << 20, 'x');
  const std::string lineOfMebibyte = std::string(mebibyte.size() - 1, 'x') + "\n";
  const std::size_t mostMebibytes = census::kMostOutputBytes >> 20;
  const std::size_t lineMebibytes = census::kMostDeepLineBytes >> 20;
  struct Case {
    bool deep;
    const std::string* piece;
    std::size_t times;  // of the piece after a report line
    bool refused;
  } cases[] = {
      {false, &mebibyte, mostMebibytes - 1, false},
      {false, &mebibyte, mostMebibytes, true},
      {true, &lineOfMebibyte, mostMebibytes - 1, false},
      {true, &lineOfMebibyte, mostMebibytes, true},
      {true, &mebibyte, lineMebibytes, false},  // a line of the bound itself
      {true, &mebibyte, lineMebibytes + 1, true},
  };
  const std::string report = R"({"vendor":"V","classes":[]})"
                             "\n";
  for (const Case& c : cases) {
    census::ReportWatch watch(c.deep);
    const platform::OutputPiece sink = watch.sink();
    bool taken = sink(report);
    for (std::size_t i = 0; i < c.times && taken; ++i) taken = sink(*c.piece);
    EXPECT_EQ(!taken, c.refused) << "deep " << c.deep << ", " << c.times << " pieces";
  }
  // Lines each within the bound pass, however many.
  census::ReportWatch watch(true);
  const platform::OutputPiece sink = watch.sink();
  bool taken = sink(report);
  const std::string nearlyALine(census::kMostDeepLineBytes - 1, 'x');
  for (int i = 0; i < 3 && taken; ++i) taken = sink(nearlyALine) && sink("\r\n");
  EXPECT_TRUE(taken);
}

// A module may write into the step area too. Where its code ran and the
// probe then crashed or hung, the step it hid is "hidden", never none (which
// says the module was not reached); where the probe ended as it should, the
// output is not taken.
TEST(Classify, StepHiddenByTheModule) {
  const std::string report = R"({"vendor":"V","classes":[]})"
                             "\n";
  struct Case {
    End end;
    std::uint32_t code;
    std::string out, step;
    bool unreadable;
    Status status;
    std::string wantStep;
    bool tamperedNote;
  } cases[] = {
      {End::signalled, 11, report, "", true, Status::crashed, "hidden", false},
      {End::signalled, 11, "", "", true, Status::crashed, "hidden", false},
      {End::timedOut, 0, report, "", true, Status::timeout, "hidden", false},
      {End::exited, 0xC0000005u, report, "", false, Status::crashed, "hidden", false},  // zeroed
      {End::signalled, 11, "", "", false, Status::crashed, "", false},  // never reached
      {End::signalled, 11, report, "release", false, Status::crashed, "release", false},
      {End::exited, 0, report, "", true, Status::badOutput, "", true},
      {End::exited, 1, "{\"error\":\"factory\"}\n", "", true, Status::badOutput, "", true},
      {End::exited, 0, report, "", false, Status::ok, "", false},
  };
  for (const Case& c : cases) {
    platform::ChildRun run = ended(c.end, c.code, c.out);
    run.step = c.step;
    run.stepUnreadable = c.unreadable;
    const auto result = census::classify("m.vst3", std::move(run));
    const std::string what = c.out + " unreadable " + std::to_string(c.unreadable);
    EXPECT_EQ(census::statusName(result.status), census::statusName(c.status)) << what;
    EXPECT_EQ(result.step, c.wantStep) << what;
    EXPECT_EQ(result.stderrText.find(census::kStepAreaTamperedNote) == 0, c.tamperedNote) << what;
  }
}

// Output the census refused to hold: bad output, whatever the end it was
// given, with a note that says why.
TEST(Classify, RefusedOutputIsBadOutput) {
  for (End end : {End::signalled, End::exited, End::timedOut}) {
    platform::ChildRun run = ended(end, 9, "");
    run.outRefused = true;
    const auto result = census::classify("m.vst3", std::move(run), true);
    EXPECT_EQ(result.status, Status::badOutput);
    EXPECT_EQ(result.stderrText.find(census::kOutputRefusedNote), 0u);
  }
}

TEST(Classify, KeepsWhatTheRunSaid) {
  platform::ChildRun run = ended(End::exited, 0, R"({"vendor":"V","classes":[{"name":"n"}]})");
  run.err = "chatter";
  run.errCut = true;
  run.seconds = 1.5;
  const census::ModuleResult result = census::classify("/p/m.vst3", run);
  EXPECT_EQ(result.path, "/p/m.vst3");
  EXPECT_EQ(result.document, R"({"vendor":"V","classes":[{"name":"n"}]})");
  EXPECT_EQ(result.stderrText, "chatter");
  EXPECT_TRUE(result.stderrCut);
  EXPECT_EQ(result.seconds, 1.5);
  EXPECT_FALSE(result.cached);
}

TEST(Classify, NotesWhatOnlyTheCensusSaw) {
  platform::ChildRun waiting = ended(End::timedOut, 0, "");
  waiting.windows = {"Activate \"Pro\"", "Licence \xE2\x9C\x93"};
  waiting.err = "module chatter\n";
  const auto dialog = census::classify("m", waiting);
  EXPECT_EQ(dialog.status, Status::timeout);
  EXPECT_EQ(dialog.stderrText,
            "vstcensus: at the time limit the probe had windows open, waiting for a person: "
            "\"Activate \\\"Pro\\\"\", \"Licence \xE2\x9C\x93\"\nmodule chatter\n");

  platform::ChildRun hog = ended(End::exited, 0xC0000017u, "");  // STATUS_NO_MEMORY
  hog.outOfMemory = true;
  const auto memory = census::classify("m", hog);
  EXPECT_EQ(memory.status, Status::crashed);
  EXPECT_EQ(memory.stderrText, "vstcensus: the probe ran out of memory (--memory-limit)\n");
}

// A module's texts are copied byte for byte: a vendor in Latin-1 is still a
// report, with the bad bytes replaced.
TEST(Classify, ReportWithIllFormedUtf8IsStillAReport) {
  const auto result =
      census::classify("m", ended(End::exited, 0, "{\"vendor\":\"Caf\xE9\",\"classes\":[]}\n"));
  EXPECT_EQ(result.status, Status::ok);
  EXPECT_EQ(census::Json::parse(result.document)["vendor"], "Caf\xEF\xBF\xBD");
}

// Out of memory in the census itself: the module's result is what the run's
// end says, with its step, though the output that classify took is gone.
TEST(Classify, OutputLostKeepsHowTheProbeEnded) {
  platform::ChildRun run = ended(End::signalled, 11, std::string(1000, 'x'));
  run.step = "class 3";
  run.seconds = 1.5;
  const platform::ChildRun ending = census::endOf(run);
  census::classify("m", std::move(run));  // takes the output, as the census does
  const auto result = census::outputLost("m", ending);
  EXPECT_EQ(result.status, Status::badOutput);
  EXPECT_TRUE(result.signalled);
  EXPECT_EQ(result.code, 11u);
  EXPECT_EQ(result.step, "class 3");
  EXPECT_EQ(result.seconds, 1.5);
  EXPECT_EQ(result.stderrText, census::kOutputLostNote);
}

}  // namespace

namespace {

// Only a crash is put down to memory: the probe's note, or the system's word.
TEST(Classify, OutOfMemoryNote) {
  const std::string probeNote = "vstcensus-probe: out of memory\n";
  struct Case {
    End end;
    std::uint32_t code;
    std::string err;
    bool systemSaid;
    bool noted;
  } cases[] = {
      {End::signalled, 6, "chatter\n" + probeNote, false, true},
      {End::exited, 3, probeNote, false, true},  // abort on Windows
      {End::exited, 0xC0000005, "", true, true},
      {End::signalled, 11, "chatter\n", false, false},
      {End::exited, 0, probeNote, false, false},  // a module's words, then a report
      {End::timedOut, 0, probeNote, false, false},
  };
  for (const Case& c : cases) {
    platform::ChildRun run =
        ended(c.end, c.code, c.code == 0 ? R"({"vendor":"V","classes":[]})" : "");
    run.err = c.err;
    run.outOfMemory = c.systemSaid;
    const auto result = census::classify("m", run);
    const std::string note = census::kMemoryLimitNote;
    EXPECT_EQ(result.stderrText.compare(0, note.size(), note) == 0, c.noted) << c.err;
    EXPECT_EQ(result.stderrText, (c.noted ? note : "") + c.err);
  }
}

}  // namespace
