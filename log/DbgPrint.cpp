// Minimal log front; replaced by the full writer.
#include "DbgPrint.h"

#include <stdio.h>

namespace kz {
uint32_t gdwDebugLevel = 0;
char CONFIG_FILE[256];
char szSavePath[256];
char szLogFile[256];

void InitializeDbg(void *) {}
void TerminateDbg() {}
int DbgPrintfImpl(unsigned, const char *, ...) { return 0; }
void DbgDump(unsigned, const void *, unsigned) {}
bool DbgNewThread(uint64_t) { return false; }
bool DbgDelThread(uint64_t) { return false; }
void DeleteDebugRawFile(const char *) {}
void AppendDebugRawFile(const char *, const unsigned char *, unsigned) {}
const char *GetDriverPath() { return ""; }
unsigned GetLLDFilePathLinux(char *, unsigned) { return 0; }
void DumpSystemEnvironmentToLog() {}
}  // namespace kz
