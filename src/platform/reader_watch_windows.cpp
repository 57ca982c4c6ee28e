// Windows: anonymous pipes can be waited on neither for their reader's end
// nor for input, so both are looked at every 50 ms: standard output's pipe
// through its state (a pipe whose other end closed is "closing"), standard
// input's through PeekNamedPipe, which never blocks. An event ends the watch.
// A pipe that cannot be peeked at (under Wine, one the host system made) is
// read to its end by a thread of its own instead.
#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/handle_windows.h"
#include "platform/reader_watch.h"

namespace platform {

struct ReaderWatch::State {
  Handle stop;
  std::thread thread;
  // Set as the watch ends, for a reader of standard input that outlives it.
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

namespace {

// The local state of a pipe as the system's file information gives it; a
// pipe whose other end has closed is in state 4, closing.
struct PipeLocalInformation {
  ULONG namedPipeType, namedPipeConfiguration, maximumInstances, currentInstances, inboundQuota,
      readDataAvailable, outboundQuota, writeQuotaAvailable, namedPipeState, namedPipeEnd;
};
constexpr ULONG kPipeClosingState = 4;
constexpr int kFilePipeLocalInformation = 24;
struct IoStatus {
  void* status;
  ULONG_PTR information;
};
using QueryInformationFile = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);

QueryInformationFile queryInformationFile() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return nullptr;
  return reinterpret_cast<QueryInformationFile>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationFile")));
}

bool outputClosed(HANDLE output, QueryInformationFile query) {
  if (!query || GetFileType(output) != FILE_TYPE_PIPE) return false;
  PipeLocalInformation info = {};
  IoStatus io = {};
  if (query(output, &io, &info, sizeof info, kFilePipeLocalInformation) < 0) return false;
  return info.namedPipeState == kPipeClosingState;
}

enum class Input { more, ended, unpeekable, unwatched };

Input lookAtInput(HANDLE input) {
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return Input::ended;
  switch (GetFileType(input)) {
    case FILE_TYPE_PIPE: {
      DWORD available = 0;
      if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
        const DWORD error = GetLastError();
        return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
                       error == ERROR_NO_DATA
                   ? Input::ended
                   : Input::unpeekable;
      }
      char buffer[4096];
      DWORD got = 0;
      // What is there is read without blocking, and dropped.
      const DWORD piece = available < sizeof buffer ? available : DWORD{sizeof buffer};
      if (available > 0 && !ReadFile(input, buffer, piece, &got, nullptr)) {
        return Input::ended;
      }
      return Input::more;
    }
    case FILE_TYPE_CHAR: {
      DWORD mode = 0;
      return GetConsoleMode(input, &mode) ? Input::unwatched : Input::ended;
    }
    case FILE_TYPE_DISK:
      return Input::ended;
    default:
      return Input::unwatched;
  }
}

// Reads standard input to its end, dropping what comes, and says so unless
// the watch has ended meanwhile. Left to itself when the watch ends: a read
// that blocks cannot be taken back, and nothing else reads standard input
// (--from - and --cancel-on-eof are not taken together).
void readInputToItsEnd(HANDLE input, std::shared_ptr<std::atomic<bool>> ended,
                       std::function<void(ReaderGone)> gone) {
  std::thread([input, ended, gone] {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    if (!ended->load()) gone(ReaderGone::inputEnded);
  }).detach();
}

void watch(HANDLE stop, bool inputEnd, const std::function<void(ReaderGone)>& gone,
           const std::shared_ptr<std::atomic<bool>>& ended) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const QueryInformationFile query = queryInformationFile();
  bool watchingInput = inputEnd;
  do {
    if (outputClosed(output, query)) {
      gone(ReaderGone::outputClosed);
      return;
    }
    if (watchingInput) {
      const Input state = lookAtInput(input);
      if (state == Input::ended) {
        gone(ReaderGone::inputEnded);
        return;
      }
      if (state == Input::unpeekable) readInputToItsEnd(input, ended, gone);
      if (state == Input::unpeekable || state == Input::unwatched) watchingInput = false;
    }
  } while (WaitForSingleObject(stop, 50) == WAIT_TIMEOUT);
}

}  // namespace

ReaderWatch::ReaderWatch(bool inputEnd, std::function<void(ReaderGone)> gone) : state_(new State) {
  state_->stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!state_->stop.valid()) return;
  state_->thread = std::thread(watch, state_->stop.get(), inputEnd, std::move(gone), state_->ended);
}

ReaderWatch::~ReaderWatch() {
  state_->ended->store(true);
  if (state_->thread.joinable()) {
    SetEvent(state_->stop.get());
    state_->thread.join();
  }
}

bool readStandardInput(std::string& content, std::string& problem) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return true;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(input, buffer, sizeof buffer, &got, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return true;
      problem = systemMessage("standard input", error);
      return false;
    }
    if (got == 0) return true;
    content.append(buffer, got);
  }
}

}  // namespace platform
