/* The floor for start-up: a C program that prints one line, the same one
 * as the probe's usage document, and exits with the same status. */
#include <stdio.h>

int main(void) {
  puts("{\"error\":\"usage\"}");
  return 2;
}
