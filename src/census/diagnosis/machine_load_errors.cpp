/*
 * Turns an error code of the Windows loader into a short reason and a sentence for the user.
 * isMachineLoadError and describeMachineLoadError both look the code up through find() in one
 * table, so what the first accepts the second can describe. The exit codes of a probe are a
 * separate set of numbers, tested on their own and absent from that table.
 */
#include "census/diagnosis/machine_load_errors.h"

namespace census {
namespace {

struct MachineLoadError {
  std::uint32_t code;
  const char* reason;
  const char* why;  // follows "Windows did not load FILE: "
};

// Codes with the same outcome share a reason: 225 and 226 both give "blocked-as-virus". `why` has
// no final full stop, because describeMachineLoadError adds it with the closing sentence.
constexpr MachineLoadError kMachineLoadErrors[] = {
    {5, "access-denied",
     "access was denied (error 5); antivirus software may have held the file, or this user "
     "may not read it"},
    {32, "file-in-use",
     "another program had the file open (error 32), most often an antivirus scan or an "
     "installer"},
    {225, "blocked-as-virus",
     "antivirus software reports it as infected and blocked it (error 225)"},
    {226, "blocked-as-virus",
     "antivirus software reports it as infected and removed it (error 226)"},
    {1114, "init-refused",
     "its start-up code (DllMain) refused to load (error 1114); often a licence service or "
     "driver it needs is not running"},
    {1455, "out-of-memory",
     "the system ran out of memory it can commit (error 1455); the paging file is too small "
     "for what is running"},
    {1260, "blocked-by-policy",
     "a policy of this computer (Software Restriction Policies or AppLocker) blocks it "
     "(error 1260)"},
    {4551, "blocked-by-policy",
     "an application control policy (Windows Defender Application Control or Smart App "
     "Control) blocks it (error 4551)"},
};

constexpr std::uint32_t kDllInitFailed = 0xC0000142;
constexpr std::uint32_t kCommitmentLimit = 0xC000012D;

// The pointer leads into the constant table, so it stays valid and nobody frees it.
const MachineLoadError* find(std::uint32_t code) {
  for (const MachineLoadError& error : kMachineLoadErrors) {
    if (error.code == code) return &error;
  }
  return nullptr;
}

}  // namespace

bool isMachineLoadError(std::uint32_t code) { return find(code) != nullptr; }

Diagnosis describeMachineLoadError(std::uint32_t code, const std::string& file) {
  const MachineLoadError* error = find(code);
  // An unlisted code gives an empty Diagnosis, so calling isMachineLoadError first is not
  // required.
  if (!error) return {};
  return {error->reason, "Windows did not load " + file + ": " + error->why +
                             ". This says nothing against the module: it is tried again on the "
                             "next run."};
}

bool isMachineExitCode(std::uint32_t code) {
  return code == kDllInitFailed || code == kCommitmentLimit;
}

}  // namespace census
