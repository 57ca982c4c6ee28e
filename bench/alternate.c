/* Times two or more commands in alternation, so that whatever else the
 * machine is doing falls on all of them alike: one round runs every command
 * once, in an order that turns round each time. Each run is spawned directly
 * (no shell) with standard input, output and error on /dev/null; its wall
 * time is taken from spawn to reap and its peak resident size from the
 * kernel's accounting (what `/usr/bin/time -f %M` reports).
 *
 *   alternate RUNS WARMUP -- command1 args... -- command2 args... [-- ...]
 *
 * Prints one line per command: median, first and third quartile and minimum
 * of the wall time in ms, median CPU time (user and system) in ms, median and
 * maximum peak RSS in KiB, and the exit status (or "mixed" when runs
 * differed). CPU time is the steadier figure when other work shares the
 * machine; under Wine it leaves out the Wine server's share. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

enum { kMaxCommands = 8 };

typedef struct {
  char** argv;
  double* millis;
  double* cpuMillis;
  long* maxrssKib;
  int status;
  int mixed;
} Command;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static double toMillis(struct timeval t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

/* One run; gives its wall time in ms and fills CPU time, peak RSS and status. */
static double runOnce(char** argv, double* cpuMillis, long* maxrssKib, int* status) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  const double start = now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &files, NULL, argv, environ) != 0) {
    fprintf(stderr, "alternate: cannot start %s\n", argv[0]);
    exit(3);
  }
  int raw;
  struct rusage usage;
  wait4(pid, &raw, 0, &usage);
  const double elapsed = now() - start;
  posix_spawn_file_actions_destroy(&files);
  *cpuMillis = toMillis(usage.ru_utime) + toMillis(usage.ru_stime);
  *maxrssKib = usage.ru_maxrss;
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return elapsed;
}

static int byDouble(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static int byLong(const void* a, const void* b) {
  const long x = *(const long*)a, y = *(const long*)b;
  return (x > y) - (x < y);
}

/* Quantile of sorted values by linear interpolation. */
static double quantile(const double* sorted, int count, double q) {
  const double position = q * (count - 1);
  const int below = (int)position;
  if (below + 1 >= count) return sorted[count - 1];
  return sorted[below] + (position - below) * (sorted[below + 1] - sorted[below]);
}

int main(int argc, char* argv[]) {
  if (argc < 5 || strcmp(argv[3], "--") != 0) {
    fprintf(stderr, "usage: alternate RUNS WARMUP -- command args... [-- command args...]\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  const int warmup = atoi(argv[2]);
  if (runs < 1 || warmup < 0) return 2;

  Command commands[kMaxCommands];
  int count = 0;
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "--") != 0) continue;
    if (count == kMaxCommands || i + 1 >= argc || strcmp(argv[i + 1], "--") == 0) return 2;
    argv[i] = NULL; /* ends the previous command's argv */
    Command* command = &commands[count++];
    command->argv = &argv[i + 1];
    command->millis = calloc(runs, sizeof(double));
    command->cpuMillis = calloc(runs, sizeof(double));
    command->maxrssKib = calloc(runs, sizeof(long));
    command->status = -1;
    command->mixed = 0;
  }

  for (int round = -warmup; round < runs; ++round) {
    for (int k = 0; k < count; ++k) {
      const int index = (round & 1) ? count - 1 - k : k;
      Command* command = &commands[index];
      double cpuMillis;
      long maxrss;
      int status;
      const double millis = runOnce(command->argv, &cpuMillis, &maxrss, &status);
      if (round < 0) continue;
      command->millis[round] = millis;
      command->cpuMillis[round] = cpuMillis;
      command->maxrssKib[round] = maxrss;
      if (command->status >= 0 && command->status != status) command->mixed = 1;
      command->status = status;
    }
  }

  for (int k = 0; k < count; ++k) {
    Command* command = &commands[k];
    qsort(command->millis, runs, sizeof(double), byDouble);
    qsort(command->cpuMillis, runs, sizeof(double), byDouble);
    qsort(command->maxrssKib, runs, sizeof(long), byLong);
    printf("%.3f %.3f %.3f %.3f %.3f %ld %ld ", quantile(command->millis, runs, 0.5),
           quantile(command->millis, runs, 0.25), quantile(command->millis, runs, 0.75),
           command->millis[0], quantile(command->cpuMillis, runs, 0.5),
           command->maxrssKib[runs / 2], command->maxrssKib[runs - 1]);
    if (command->mixed)
      printf("mixed\n");
    else
      printf("%d\n", command->status);
  }
  return 0;
}
