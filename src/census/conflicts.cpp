#include "census/conflicts.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "census/deep_part.h"
#include "text/hex.h"

namespace census {
namespace {

// A report is compact JSON as the probe wrote it, each class an object whose
// first member is "cid". Inside a string a quote is always escaped, so
// `{"cid":"` can only open a class record: no text a module gives can forge
// one, and a report of a million classes is searched without being parsed.
constexpr std::string_view kClassOpening = "{\"cid\":\"";

// The sixteen bytes as two numbers, the first eight bytes the higher: they
// order as the bytes do, and compare in two steps. Decoded with no
// allocation, since a report may hold a million.
using RawId = std::array<std::uint64_t, 2>;

// Each byte's value as a hex digit, or 0xFF.
struct HexDigits {
  std::uint8_t value[256] = {};
  constexpr HexDigits() {
    for (int c = 0; c < 256; ++c) value[c] = 0xFF;
    for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  }
};
constexpr HexDigits kHexDigits;

bool decodeId(std::string_view digits, RawId& id) {
  if (digits.size() != 32) return false;
  std::uint8_t seen = 0;  // a high bit: some byte was no digit
  for (std::size_t half = 0; half < 2; ++half) {
    std::uint64_t value = 0;
    for (std::size_t i = half * 16; i < half * 16 + 16; ++i) {
      const std::uint8_t digit = kHexDigits.value[static_cast<unsigned char>(digits[i])];
      seen |= digit;
      value = value << 4 | (digit & 0x0F);
    }
    id[half] = value;
  }
  return (seen & 0xF0) == 0;
}

std::string encodeId(const RawId& id) {
  std::string bytes;
  for (std::uint64_t half : id) {
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(half >> shift));
  }
  return text::hexEncode(bytes, text::kHexUpper);
}

// Sixteen bytes and an index a class, rather than a string: a scan may hold
// a million classes.
struct Declaration {
  RawId id;
  std::uint32_t module;
  bool operator<(const Declaration& other) const {
    if (id[0] != other.id[0]) return id[0] < other.id[0];
    if (id[1] != other.id[1]) return id[1] < other.id[1];
    return module < other.module;
  }
};

// `first` to `last` are the declarations of one ID, ordered by module.
ConflictGroup group(std::vector<Declaration>::const_iterator first,
                    std::vector<Declaration>::const_iterator last,
                    const std::vector<ModuleResult*>& results) {
  ConflictGroup group{encodeId(first->id), {}, static_cast<std::size_t>(last - first)};
  std::vector<std::pair<std::uint32_t, std::size_t>> modules;  // and their classes
  for (auto at = first; at != last; ++at) {
    if (modules.empty() || modules.back().first != at->module) modules.push_back({at->module, 0});
    ++modules.back().second;
  }
  for (const auto& [module, classes] : modules) {
    group.paths.push_back(results[module]->path);
    results[module]->conflicts.push_back({group.classId, classes});
  }
  return group;
}

// Calls `visit` with each class ID of the report as it is found, while its
// text is still in the cache: a second pass over a million IDs spread over
// hundreds of megabytes waits on memory at each.
template <typename Visit>
void visitClassIds(std::string_view document, Visit visit) {
  for (std::size_t at = document.find(kClassOpening); at != std::string_view::npos;
       at = document.find(kClassOpening, at)) {
    at += kClassOpening.size();
    const std::size_t end = document.find('"', at);
    if (end == std::string_view::npos) break;
    visit(document.substr(at, end - at));
    at = end;
  }
}

}  // namespace

std::vector<std::string_view> reportClassIds(std::string_view document) {
  std::vector<std::string_view> ids;
  visitClassIds(document, [&](std::string_view id) { ids.push_back(id); });
  return ids;
}

std::vector<ConflictGroup> findConflicts(const std::vector<ModuleResult*>& results) {
  std::vector<Declaration> declarations;
  for (std::uint32_t module = 0; module < results.size(); ++module) {
    if (!reportIsWhole(results[module]->status)) continue;
    visitClassIds(results[module]->document, [&](std::string_view text) {
      Declaration declaration{{}, module};
      if (decodeId(text, declaration.id)) declarations.push_back(declaration);
    });
  }
  std::sort(declarations.begin(), declarations.end());
  std::vector<ConflictGroup> groups;
  for (auto first = declarations.cbegin(); first != declarations.cend();) {
    auto last = first + 1;
    while (last != declarations.cend() && last->id == first->id) ++last;
    if (last - first > 1) groups.push_back(group(first, last, results));
    first = last;
  }
  return groups;
}

}  // namespace census
