/*
 * Sets up the debug log from a configuration file and loads the USB reset settings. InitializeDbg
 * hands each file to VisitConfFile, whose callbacks fill a local DebugKeys or the two reset
 * globals. The level then has to survive the folder and path checks before a log writer is made;
 * gdwDebugLevel at zero skips both the writer and the banner.
 */
#include "dbg.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include "log/CDbgPrint.h"

namespace classic {

uint32_t dwResetUSB = 0;
uint32_t dwResetUSBTimeout = 0;

namespace {

// These defaults stand for keys the file does not set: level 0 means no log, and buffering stays
// on unless BufferedLog is 0.
struct DebugKeys {
  unsigned long level = 0;
  unsigned long buffered = 1;
  bool haveSavePath = false;
  char savePath[256] = {};
};

// A number that does not parse leaves the earlier value in place. A later SavePath call overwrites
// an earlier one.
bool VisitDebugConf(void *context, const char *key, const char *value) {
  auto *k = static_cast<DebugKeys *>(context);
  unsigned long n;
  if (strcmp(key, "DebugLevel") == 0) {
    if (ParseDecimalNumber(value, &n)) k->level = n;
  } else if (strcmp(key, "BufferedLog") == 0) {
    if (ParseDecimalNumber(value, &n)) k->buffered = n;
  } else if (strcmp(key, "SavePath") == 0) {
    snprintf(k->savePath, sizeof k->savePath, "%s", value);
    k->haveSavePath = true;
  }
  return true;
}

bool VisitResetConf(void *, const char *key, const char *value) {
  unsigned long n;
  if (strcmp(key, "ResetUSB") == 0) {
    if (ParseDecimalNumber(value, &n)) dwResetUSB = uint32_t(n);
  } else if (strcmp(key, "ResetUSBTimeout") == 0) {
    if (ParseDecimalNumber(value, &n)) dwResetUSBTimeout = uint32_t(n);
  }
  return true;
}

}  // namespace

// POSIX fixes the clock() rate at one million ticks per second, so 2500000 ticks give 2500.0. Time
// the process spends sleeping is not counted.
double MyGetTickCount() { return double(clock()) * 1000.0 / 1000000.0; }

void InitializeDbg() {
  using namespace kz;
  if (blDebugInitialized) return;
  snprintf(CONFIG_FILE, sizeof CONFIG_FILE, "%s", KZDRV_DEBUG_CONF);
  snprintf(szSavePath, sizeof szSavePath, "/tmp/DrvLog/");
  DebugKeys keys;
  int conf = VisitConfFile(KZDRV_DEBUG_CONF, VisitDebugConf, &keys);
  // A level parsed before the visit failed is dropped too.
  gdwDebugLevel = conf == KZ_CONF_OK ? uint32_t(keys.level) : 0;
  bool usable = true;
  if (keys.haveSavePath) {
    size_t n = strlen(keys.savePath);
    // The extra byte leaves room for the slash added below along with the terminator.
    if (n == 0 || n + 1 >= sizeof szSavePath) {
      usable = false;
    } else {
      snprintf(szSavePath, sizeof szSavePath, "%s%s", keys.savePath, keys.savePath[n - 1] == '/' ? "" : "/");
    }
  }
  // snprintf returns the length it wanted, so a log name that would be cut off turns the log off.
  if (!usable || snprintf(szLogFile, sizeof szLogFile, "%s%s", szSavePath, KZ_LOG_FILE_NAME) >= int(sizeof szLogFile))
    gdwDebugLevel = 0;
  // The save folder: absolute, no "..", trusted like the configuration;
  // a missing one is created 0700.
  if (gdwDebugLevel != 0 && !CheckSaveFolder(szSavePath)) gdwDebugLevel = 0;
  if (gdwDebugLevel == 0) szLogFile[0] = 0;

  // VisitResetConf writes only values that parse, so without this a restart would keep those of
  // the previous start.
  dwResetUSB = 0;
  dwResetUSBTimeout = 0;
  if (VisitConfFile(KZDRV_RESET_CONF, VisitResetConf, nullptr) != KZ_CONF_OK)
    VisitConfFile(KZDRV_RESET_CONF_LOCAL, VisitResetConf, nullptr);

  if (gdwDebugLevel != 0) {
    uint32_t flags = KZ_DBG_TIMESTAMP | KZ_DBG_CPU_STAMP | KZ_DBG_THREAD_PREFIX |
                     (keys.buffered ? uint32_t(KZ_DBG_BUFFERED) : 0u);
    // A log that cannot be opened must not stop the driver, so the exception ends here with a null
    // writer.
    try {
      pDbg = new CDbgPrint(szLogFile, flags, gdwDebugLevel);
    } catch (...) {
      pDbg = nullptr;
    }
  }
  DumpSystemEnvironmentToLog();
  blDebugInitialized = 1;
}

void TerminateDbg() { kz::TerminateDbg(); }

void DumpSystemEnvironmentToLog() {
  if (kz::gdwDebugLevel == 0) return;
  DbgPrintf(1, "============Debug Start==========");
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  DbgPrintf(1, "Date: %d/%d/%d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
            lt.tm_sec);
  DbgPrintf(1, "Process ID: %x", unsigned(getpid()));
  struct utsname u;
  if (uname(&u) != 0) {
    DbgPrintf(1, "Get Linux kernel information fail");
    return;
  }
  DbgPrintf(1, "OS name: %s ", u.sysname);
  DbgPrintf(1, "communications network name: %s ", u.nodename);
  DbgPrintf(1, "implementation release level: %s ", u.release);
  DbgPrintf(1, "release version level: %s ", u.version);
  DbgPrintf(1, "hardware type: %s ", u.machine);
  Dl_info info;
  const char *path = "";
  // Looking up this function's own address yields the path of the library or program it was loaded
  // from.
  if (dladdr(reinterpret_cast<void *>(&DumpSystemEnvironmentToLog), &info) && info.dli_fname) path = info.dli_fname;
  DbgPrintf(1, "Driver dll (%s) version = %s.%s", path, __DATE__, __TIME__);
}

}  // namespace classic
