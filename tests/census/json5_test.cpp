/*
 * Tests the conversion of JSON5 text to plain JSON in three ways: a table of valid forms, a table
 * of malformed texts with their messages, and random mutations of sample texts. The tables fix
 * exact results, while the mutation test checks only properties that hold for whatever input comes
 * up. nlohmann-json serves as the independent judge of what is valid JSON and which values are
 * equal.
 */
#include "census/moduleinfo/json5.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "census/result.h"

namespace {

using census::Json;
using census::json5ToJson;

struct Conversion {
  const char* name;
  std::string json5;
  std::string json;  // the same value as JSON
};

// Each row isolates one feature, and its name appears in the trace of a failure. Values JSON
// cannot express have a fixed outcome: Infinity, NaN and numbers too large for a double become
// null. Hex with 16 digits F still fits an unsigned 64-bit integer, while a 1 followed by 16 hex
// zeros is 2 to the power 64, one more than fits, and is expected as a floating-point number.
const Conversion kConversions[] = {
    {"line comment", "// moduleinfo\n{\"a\": 1} // end", R"({"a":1})"},
    {"block comment", "/* a\n * b */ [1, /* two */ 2]", "[1,2]"},
    {"comment at the very end", "1 //", "1"},
    {"comment marks inside strings", R"(["// no", "/* no */"])", R"(["// no","/* no */"])"},
    {"trailing commas", "{\"a\": [1, 2,], \"b\": {\"c\": 3,},}", R"({"a":[1,2],"b":{"c":3}})"},
    {"empty containers", "[{}, [], { }, [ ]]", "[{},[],{},[]]"},
    {"unquoted names", "{Name: 1, $x_9: 2, _: 3}", R"({"Name":1,"$x_9":2,"_":3})"},
    {"reserved words as names", "{true: 1, null: 2, Infinity: 3}",
     R"({"true":1,"null":2,"Infinity":3})"},
    {"names beyond ASCII", "{caf\xC3\xA9: 1, \xE6\x97\xA5: 2}",
     "{\"caf\xC3\xA9\":1,\"\xE6\x97\xA5\":2}"},
    {"escaped name", R"({\u0041b: 1})", R"({"Ab":1})"},
    {"single-quoted strings", R"({'Name': 'Gain', 'q': 'say "hi"', 'e': '\'', "d": "\"'"})",
     R"({"Name":"Gain","q":"say \"hi\"","e":"'","d":"\"'"})"},
    {"escapes", R"(["\b\f\n\r\t\v\0\/\\", "\x41\u00e9\uD83D\uDE00", "\a\q\é"])",
     "[\"\\b\\f\\n\\r\\t\\u000B\\u0000/\\\\\",\"A\xC3\xA9\xF0\x9F\x98\x80\",\"aq\xC3\xA9\"]"},
    {"lone surrogates", R"(["\uD800", "\uDC00x", "\uD800\u0041"])",
     "[\"\xEF\xBF\xBD\",\"\xEF\xBF\xBDx\",\"\xEF\xBF\xBD"
     "A\"]"},
    {"escaped line breaks",
     "['one \\\ntwo \\\r\nthree \\\rfour \\\xE2\x80\xA8"
     "five']",
     R"(["one two three four five"])"},
    {"raw control characters and separators in strings",
     "['tab\there', 'sep\xE2\x80\xA8"
     "ara']",
     "[\"tab\\there\",\"sep\xE2\x80\xA8"
     "ara\"]"},
    {"hex numbers", "[0x1F, 0XAb, -0x10, +0x0, 0xFFFFFFFFFFFFFFFF]",
     "[31,171,-16,0,18446744073709551615]"},
    {"hex past 64 bits", "0x10000000000000000", "18446744073709551616.0"},
    {"decimal points", "[.5, 5., -.5, +1.5e3, 5.e2, 1E-2]", "[0.5,5,-0.5,1500.0,500.0,0.01]"},
    {"signs", "[+1, -1, +0, -0]", "[1,-1,0,-0]"},
    {"Infinity and NaN are null", "[Infinity, -Infinity, +Infinity, NaN, -NaN]",
     "[null,null,null,null,null]"},
    {"numbers past a double's range are null", "[1e400, -1e999, 0x" + std::string(300, 'F') + "]",
     "[null,null,null]"},
    {"tiny numbers are zero", "1e-400", "0.0"},
    {"byte-order mark", "\xEF\xBB\xBF{\"a\": true}", R"({"a":true})"},
    {"other white space", "\xC2\xA0[\v1,\f2\xE2\x80\x83]\xE3\x80\x80\r\n", "[1,2]"},
    {"literals", "[true, false, null]", "[true,false,null]"},
    {"any value at the top", "'text'", R"("text")"},
};

TEST(Json5, ConvertsEachFormToTheSameValueInJson) {
  for (const Conversion& conversion : kConversions) {
    SCOPED_TRACE(conversion.name);
    std::string json, error;
    ASSERT_TRUE(json5ToJson(conversion.json5, json, error)) << error;
    // With exceptions turned off, text that is not JSON comes back as a discarded value, so the
    // test can print it instead of ending in a throw.
    const Json converted = Json::parse(json, nullptr, false);
    ASSERT_FALSE(converted.is_discarded()) << json;
    // Values are compared, not texts, so spacing and the spelling of a number do not matter: 5 and
    // 5.0 count as equal.
    EXPECT_EQ(converted, Json::parse(conversion.json)) << json;
  }
}

struct Malformed {
  std::string json5;
  std::string error;  // what the message says
};

const Malformed kMalformed[] = {
    {"", "line 1, column 1: the text holds no value"},
    {" // only a comment", "line 1, column 19: the text holds no value"},
    {"{\"a\": 1", "line 1, column 8: expected ',' or '}' in an object, found the end of the text"},
    {"[1 2]", "line 1, column 4: expected ',' or ']' in an array, found '2'"},
    {"[1,,]", "line 1, column 4: expected a value, found ','"},
    {"[,]", "line 1, column 2: expected a value, found ','"},
    {"{,}", "line 1, column 2: expected a member name, found ','"},
    {"{a b: 1}", "line 1, column 4: expected ':' after a member name, found 'b'"},
    {"{1a: 1}", "line 1, column 2: expected a member name, found '1'"},
    {"{a-b: 1}", "line 1, column 3: expected ':' after a member name, found '-'"},
    {"{\\u0020: 1}", "line 1, column 2: the escape stands for no character of a member name"},
    {"{\\x41: 1}", "line 1, column 2: expected \\u in a member name"},
    {"{\n  'a': 1,\n  b 2\n}", "line 3, column 5: expected ':' after a member name, found '2'"},
    {"\"abc", "line 1, column 1: a string is not closed"},
    {"'abc\\", "line 1, column 5: a string is not closed"},
    {"'a\nb'", "line 1, column 3: a line break in a string must be escaped"},
    {"'a\rb'", "line 1, column 3: a line break in a string must be escaped"},
    {"'\\1'", "line 1, column 2: \\1 is no escape in JSON5"},
    {"'\\01'", "line 1, column 2: octal escapes are not JSON5"},
    {"'\\xG1'", "line 1, column 4: expected a hex digit, found 'G'"},
    {"'\\u12'", "line 1, column 6: expected a hex digit, found '''"},
    {"'\xFF'", "line 1, column 2: a string holds the byte 0xFF, which is not UTF-8"},
    {"'\xED\xA0\x80'", "a string holds the byte 0xED, which is not UTF-8"},
    {"/* open", "line 1, column 1: a comment is not closed"},
    {"[1] /* open", "line 1, column 5: a comment is not closed"},
    {"01", "line 1, column 1: a number does not start with 0 and another digit"},
    {"0x", "line 1, column 3: expected a hex digit, found the end of the text"},
    {"1e", "line 1, column 3: expected the exponent's digits"},
    {"-", "line 1, column 2: expected a number, found the end of the text"},
    {".", "line 1, column 2: expected a number"},
    {"+-1", "line 1, column 2: expected a number, found '-'"},
    {"nullx", "line 1, column 1: expected a value, found 'n'"},
    {"True", "line 1, column 1: expected a value, found 'T'"},
    {"undefined", "expected a value, found 'u'"},
    {"[1] [2]", "line 1, column 5: expected the end of the text, found '['"},
    {"{} \xC3\xA9", "line 1, column 4: expected the end of the text, found U+00E9"},
    {"\x01", "line 1, column 1: expected a value, found U+0001"},
    {"[\xE2\x82]", "line 1, column 2: expected a value, found the byte 0xE2"},
    {"\xC3\xA9\xC3\xA9 x", "line 1, column 1: expected a value, found U+00E9"},
    {"[\r\n\r\n 1 x]", "line 3, column 4: expected ',' or ']' in an array, found 'x'"},
    {std::string(300, '['), "line 1, column 257: values nest more than 256 deep"},
};

TEST(Json5, MalformedTextSaysWhereAndWhat) {
  for (const Malformed& malformed : kMalformed) {
    SCOPED_TRACE(malformed.json5.substr(0, 40));
    // The output starts with a marker because a failed conversion must leave the caller's string
    // as it was, with no half-written JSON in it.
    std::string json = "untouched", error;
    EXPECT_FALSE(json5ToJson(malformed.json5, json, error)) << json;
    // A search for a part, not an exact match, since some rows give only the wording and leave out
    // the position.
    EXPECT_NE(error.find(malformed.error), std::string::npos) << error;
    EXPECT_EQ(json, "untouched");
  }
}

TEST(Json5, NestsUpToItsLimit) {
  const std::string deep =
      std::string(census::kMaxJson5Depth, '[') + std::string(census::kMaxJson5Depth, ']');
  std::string json, error;
  ASSERT_TRUE(json5ToJson(deep, json, error)) << error;
  // Nested empty arrays hold nothing to rewrite, so the output must equal the input character for
  // character.
  EXPECT_EQ(json, deep);
}

// Samples of both forms, mutated many times over: the step never crashes,
// whatever it gives is JSON of the same value when given again, and text
// that is plain JSON comes through as the same value. Under the sanitizer
// build this is also a memory check.
const char* const kSamples[] = {
    R"({"Name": "Example", "Version": "1.0.0", "Factory Info": {"Vendor": "v",
       "URL": "https://x", "E-Mail": "m@x", "Flags": {"Unicode": true, "Classes Discardable": false}},
       "Compatibility": [{"New": "5A6E1C439B2F4D108E7A3B65C1D0F247", "Old": []}],
       "Classes": [{"CID": "5A6E1C439B2F4D108E7A3B65C1D0F247", "Category": "Audio Module Class",
       "Name": "Gain", "Sub Categories": ["Fx", "Dynamics"], "Cardinality": 2147483647,
       "Snapshots": [{"Scale Factor": 1.5e0, "Path": "snap\\shot.png"}]}]})",
    "// JSON5\n{\n  Name: 'Example', /* block */ Version: '1.0',\n  n: [0x1F, .5, 5., +1, "
    "Infinity, -NaN,],\n  s: 'line \\\n continued \\x41 \\u00e9 \\uD83D\\uDE00',\n}\n",
    "\xEF\xBB\xBF[\"\\u0000\\\"\\\\\", -0.0e-0, 1E+2, [[[]]], {}, \"\xC3\xA9\xE2\x80\xA8\"]",
};

// Mostly characters with a meaning in JSON5, so that edits often hit the grammar. The bytes beyond
// ASCII are picked one at a time, which also yields broken UTF-8.
const char kAlphabet[] = "{}[],:'\"\\/*+-.0123456789xXeEIN\n\r\t ;ab_$u\xC3\xA9\xFF\xE2\x80\xA8";

// Applies one to four random edits to its own copy of the text; the samples stay unchanged.
std::string mutate(std::string text, std::mt19937& random) {
  const auto pick = [&](std::size_t bound) {
    // Both ends are included, so a bound of 3 gives 0 to 3. This is why the alphabet is indexed
    // with its size minus 2: one off for the closing zero byte, one for the inclusive end.
    return std::uniform_int_distribution<std::size_t>(0, bound)(random);
  };
  const int edits = 1 + static_cast<int>(pick(3));
  for (int i = 0; i < edits; ++i) {
    // May equal the size, meaning the end of the text. Insert, erase, substr and resize accept
    // that position, also for an empty text; the cases that index a byte check for it first.
    const std::size_t at = pick(text.size());
    switch (pick(5)) {
      case 0:  // a byte changed
        if (at < text.size()) text[at] = kAlphabet[pick(sizeof kAlphabet - 2)];
        break;
      case 1:  // a byte put in
        text.insert(at, 1, kAlphabet[pick(sizeof kAlphabet - 2)]);
        break;
      case 2:  // a stretch taken out
        text.erase(at, pick(8));
        break;
      case 3: {  // a stretch repeated
        // Copied out before the insertion, which may move the text it came from. The copy goes to
        // a position drawn separately, so it need not land beside the original.
        const std::string piece = text.substr(at, pick(16));
        text.insert(pick(text.size()), piece);
        break;
      }
      case 4:  // cut short
        text.resize(at);
        break;
      default:  // a random byte
        if (at < text.size()) text[at] = static_cast<char>(pick(255));
        break;
    }
  }
  return text;
}

TEST(Json5, MutatedSamplesNeverCrashAndGiveJsonOnlyWhenTheySucceed) {
  // A fixed seed repeats the same inputs on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 random(20261214);
  int converted = 0, plainJson = 0;
  for (int round = 0; round < 20000; ++round) {
    // The samples take turns, and each round starts again from an unedited one, so damage does not
    // pile up over the rounds.
    const std::string input = mutate(kSamples[round % std::size(kSamples)], random);
    std::string json, error;
    const bool ok = json5ToJson(input, json, error);
    // nlohmann-json takes a zero byte for the end of the text.
    const bool hasZero = input.find('\0') != std::string::npos;
    // An input with a zero byte counts as not plain JSON here, since the two parsers would
    // disagree on where it ends. It still goes through the checks on the converter's own output.
    const Json value =
        hasZero ? Json(Json::value_t::discarded) : Json::parse(input, nullptr, false);
    if (!value.is_discarded()) {
      ++plainJson;
      // JSON5 contains all of JSON, so whatever the strict parser accepts must convert as well.
      ASSERT_TRUE(ok) << "plain JSON refused: " << input << "\n" << error;
      ASSERT_EQ(Json::parse(json), value) << input;
    }
    if (!ok) {
      // Searching backwards from position 0 can only match at the start, so this asks whether the
      // message begins with a position.
      ASSERT_EQ(error.rfind("line ", 0), 0u) << error;
      continue;
    }
    ++converted;
    ASSERT_TRUE(Json::accept(json)) << input << "\n gave \n" << json;
    std::string again;
    ASSERT_TRUE(json5ToJson(json, again, error)) << json << "\n" << error;
    // The output is itself JSON5, and converting it must change nothing, not even spacing or the
    // form of a number.
    ASSERT_EQ(again, json);
  }
  // The mutations must leave enough valid text for the checks above to mean
  // something.
  EXPECT_GT(converted, 1000);
  // Without these floors, a converter that refused nearly everything could pass with few checks
  // made on its output.
  EXPECT_GT(plainJson, 500);
}

}  // namespace
