/* The floor for a document held in memory: allocate as many bytes as the
 * argument says, write every one of them and write them all to standard
 * output. On Linux the buffer is advised for huge pages, as the probe's is,
 * so the floor is the least such a program can spend here. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef __linux__
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

static void adviseHugePages(char* data, size_t size) {
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const uintptr_t begin = ((uintptr_t)data + page - 1) / page * page;
  const uintptr_t end = ((uintptr_t)data + size) / page * page;
  if (size >= ((size_t)4 << 20)) madvise((void*)begin, end - begin, MADV_HUGEPAGE);
}
#else
static void adviseHugePages(char* data, size_t size) {
  (void)data;
  (void)size;
}
#endif

int main(int argc, char* argv[]) {
  if (argc < 2) return 2;
  const size_t size = strtoull(argv[1], NULL, 10);
  char* document = malloc(size);
  if (!document) return 1;
  adviseHugePages(document, size);
  memset(document, 'x', size);
  /* Fully buffered whatever standard output is: on a character device such
   * as /dev/null the Windows run time would otherwise write unbuffered, in
   * pieces of a byte or so under Wine, which no real writer of a document
   * would put up with. */
  setvbuf(stdout, NULL, _IOFBF, 1 << 16);
  fwrite(document, 1, size, stdout);
  fflush(stdout);
  return 0;
}
