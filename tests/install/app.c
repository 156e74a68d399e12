/* A small application of the installed library: the imaging API's version
 * text and the KZ API's memory call, through the installed headers. */
#include <kzlld.h>
#include <pictova.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  char version[32] = {0};
  int64_t n = GetPictovaVersion((int64_t)sizeof version - 1, version);
  if (n <= 0 || strcmp(version, "1.2.230.0") != 0) {
    fprintf(stderr, "unexpected version text '%s'\n", version);
    return 1;
  }
  /* No driver runs: there is nothing to give back. */
  printf("kzlld %s, KZMemFree without a driver: %d\n", version, KZMemFree(0, NULL));
  return 0;
}
