// The KZ driver's process-wide debug log.
//
// Configuration: "Debug.conf" (CONFIG_FILE, set by the driver start), lines of
// two tokens, key and value. The file and its folder are used only when they
// are no symbolic links, are owned by root or the effective user and are not
// writable by group or others; otherwise the driver runs with logging off.
// The save folder (SavePath) must be absolute and without ".." components;
// every folder from the root down to it is checked (platform/KzCheckedFolder.h)
// and a missing last one is created with mode 0700. The folder is held open
// from the start to the stop of the log: log and dump files are created only
// inside it, relative to that descriptor, with mode 0600 and never through a
// symbolic link, so a folder replaced after the start redirects nothing.
#ifndef KZ_DBGPRINT_H
#define KZ_DBGPRINT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

namespace kz {

class CDbgPrint;

// 0: no log. Atomic: the newest generation's KZSetDebugMode changes it
// while worker threads log.
extern std::atomic<uint32_t> gdwDebugLevel;
extern char CONFIG_FILE[256];   // the Debug.conf path, set by the driver start
extern char szSavePath[256];    // log and dump folder, ends in '/'
extern char szLogFile[256];     // szSavePath + "KZDrv.txt"
extern CDbgPrint *pDbg;         // the writer, or null
extern uint8_t blDebugInitialized;
extern char DriverPath[256];    // nothing fills it: reads as ""
// The log's time stamp: the time of day, or with this set (a build
// generation's choice, made before the log starts) the process's processor
// time in milliseconds ("%.3f : ").
extern bool gblDbgProcessorTimeStamp;

// The folder and file name of the configuration the driver start joins.
#define KZ_DEBUG_CONF_FOLDER "/tmp/DrvLog"
#define KZ_DEBUG_CONF_NAME "Debug.conf"
#define KZ_LOG_FILE_NAME "KZDrv.txt"

// Starts the log once (later calls do nothing until TerminateDbg).
// saveFolder: the host's log and dump folder, or null for the default
// KZ_DEBUG_CONF_FOLDER; a SavePath in the configuration takes precedence.
void InitializeDbg(const char *saveFolder);
void TerminateDbg();
// The debug level and the save folder from now on (the newest generation's
// KZSetDebugMode): the folder must pass the save-folder checks, its missing
// levels are made with mode 0700 one at a time; the log file becomes
// folder + KZ_LOG_FILE_NAME. A running writer keeps its file and its own
// level. False, changing nothing, for an empty, too long or refused path.
bool SetDbgInf(uint32_t level, const char *path);

inline uint32_t DebugLevelNow() { return gdwDebugLevel.load(std::memory_order_relaxed); }

// Level test first: a disabled line costs one or two compares and no
// formatting. Level 0 of the driver disables every line.
int DbgPrintfImpl(unsigned level, const char *format, ...) __attribute__((format(printf, 2, 3)));
#define DbgPrintf(level, ...)                                                       \
  ((::kz::DebugLevelNow() != 0 && ((unsigned)(level)) <= ::kz::DebugLevelNow()) \
       ? ::kz::DbgPrintfImpl((level), __VA_ARGS__)                                  \
       : 0)

// Hex dump, 16 bytes a line: "%04x : " then "%02x " per byte.
void DbgDump(unsigned level, const void *data, unsigned length);
bool DbgNewThread(uint64_t threadId);
bool DbgDelThread(uint64_t threadId);
// Raw dump files in the save folder; callers test the level.
void DeleteDebugRawFile(const char *name);
void AppendDebugRawFile(const char *name, const unsigned char *data, unsigned length);
// mode 0x100: path relative to szSavePath; low byte 1: create (length 0
// deletes), else append.
void DebugSaveFileBin(const char *path, const void *data, unsigned length, unsigned mode);
const char *GetDriverPath();
unsigned GetLLDFilePathLinux(char *buffer, unsigned length);
void DumpSystemEnvironmentToLog();

// The one checked reader of Debug.conf: looks up key (exact, case-sensitive)
// in CONFIG_FILE and copies its value token into value (size bytes, zero
// terminated). False when the file is missing or unsafe, the key is absent
// or its value does not fit. Model classes read their own keys with it.
// The first line naming the key counts, or with lastWins the last one.
bool ReadDebugConfValue(const char *key, char *value, size_t size, bool lastWins = false);
// The same, with the value read as a decimal number.
bool ReadDebugConfNumber(const char *key, long *value, bool lastWins = false);

// Any configuration file of key-value lines, read with the same checks as
// Debug.conf (no symbolic link, owner root or the effective user, not
// writable by group or others, the same for its folder). VisitConfFile calls
// visit for each usable line until it returns false.
enum { KZ_CONF_MISSING = 0, KZ_CONF_UNSAFE = 1, KZ_CONF_OK = 2 };
int VisitConfFile(const char *path, bool (*visit)(void *context, const char *key, const char *value),
                  void *context);
// A key's value from such a file: the first matching line, or with
// lastWins the last one.
bool ReadConfFileValue(const char *path, const char *key, char *value, size_t size, bool lastWins);
// A save folder the log may write to: absolute, without "..", and every
// folder from the root down passing the check of platform/KzCheckedFolder.h;
// a missing last one is created with mode 0700.
bool CheckSaveFolder(const char *folder);
// A whole decimal string (digits only, no sign, no overflow).
bool ParseDecimalNumber(const char *text, unsigned long *value);
// Copies device-supplied text for use in a file name, keeping only
// [A-Za-z0-9._-] (other bytes become '_'); always zero terminated.
void SanitizeFileNameText(const char *text, char *out, size_t outSize);

// Test hook: while held, the writer thread moves nothing to the file (the
// ring fills up and producers wait). Stopping the log writes everything out.
void DbgHoldWriterForTest(bool hold);

}  // namespace kz

#endif
