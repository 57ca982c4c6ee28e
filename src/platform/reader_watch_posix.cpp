// POSIX: poll tells both at once. A pipe's write end polls as an error once
// its reader has closed it; a stop pipe ends the watch.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/reader_watch.h"

namespace platform {

struct ReaderWatch::State {
  int stop[2] = {-1, -1};
  std::thread thread;
};

namespace {

// True when standard input has ended; what came before is dropped.
bool inputEnded() {
  char buffer[4096];
  const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
  return got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN);
}

void watch(int stop, bool inputEnd, const std::function<void(ReaderGone)>& gone) {
  bool watchingInput = inputEnd;
  for (;;) {
    pollfd fds[] = {
        {stop, POLLIN, 0}, {STDOUT_FILENO, 0, 0}, {watchingInput ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents & (POLLERR | POLLHUP)) {
      gone(ReaderGone::outputClosed);
      return;
    }
    // Standard output not open at all is left to the writes to find.
    if (fds[1].revents & POLLNVAL) fds[1].fd = -1;
    if (fds[2].revents & POLLNVAL || (fds[2].revents != 0 && inputEnded())) {
      gone(ReaderGone::inputEnded);
      return;
    }
  }
}

}  // namespace

ReaderWatch::ReaderWatch(bool inputEnd, std::function<void(ReaderGone)> gone) : state_(new State) {
  if (pipe2(state_->stop, O_CLOEXEC) != 0) return;
  state_->thread = std::thread(watch, state_->stop[0], inputEnd, std::move(gone));
}

ReaderWatch::~ReaderWatch() {
  if (state_->thread.joinable()) {
    const char byte = 0;
    while (write(state_->stop[1], &byte, 1) < 0 && errno == EINTR) {
    }
    state_->thread.join();
  }
  for (int fd : state_->stop) {
    if (fd >= 0) close(fd);
  }
}

bool readStandardInput(std::string& content, std::string& problem) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      problem = std::strerror(errno);
      return false;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace platform
