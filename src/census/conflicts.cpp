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

using RawId = std::array<std::uint8_t, 16>;

bool decodeId(std::string_view digits, RawId& id) {
  std::string bytes;
  if (digits.size() != 32 || !text::hexDecode(digits, bytes)) return false;
  std::copy(bytes.begin(), bytes.end(), id.begin());
  return true;
}

std::string encodeId(const RawId& id) {
  return text::hexEncode(std::string_view(reinterpret_cast<const char*>(id.data()), id.size()),
                         text::kHexUpper);
}

// Sixteen bytes and an index a class, rather than a string: a scan may hold
// a million classes.
struct Declaration {
  RawId id;
  std::uint32_t module;
  bool operator<(const Declaration& other) const {
    return id != other.id ? id < other.id : module < other.module;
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

}  // namespace

std::vector<std::string_view> reportClassIds(std::string_view document) {
  std::vector<std::string_view> ids;
  for (std::size_t at = document.find(kClassOpening); at != std::string_view::npos;
       at = document.find(kClassOpening, at)) {
    at += kClassOpening.size();
    const std::size_t end = document.find('"', at);
    if (end == std::string_view::npos) break;
    ids.push_back(document.substr(at, end - at));
    at = end;
  }
  return ids;
}

std::vector<ConflictGroup> findConflicts(const std::vector<ModuleResult*>& results) {
  std::vector<Declaration> declarations;
  for (std::uint32_t module = 0; module < results.size(); ++module) {
    if (!reportIsWhole(results[module]->status)) continue;
    for (std::string_view text : reportClassIds(results[module]->document)) {
      Declaration declaration{{}, module};
      if (decodeId(text, declaration.id)) declarations.push_back(declaration);
    }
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
