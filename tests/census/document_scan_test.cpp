/*
 * Checks the facts the census takes from a JSON report in two stages. First examineDocument is
 * held against nlohmann-json, on fixed texts and on randomly damaged ones. Then DocumentScanner,
 * given a text by repeated feed calls and closed with finish, is held against examineDocument. The
 * one-call result is thus the reference for the piecewise tests, so a mistake shared by both ways
 * of scanning would show only in the first stage. Million-level nesting, the cap on noted audio
 * classes and ill-formed UTF-8 have tests of their own with expected results written out.
 */
#include "census/document_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "census/result.h"
#include "text/utf8.h"

namespace {

using census::DocumentFacts;
using census::Json;
using census::JsonKind;

// A document that is no object and a missing member both give none, while a member that is present
// with the value null gives other. The scanner has to keep that difference too.
JsonKind kindOf(const Json& document, const char* name) {
  if (!document.is_object() || !document.contains(name)) return JsonKind::none;
  const Json& value = document[name];
  if (value.is_string()) return JsonKind::string;
  if (value.is_array()) return JsonKind::array;
  return JsonKind::other;
}

// The facts as nlohmann-json's parser, which the census used before, finds them.
void expectAsNlohmann(const std::string& text) {
  const DocumentFacts facts = census::examineDocument(text);
  // With exceptions switched off by the last argument, a text that is not JSON comes back as a
  // discarded value instead of throwing.
  const Json document = Json::parse(text, nullptr, false);
  // A failed ASSERT leaves this helper only, not the test that called it, so loops over many texts
  // have to ask HasFailure() themselves.
  ASSERT_EQ(facts.valid, !document.is_discarded()) << text;
  if (!facts.valid) return;
  EXPECT_EQ(facts.object, document.is_object()) << text;
  EXPECT_EQ(facts.vendor, kindOf(document, "vendor")) << text;
  EXPECT_EQ(facts.classes, kindOf(document, "classes")) << text;
  EXPECT_EQ(facts.error, kindOf(document, "error")) << text;
  if (facts.vendor == JsonKind::string) {
    EXPECT_EQ(facts.vendorText, document["vendor"]) << text;
  }
  if (facts.error == JsonKind::string) {
    EXPECT_EQ(facts.errorText, document["error"]) << text;
  }
  if (facts.classes == JsonKind::array) {
    EXPECT_EQ(facts.classCount, document["classes"].size()) << text;
    std::size_t audio = 0;
    for (const Json& item : document["classes"]) {
      // A class without a category yields null here, which differs from the string and is skipped
      // like any other category. In kAudioReport the first, third and last of five classes pass,
      // so the count is 3.
      if (!item.is_object() || item.value("category", Json()) != "Audio Module Class") continue;
      // Classes past the noted ones are still counted below; there is just no entry to compare
      // them with.
      if (audio < facts.audioClasses.size()) {
        const census::AudioClassFacts& noted = facts.audioClasses[audio];
        for (const auto& [name, value] : {std::pair{"cid", noted.cid},
                                          {"name", noted.name},
                                          {"version", noted.version},
                                          {"sub", noted.sub}}) {
          const Json member = item.value(name, Json());
          // A member that is absent or not a string is noted as empty text: the version 7 in
          // kAudioReport must come out as "", not "7".
          EXPECT_EQ(value, member.is_string() ? member.get<std::string>() : "") << name << text;
        }
      }
      ++audio;
    }
    EXPECT_EQ(facts.audioClassCount, audio) << text;
    EXPECT_EQ(facts.audioClasses.size(), std::min(audio, census::kAudioClassesNoted)) << text;
  }
  // One line, and the same value.
  const std::string compact = census::compactDocument(text, facts);
  // This parse may throw, unlike the one above, so compact text that is no longer JSON also fails
  // the test.
  EXPECT_EQ(Json::parse(compact), document) << text;
  EXPECT_EQ(compact.find_first_of("\r\n"), std::string::npos) << text;
}

// Raw literals leave the backslashes for the JSON parser, so the vendor tests escaped quotes, a
// backslash, an accented letter and a surrogate pair. No class here has a category, so the audio
// count is 0.
const std::string kReport =
    R"({"vendor":"V \"q\" \\ \u00e9 \ud83d\ude00","classes":[{"cid":"00","name":"a\nb",)"
    R"("sub":"x|y"},{"cid":"01","name":"c"}]})";

// Audio classes among others, their members in any order, one repeated, one
// of another kind, one nested where no class member is.
const std::string kAudioReport =
    R"({"vendor":"V","classes":[{"cid":"0A","category":"Audio Module Class","name":"Comp",)"
    R"("sub":"Fx|Dynamics","version":"4.1.0"},{"cid":"0B","category":"Component Controller )"
    R"(Class","name":"Comp"},{"name":"Synth \u00e9","version":7,"category":"Audio Module Class",)"
    R"("cid":"0C","name":"Synth \ud83c\udfb9","x":{"name":"no","category":"no"}},)"
    R"({"category":"Audio Module Clas","name":"near"},{"category":"Audio Module Class"}]})";

TEST(DocumentScan, AgreesWithAFullParser) {
  // The literals are wrapped in std::string so that the braced list has a single element type. The
  // text holding a NUL byte needs its length of 9 as well, or it would end at that byte.
  for (const std::string& text : {
           kReport,
           kAudioReport,
           kReport + "\n",
           kReport + "\r\n",
           " \t\r\n" + kReport,
           std::string(R"({"error":"load","code":126,"message":"x"})"),
           std::string(R"({"error":"nofactory"})"),
           std::string(R"({"error":5})"),
           std::string(R"({"vendor":"a","vendor":"b","classes":[1],"classes":[1,2,3]})"),
           std::string(R"({"vendor":"a","classes":[1,2],"classes":{}})"),
           std::string(R"({"ven\u0064or":"esc","classes":[[],[[1]],{"classes":[9]}]})"),
           std::string(R"({"x":{"vendor":"deep","classes":[]},"classes":[]})"),
           std::string(R"({ "vendor" : "s" , "classes" : [ 1 , 2 ] })"),
           std::string("{\n\"vendor\":\"s\",\n\"classes\":[]\n}\n"),
           std::string(R"([{"vendor":"v","classes":[]}])"),
           std::string("[1,2]"),
           std::string("\"s\""),
           std::string("0"),
           std::string("-0.5e+3"),
           std::string("true"),
           std::string("null"),
           std::string("123456789012345678901234567890"),
           std::string("1e308"),
           std::string("1e309"),
           std::string("-1e999"),
           std::string(""),
           std::string(" "),
           std::string("{"),
           std::string("}"),
           std::string("[1,]"),
           std::string("{\"a\":1,}"),
           std::string("{\"a\"}"),
           std::string("{\"a\":}"),
           std::string("{1:2}"),
           std::string("[1 2]"),
           std::string("01"),
           std::string("1."),
           std::string(".5"),
           std::string("1e"),
           std::string("+1"),
           std::string("tru"),
           std::string("nul"),
           std::string("[true,false,null]"),
           std::string("\"a\tb\""),
           std::string("\"\\x\""),
           std::string("\"\\u12\""),
           std::string("\"\\ud800\""),
           std::string("\"\\udc00\""),
           std::string("\"\\ud800\\u0041\""),
           std::string("\"\\ud800\\udfff\""),
           std::string("\"unterminated"),
           kReport + kReport,
           kReport + "\n" + kReport,
           kReport + "x",
           std::string("{\"a\":\"\0\"}", 9),
           std::string("[\"\xc3\xa9\xe2\x82\xac\"]"),
           std::string(300, '[') + std::string(300, ']'),
           std::string(300, '['),
       }) {
    expectAsNlohmann(text);
  }
}

// Nesting deep enough to exhaust a recursive parser's stack (and the full
// parser's comparison, so it is checked here alone).
TEST(DocumentScan, DeepNesting) {
  const std::size_t depth = 1000000;
  EXPECT_TRUE(census::examineDocument(std::string(depth, '[') + std::string(depth, ']')).valid);
  EXPECT_FALSE(
      census::examineDocument(std::string(depth, '[') + std::string(depth - 1, ']')).valid);
  // This one fails early: the second brace stands where an object needs a member name or its end.
  EXPECT_FALSE(census::examineDocument(std::string(depth, '{')).valid);
}

// Bytes changed at random in a report: the two parsers accept the same texts.
TEST(DocumentScan, AgreesOnDamagedReports) {
  // The fixed seed gives the same sequence on every run, so a failing text can be reproduced.
  std::mt19937 random(12345);
  // Only ASCII characters, and kReport is ASCII too, so the damage breaks JSON syntax but never
  // the UTF-8 encoding.
  const std::string alphabet = "{}[]\":,\\ \n0123456789.eE+-tfnulrsaeu\x01\x7f";
  for (int round = 0; round < 20000; ++round) {
    std::string text = kReport;
    // Rounds 0, 1 and 2 make one, two and three changes, then the cycle repeats. At most three
    // bytes are erased, so the text never becomes empty and the modulo below never divides by
    // zero.
    for (int changes = 1 + round % 3; changes > 0; --changes) {
      const std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0:
          text[at] = alphabet[random() % alphabet.size()];
          break;
        case 1:
          text.erase(at, 1);
          break;
        default:
          text.insert(at, 1, alphabet[random() % alphabet.size()]);
      }
    }
    expectAsNlohmann(text);
    if (HasFailure()) return;
  }
}

// Compares wellFormedUtf8, compact and depth as well, which the check against nlohmann-json leaves
// out.
void expectSameFacts(const DocumentFacts& got, const DocumentFacts& want, const std::string& how) {
  EXPECT_EQ(got.valid, want.valid) << how;
  EXPECT_EQ(got.wellFormedUtf8, want.wellFormedUtf8) << how;
  EXPECT_EQ(got.compact, want.compact) << how;
  EXPECT_EQ(got.object, want.object) << how;
  EXPECT_EQ(got.depth, want.depth) << how;
  EXPECT_EQ(got.vendor, want.vendor) << how;
  EXPECT_EQ(got.classes, want.classes) << how;
  EXPECT_EQ(got.error, want.error) << how;
  EXPECT_EQ(got.vendorText, want.vendorText) << how;
  EXPECT_EQ(got.errorText, want.errorText) << how;
  EXPECT_EQ(got.classCount, want.classCount) << how;
  EXPECT_EQ(got.audioClassCount, want.audioClassCount) << how;
  // Must stop here on a mismatch, because the loop indexes both lists by the size of the first.
  ASSERT_EQ(got.audioClasses.size(), want.audioClasses.size()) << how;
  for (std::size_t i = 0; i < got.audioClasses.size(); ++i) {
    EXPECT_EQ(got.audioClasses[i].cid, want.audioClasses[i].cid) << how;
    EXPECT_EQ(got.audioClasses[i].name, want.audioClasses[i].name) << how;
    EXPECT_EQ(got.audioClasses[i].version, want.audioClasses[i].version) << how;
    EXPECT_EQ(got.audioClasses[i].sub, want.audioClasses[i].sub) << how;
  }
}

// The cuts are offsets into the text in ascending order, none past its end; a smaller one after a
// larger would make cut - at wrap around. Cuts 2 and 5 in a text of 8 bytes feed bytes 0-1, 2-4
// and 5-7. Equal cuts feed an empty piece.
DocumentFacts fedInPieces(const std::string& text, const std::vector<std::size_t>& cuts) {
  census::DocumentScanner scanner;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    scanner.feed(std::string_view(text).substr(at, cut - at));
    at = cut;
  }
  // The rest after the last cut, which is empty when that cut is the end of the text.
  scanner.feed(std::string_view(text).substr(at));
  return scanner.finish();
}

// The output is examined as it arrives, in pieces cut anywhere: inside an
// escape, a surrogate pair, a multi-byte character, a literal, a number or
// a member's name. The facts are those of the whole text, for valid and
// invalid texts alike.
TEST(DocumentScan, SameFactsWherePiecesAreCut) {
  const std::string tricky[] = {
      kReport,
      kAudioReport,
      " \r\n" + kReport + "\r\n",
      R"({"vendor":"\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t","error":"e\u0041","classes":[{},[],{"a":{}}]})",
      "{\"vendor\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80x\",\"classes\":[{\"n\":"
      "\"\xf0\x9f\x98\x80\"}]}",
      R"({ "classes" : [ 1 , -0.5e+3 , 12345678901234567890 , 1e309 ] , "vendor" : 2 })",
      R"([true,false,null,0,-0,1E-2,{"classes":[1]}])",
      R"({"vendor":"a","vendor":"b","classes":[1],"classes":[1,2,3],"error":"load"})",
      "123456789012345678901234567890",
      "1e308",
      "-1e999",
      "[1e309]",
      "tru",
      "[nul]",
      "\"\\ud800\\u0041\"",
      "\"\\ud800\"",
      "\"\\u12\"",
      "\"\xc3\"",
      "\"\xed\xa0\x80\"",
      "{\"vendor\":\"\xf4\x90\x80\x80\",\"classes\":[]}",
      kReport + "\n" + kReport,
      kReport + "x",
      std::string(70, '[') + std::string(70, ']'),
      std::string(70, '{'),
      "{\"a\":1,}",
      "01",
      "",
      "  ",
  };
  for (const std::string& text : tricky) {
    const DocumentFacts whole = census::examineDocument(text);
    // Both ends are included, so an empty first piece and an empty last piece are tried too.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      expectSameFacts(fedInPieces(text, {cut}), whole,
                      "cut at " + std::to_string(cut) + ": " + text);
      if (HasFailure()) return;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < text.size(); ++cut) everyByte.push_back(cut);
    expectSameFacts(fedInPieces(text, everyByte), whole, "a byte at a time: " + text);
    // Steps of 3 and 5 keep the number of pairs down: a text of 30 bytes takes 40 pairs instead of
    // 496.
    for (std::size_t first = 0; first <= text.size(); first += 3) {
      for (std::size_t second = first; second <= text.size(); second += 5) {
        expectSameFacts(fedInPieces(text, {first, second}), whole, "two cuts: " + text);
      }
    }
    if (HasFailure()) return;
  }
}

// A string and a number longer than any piece, and empty pieces on the way.
TEST(DocumentScan, ValuesLongerThanAPiece) {
  const std::string vendor(100000, 'v');
  // The second number is 1 followed by 400 zeros and e-400, which is exactly 1. Its digits alone
  // exceed a double's range, so it may be judged only once the exponent is complete.
  const std::string text = "{\"vendor\":\"" + vendor + "\\u00e9\",\"classes\":[" + "0." +
                           std::string(5000, '1') + ",1" + std::string(400, '0') + "e-400]}";
  std::vector<std::size_t> cuts;
  for (std::size_t cut = 0; cut <= text.size(); cut += 7) {
    // Each offset goes in twice, which puts an empty piece after every piece of seven bytes.
    cuts.push_back(cut);
    cuts.push_back(cut);
  }
  const DocumentFacts facts = fedInPieces(text, cuts);
  EXPECT_TRUE(facts.valid);
  EXPECT_EQ(facts.vendorText, vendor + "\xc3\xa9");
  EXPECT_EQ(facts.classCount, 2u);
  // Past a double's range, wherever it is cut.
  EXPECT_FALSE(fedInPieces("[" + std::string(400, '9') + "]", {200}).valid);
}

// A report of many audio classes: all counted, the first few noted, their
// texts cut at a character, never split inside one.
TEST(DocumentScan, AudioClassesCountedAndTheFirstNoted) {
  std::string text = R"({"classes":[)";
  // The accented letter takes two bytes and starts on the last one within the limit. The expected
  // name keeps it whole, one byte over kClassTextNoted, and drops "tail".
  const std::string longName = std::string(census::kClassTextNoted - 1, 'n') + "\u00e9tail";
  // Each round adds an audio class and a controller class, hence 40 classes and 20 audio ones. The
  // cid stands before the category, so it has to be remembered before the class is known to be
  // audio.
  for (int i = 0; i < 20; ++i) {
    text += std::string(i ? "," : "") + R"({"cid":")" + std::to_string(i) +
            R"(","category":"Audio Module Class","name":")" + (i == 0 ? longName : "P") +
            R"("},{"category":"Component Controller Class"})";
  }
  text += "]}";
  const DocumentFacts facts = census::examineDocument(text);
  ASSERT_TRUE(facts.valid);
  EXPECT_EQ(facts.classCount, 40u);
  EXPECT_EQ(facts.audioClassCount, 20u);
  ASSERT_EQ(facts.audioClasses.size(), census::kAudioClassesNoted);
  EXPECT_EQ(facts.audioClasses[0].name, std::string(census::kClassTextNoted - 1, 'n') + "\xc3\xa9");
  // Index 7 requires kAudioClassesNoted to be at least 8; lowering it means changing these two
  // lines.
  EXPECT_EQ(facts.audioClasses[7].cid, "7");
  EXPECT_EQ(facts.audioClasses[7].name, "P");
  // A repeated "classes" member: the last one's classes are the ones.
  const DocumentFacts repeated = census::examineDocument(text.substr(0, text.size() - 1) +
                                                         R"(,"classes":[{"category":"x"}]})");
  // The 20 audio classes of the first array must be forgotten, both the count and the notes, once
  // the second array replaces it.
  EXPECT_EQ(repeated.audioClassCount, 0u);
  EXPECT_TRUE(repeated.audioClasses.empty());
}

// Ill-formed UTF-8 is refused, and said to be the reason.
TEST(DocumentScan, IllFormedUtf8) {
  // In order: a byte that never occurs in UTF-8, a character cut short by the closing quote, an
  // encoded surrogate, an overlong form, and a code point above U+10FFFF.
  for (const std::string bad : {"\"\xff\"", "\"\xc3\"", "\"\xed\xa0\x80\"", "\"\xc0\xaf\"",
                                "{\"vendor\":\"\xf4\x90\x80\x80\",\"classes\":[]}"}) {
    const DocumentFacts facts = census::examineDocument(bad);
    EXPECT_FALSE(facts.valid) << bad;
    EXPECT_FALSE(facts.wellFormedUtf8) << bad;
    // The quotes and braces have to survive the repair. For the character cut short, swallowing
    // the next byte would remove the closing quote and leave the string open.
    EXPECT_TRUE(census::examineDocument(text::repairUtf8(bad)).valid) << bad;
  }
}

}  // namespace
