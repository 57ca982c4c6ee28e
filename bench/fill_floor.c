/* The floor for a document held in memory: allocate as many bytes as the
 * argument says, write every one of them and write them all to standard
 * output. No program that builds a document of that size in memory before
 * writing it can spend less. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char* argv[]) {
  if (argc < 2) return 2;
  const size_t size = strtoull(argv[1], NULL, 10);
  char* document = malloc(size);
  if (!document) return 1;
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
