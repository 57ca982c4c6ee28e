// A child for the process tests: does what its one argument says, with
// nothing but the standard library, so it behaves alike on every platform.
//   out:N  err:N  exit:N  crash  sleep
//   out-forever        writes to standard output without end
//   err-utf8:N         writes N times "é" in UTF-8 to standard error
//   late:FILE          writes FILE after a second
//   leave:FILE         leaves a "late:FILE" child running behind it and ends
//   leave-sleep:FILE   the same, then sleeps
//   hold:FILE          (Windows) opens FILE sharing nothing, says "held" on
//                      standard output and keeps it open until its input ends
//   empty-write        (Windows) writes zero bytes to standard output, then "after"
//   lend-stdout        (Windows) leaves a copy of its standard output handle
//                      in its parent, writes "lent" and ends
//   ansi-err           (Windows) writes "café" in Windows-1252 to standard error
//   hog:N              takes N MiB of memory, touched, a MiB at a time
//   steps:N            writes N records "class I" (I from 0) to the step
//                      area its environment names
//   priority           writes "below" when it runs below normal priority,
//                      else "normal"
//   shrink-steps       (POSIX) tries to cut its step area to nothing: writes
//                      "shrunk" or "refused"
//   lifeline:N         (POSIX) writes N bytes into its lifeline (descriptor 3)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scan/step_area.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

// Puts a copy of this program's standard output handle in its parent, a
// process outside its job, so the pipe has a writer after it has ended.
int lendStdoutToParent() {
  DWORD parent = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, parent);
  HANDLE lent = nullptr;
  if (!process || !DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), process,
                                   &lent, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return 97;
  }
  std::fputs("lent", stdout);
  return 0;
}

// What an antivirus scanner or a sync client does to a file for a moment.
int holdUnshared(const std::string& file) {
  HANDLE held = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 98;
  std::puts("held");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  CloseHandle(held);
  return 0;
}
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

// Writes to the step area named in the environment, as the probe does.
void writeStep(const std::string& record) {
  static unsigned char* area = nullptr;
  const char* channel = std::getenv("VSTCENSUS_STEP_CHANNEL");
  if (!channel) std::exit(96);
  if (!area) {
#ifdef _WIN32
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::atoll(channel)));
    area = static_cast<unsigned char*>(
        MapViewOfFile(handle, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, scan::kStepAreaSize));
#else
    void* view = mmap(nullptr, scan::kStepAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED,
                      std::atoi(channel), 0);
    area = view == MAP_FAILED ? nullptr : static_cast<unsigned char*>(view);
#endif
    if (!area) std::exit(97);
  }
  scan::writeStepRecord(area, record);
}

// Starts this program again in the background, with the same pipes.
void startBehind(const char* self, const std::string& argument) {
#ifdef _WIN32
  const std::string command = "start /b \"\" \"" + std::string(self) + "\" " + argument;
#else
  const std::string command = "'" + std::string(self) + "' " + argument + " &";
#endif
  if (std::system(command.c_str()) != 0) std::exit(99);
}

int main(int argc, char* argv[]) {
  const std::string command = argc > 1 ? argv[1] : "";
  const std::size_t colon = command.find(':');
  const std::string verb = command.substr(0, colon);
  const long number = colon == std::string::npos ? 0 : std::atol(command.c_str() + colon + 1);
  if (verb == "out" || verb == "err") {
    std::FILE* stream = verb == "out" ? stdout : stderr;
    const std::string block(1000, verb[0]);
    for (long i = 0; i < number / 1000; ++i) std::fwrite(block.data(), 1, block.size(), stream);
    std::fwrite(block.data(), 1, static_cast<std::size_t>(number % 1000), stream);
    return 0;
  }
  if (verb == "out-forever") {
    const std::string block(65536, 'o');
    for (;;) std::fwrite(block.data(), 1, block.size(), stdout);
  }
  if (verb == "err-utf8") {
    for (long i = 0; i < number; ++i) std::fputs("\xC3\xA9", stderr);  // é in UTF-8
    return 0;
  }
  if (verb == "exit") return static_cast<int>(number);
  if (verb == "priority") {
#ifdef _WIN32
    const bool below = GetPriorityClass(GetCurrentProcess()) == BELOW_NORMAL_PRIORITY_CLASS;
#else
    const bool below = getpriority(PRIO_PROCESS, 0) > 0;
#endif
    std::fputs(below ? "below" : "normal", stdout);
    return 0;
  }
  if (verb == "steps") {
    for (long i = 0; i < number; ++i) writeStep("class " + std::to_string(i) + "\n");
    return 0;
  }
#ifndef _WIN32
  if (verb == "shrink-steps") {
    const char* area = std::getenv("VSTCENSUS_STEP_CHANNEL");
    std::fputs(area && ftruncate(std::atoi(area), 0) == 0 ? "shrunk" : "refused", stdout);
    return 0;
  }
  if (verb == "lifeline") {
    const std::string block(static_cast<std::size_t>(number), 'x');
    return write(3, block.data(), block.size()) == number ? 0 : 1;
  }
#endif
#ifdef _WIN32
  if (verb == "hold") return holdUnshared(command.substr(colon + 1));
  if (verb == "lend-stdout") return lendStdoutToParent();
  if (verb == "ansi-err") {
    std::fputs("caf\xE9", stderr);  // Windows-1252 and its kin, a lead byte in UTF-8
    return 0;
  }
  if (verb == "empty-write") {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "", 0, &written, nullptr);
    Sleep(300);
    std::fputs("after", stdout);
    return 0;
  }
#endif
  if (verb == "hog") {
    std::vector<std::unique_ptr<char[]>> taken;
    for (long i = 0; i < number; ++i) {
      taken.emplace_back(new char[1 << 20]);
      std::memset(taken.back().get(), 1, 1 << 20);
    }
    return 0;
  }
  if (verb == "crash") {
    std::fflush(stdout);
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  if (verb == "late") {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::FILE* file = std::fopen(command.c_str() + colon + 1, "w");
    if (file) std::fclose(file);
    return 0;
  }
  if (verb == "leave" || verb == "leave-sleep") {
    startBehind(argv[0], "late:" + command.substr(colon + 1));
    if (verb == "leave") return 0;
  }
  if (verb == "sleep" || verb == "leave-sleep") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 100;
}
