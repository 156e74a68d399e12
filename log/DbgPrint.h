// The KZ driver's process-wide debug log.
#ifndef KZ_DBGPRINT_H
#define KZ_DBGPRINT_H

#include <stdarg.h>
#include <stdint.h>

namespace kz {

extern uint32_t gdwDebugLevel;  // 0: no log
extern char CONFIG_FILE[256];   // the Debug.conf path, set by the driver start
extern char szSavePath[256];    // log and dump folder, ends in '/'
extern char szLogFile[256];     // szSavePath + "KZDrv.txt"

void InitializeDbg(void *);
void TerminateDbg();

// Level test first: a disabled line costs one compare and no formatting.
int DbgPrintfImpl(unsigned level, const char *format, ...) __attribute__((format(printf, 2, 3)));
#define DbgPrintf(level, ...) \
  (((unsigned)(level)) <= ::kz::gdwDebugLevel ? ::kz::DbgPrintfImpl((level), __VA_ARGS__) : 0)

void DbgDump(unsigned level, const void *data, unsigned length);
bool DbgNewThread(uint64_t threadId);
bool DbgDelThread(uint64_t threadId);
void DeleteDebugRawFile(const char *name);
void AppendDebugRawFile(const char *name, const unsigned char *data, unsigned length);
const char *GetDriverPath();
unsigned GetLLDFilePathLinux(char *buffer, unsigned length);
void DumpSystemEnvironmentToLog();

}  // namespace kz

#endif
