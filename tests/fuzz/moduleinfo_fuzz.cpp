// A libFuzzer target for the JSON5 step and the moduleinfo.json check, run by
// hand (not part of the test suite), with clang:
//
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     -Ibuild/posix/third_party tests/fuzz/moduleinfo_fuzz.cpp \
//     src/census/moduleinfo/json5.cpp src/census/moduleinfo/moduleinfo.cpp \
//     src/census/result.cpp src/census/path_name.cpp src/platform/process_posix.cpp \
//     src/platform/leftovers_linux.cpp -o moduleinfo_fuzz
//   ./moduleinfo_fuzz -max_total_time=300 CORPUS_DIR
//
// It stops at the first text the step accepts but gives no JSON for, at a
// plain JSON text it refuses (unless nested past its limit) or changes, and
// at any crash or leak.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "census/moduleinfo/json5.h"
#include "census/moduleinfo/moduleinfo.h"

namespace {

const std::string kReport =
    R"({"vendor":"v","classes":[{"cid":"5A6E1C439B2F4D108E7A3B65C1D0F247",)"
    R"("category":"Audio Module Class","name":"Gain","sub":"Fx","vendor":"v","version":"1"}]})";

}  // namespace

// The file calls come with the platform's process file, which also holds the
// probe's buffer advice; the probe's half of the platform is not linked.
namespace platform {
void adviseDocumentBuffer(void*, std::size_t) {}
}  // namespace platform

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string json, error;
  const bool converted = census::json5ToJson(text, json, error);
  if (converted && !census::Json::accept(json)) std::abort();
  // nlohmann-json takes a zero byte for the end of the text.
  const bool hasZero = text.find('\0') != std::string::npos;
  const census::Json plain = hasZero ? census::Json(census::Json::value_t::discarded)
                                     : census::Json::parse(text, nullptr, false);
  // JSON nested deeper than the step's limit is refused, rightly.
  const bool tooDeep = error.find("nest") != std::string::npos;
  if (!plain.is_discarded() && !tooDeep && (!converted || census::Json::parse(json) != plain)) {
    std::abort();
  }
  census::checkModuleInfoText(text, kReport);
  return 0;
}
