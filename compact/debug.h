// The compact driver's own log: a configuration read by InitializeDriver,
// five text files and one raw image dump in a save folder, and a writer
// that opens, appends to and closes the file for every line.
#ifndef KZ_COMPACT_DEBUG_H
#define KZ_COMPACT_DEBUG_H

#include <stddef.h>

namespace compact {

constexpr size_t kDebugPathSize = 260;

extern int gDebugLevel;
extern char DebugFilePath[kDebugPathSize];

extern const char DebugFunctionFile[];    // "ovikDll.txt"
extern const char DebugParamFile[];       // "ovikParam.txt"
extern const char DebugGammaTableFile[];  // "ovikGammaTable.txt"
extern const char DebugImageThread[];     // "ovikImageThread.txt"
extern const char DebugVarFile[];         // "ovikVar.txt"
extern const char DebugRawImageFile[];    // "Image0.raw"

// Reads "/tmp/DrvLog/Debug.conf" (keys DebugLevel, SavePath, DELETELOG).
// The file and the save folder are used only when they pass the checks of
// the other drivers' logs; otherwise logging stays off. 0 when the file
// could not be read, else 1 (or whether the last log deletion succeeded).
bool DebugInitialize();
// Appends one formatted line (and a line feed) to save folder + file when
// level <= gDebugLevel.
int LogOutput(unsigned level, const char *file, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Appends raw bytes to save folder + file from level 7 on.
bool ImageOutput(const char *file, const unsigned char *data, unsigned length);
// Deletes save folder + file from level 7 on.
bool DeleteImageFile(const char *file);
void DumpSystemEnvironmentToLog();

// Function log lines.
#define CLOG(level, ...) ::compact::LogOutput((level), ::compact::DebugFunctionFile, __VA_ARGS__)

// The entry line of an export ("In   %d : name :") when made, the exit
// line ("Out  %d : name :" with the result) from Out.
struct ExportLines {
  const char *name;
  explicit ExportLines(const char *n, int number = 1) : name(n) { CLOG(2, "In   %d : %s :", number, n); }
  int Out(int ret) const {
    CLOG(2, "Out  %d : %s :", ret, name);
    return ret;
  }
};

}  // namespace compact

#endif
