#include "ModelConfig.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log/DbgPrint.h"

namespace kz {

// Lines of two whitespace-separated tokens, key and value; keys compare
// exactly. Tokens longer than 255 characters are skipped.
bool ReadModelConfigNumber(const char *key, long *value) {
  const char *path = CONFIG_FILE[0] ? CONFIG_FILE : "/tmp/DrvLog/Debug.conf";
  FILE *f = fopen(path, "re");
  if (!f) return false;
  char line[1024];
  bool found = false;
  while (!found && fgets(line, sizeof line, f)) {
    char k[256], v[256];
    if (sscanf(line, "%255s %255s", k, v) != 2) continue;
    if (strcmp(k, key) != 0) continue;
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    if (end == v) continue;
    *value = n;
    found = true;
  }
  fclose(f);
  return found;
}

}  // namespace kz
