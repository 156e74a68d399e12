/*
 * Reads the log settings, checks the save folder, then appends text lines and raw images to files
 * inside it. DebugInitialize sets gDebugLevel, DebugFilePath and g_FolderUsable, and the writers
 * consult them on each call. Visit gathers the settings in a local record first, so none takes
 * effect before the folder has passed. Until then level 0 and an unusable folder keep the writers
 * silent.
 */
#include "debug.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "log/DbgPrint.h"
#include "platform/KzPlatform.h"

namespace compact {

int gDebugLevel = 0;
char DebugFilePath[kDebugPathSize] = "/tmp/DrvLog/";

const char DebugFunctionFile[] = "ovikDll.txt";
const char DebugParamFile[] = "ovikParam.txt";
const char DebugGammaTableFile[] = "ovikGammaTable.txt";
const char DebugImageThread[] = "ovikImageThread.txt";
const char DebugVarFile[] = "ovikVar.txt";
const char DebugRawImageFile[] = "Image0.raw";

namespace {

const char kConfigFile[] = "/tmp/DrvLog/Debug.conf";
const char kDefaultFolder[] = "/tmp/DrvLog/";
// Longest file name the folder is joined with.
constexpr size_t kLongestName = sizeof "ovikGammaTable.txt" - 1;
constexpr size_t kTokenMax = 255;

// Whether the folder passed the checks; lines are written only then.
std::atomic<bool> g_FolderUsable{false};

struct Settings {
  long level = 0;
  char path[kDebugPathSize] = {};
  long deleteLog = 0;
  bool havePath = false;
};

bool Visit(void *context, const char *key, const char *value) {
  Settings *s = static_cast<Settings *>(context);
  if (strlen(key) > kTokenMax || strlen(value) > kTokenMax) return true;  // the line is ignored
  unsigned long n = 0;
  if (strcmp(key, "DebugLevel") == 0) {
    // A value that does not parse or exceeds 1000 leaves the level as it was, 0 unless an earlier
    // line set it.
    if (kz::ParseDecimalNumber(value, &n) && n <= 1000) s->level = long(n);
  } else if (strcmp(key, "SavePath") == 0) {
    // A path of 260 characters or more is ignored whole, since a shortened one would name another
    // folder.
    if (strlen(value) < sizeof s->path) {
      snprintf(s->path, sizeof s->path, "%s", value);
      s->havePath = true;
    }
  } else if (strcmp(key, "DELETELOG") == 0) {
    if (kz::ParseDecimalNumber(value, &n)) s->deleteLog = n ? 1 : 0;
  }
  return true;  // a later line overrides an earlier one
}

bool FormPath(const char *file, char *out, size_t size) {
  // snprintf returns the length the full text needs, so n at or above size means the path was cut
  // and must not be used.
  int n = snprintf(out, size, "%s%s", DebugFilePath, file);
  return n > 0 && size_t(n) < size;
}

int OpenAppend(const char *file) {
  if (!g_FolderUsable) return -1;
  char path[kDebugPathSize + 32];
  if (!FormPath(file, path, sizeof path)) return -1;
  // O_NOFOLLOW makes the open fail when the file name itself is a symbolic link.
  return open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

bool DebugInitialize() {
  // The reset comes first, so a repeated call that fails leaves logging off instead of keeping the
  // former folder.
  gDebugLevel = 0;
  g_FolderUsable = false;
  snprintf(DebugFilePath, sizeof DebugFilePath, "%s", kDefaultFolder);
  Settings s;
  if (kz::VisitConfFile(kConfigFile, Visit, &s) != kz::KZ_CONF_OK) return false;
  char folder[kDebugPathSize] = {};
  snprintf(folder, sizeof folder, "%s", s.havePath ? s.path : kDefaultFolder);
  size_t len = strlen(folder);
  if (len == 0 || folder[len - 1] != '/') {
    if (len + 1 >= sizeof folder) return true;
    folder[len++] = '/';
    folder[len] = 0;
  }
  // The folder and every file name must fit the path buffer.
  if (len + kLongestName >= kDebugPathSize) return true;
  if (!kz::CheckSaveFolder(folder)) return true;
  snprintf(DebugFilePath, sizeof DebugFilePath, "%s", folder);
  gDebugLevel = int(s.level);
  // Set after path and level, because OpenAppend tests this flag before it uses DebugFilePath.
  g_FolderUsable = true;
  bool ret = true;
  if (s.deleteLog && gDebugLevel) {
    for (const char *f : {DebugFunctionFile, DebugParamFile, DebugGammaTableFile, DebugImageThread, DebugVarFile}) {
      char path[kDebugPathSize + 32];
      ret = FormPath(f, path, sizeof path) && unlink(path) == 0;
    }
  }
  DumpSystemEnvironmentToLog();
  return ret;
}

int LogOutput(unsigned level, const char *file, const char *format, ...) {
  if (int(level) > gDebugLevel) return 1;
  int fd = OpenAppend(file);
  if (fd < 0) return 1;
  char line[2048];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(line, sizeof line - 1, format, ap);
  va_end(ap);
  if (n < 0) n = 0;
  // At most 2046 characters are stored and the line feed replaces the terminator. A text of 3000
  // characters gives n = 3000 but len = 2046.
  size_t len = std::min(size_t(n), sizeof line - 2);
  line[len++] = '\n';
  ssize_t w = write(fd, line, len);
  (void)w;
  close(fd);
  return 1;
}

bool ImageOutput(const char *file, const unsigned char *data, unsigned length) {
  if (gDebugLevel <= 6) return true;
  int fd = OpenAppend(file);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < length) {
    // write may accept fewer bytes than offered, so the loop goes on from the first byte not yet
    // written.
    ssize_t w = write(fd, data + done, length - done);
    if (w <= 0) break;
    done += size_t(w);
  }
  close(fd);
  return true;
}

bool DeleteImageFile(const char *file) {
  if (gDebugLevel < 7) return true;
  char path[kDebugPathSize + 32];
  return g_FolderUsable && FormPath(file, path, sizeof path) && unlink(path) == 0;
}

void DumpSystemEnvironmentToLog() {
  CLOG(2, "============ Debug Start ============");
  time_t now = time(nullptr);
  struct tm lt = {};
  localtime_r(&now, &lt);
  CLOG(2, "Date: %d/%d/%d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
       lt.tm_sec);
  CLOG(2, "Process ID: %x", unsigned(::GetCurrentKzProcessId()));
  struct utsname u;
  if (uname(&u) != 0) {
    CLOG(2, "Get Linux kernel information fail !");
  } else {
    CLOG(2, "OS name: %s ", u.sysname);
    CLOG(2, "communications network name: %s ", u.nodename);
    CLOG(2, "implementation release level: %s ", u.release);
    CLOG(2, "release version level: %s ", u.version);
    CLOG(2, "hardware type: %s ", u.machine);
  }
  Dl_info info = {};
  // The address of this very function leads dladdr to the path of the module that contains it.
  if (dladdr(reinterpret_cast<void *>(&DumpSystemEnvironmentToLog), &info) && info.dli_fname) {
    struct stat st = {};
    char when[32] = "\n";
    if (stat(info.dli_fname, &st) == 0) {
      struct tm ct = {};
      localtime_r(&st.st_ctime, &ct);
      asctime_r(&ct, when);
    }
    CLOG(2, "Driver dll (%s) version = %s ", info.dli_fname, when);
  }
}

}  // namespace compact
