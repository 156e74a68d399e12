// The classic driver's log start: the fixed configuration path with its
// checks, the save folder, the processor-time stamp, the banner, buffered
// and direct writing, and the USB reset settings of the reset file (in the
// private folders the test runner puts over the system's).
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "dbg.h"
#include "log/CDbgPrint.h"

namespace {

using namespace classic;

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed search
// in the caller.
std::string ReadAll(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The old name is unlinked first, so a symbolic link left there is replaced and not written
// through. The temporary stream closes at the end of its statement; chmod then sets the exact
// mode, whatever the umask left.
void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0600) {
  unlink(path.c_str());
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// InitializeDbg is left to each test, because the configuration must be in place before it runs.
// TearDown calls TerminateDbg even after a test that already did, so a second call must be
// harmless.
class ClassicLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir("/tmp/DrvLog", 0700);
    unlink("/tmp/DrvLog/Debug.conf");
  }
  void TearDown() override {
    TerminateDbg();
    unlink("/tmp/DrvLog/Debug.conf");
    unlink(KZDRV_RESET_CONF_LOCAL);
  }
  // lstat looks at the name itself, so a link whose target is missing still counts as existing.
  static bool Exists(const std::string &p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
  }
};

TEST_F(ClassicLogTest, WithoutConfigurationNothingIsLogged) {
  InitializeDbg();
  EXPECT_EQ(kz::gdwDebugLevel, 0u);
  DbgPrintf(1, "nothing");
  EXPECT_FALSE(Exists("/tmp/DrvLog/KZDrv.txt"));
}

TEST_F(ClassicLogTest, StampBannerAndSavePathWithoutSlash) {
  WriteFile("/tmp/DrvLog/Debug.conf", "DebugLevel 2\nSavePath /tmp/classiclog\nBufferedLog 0\n");
  InitializeDbg();
  ASSERT_EQ(kz::gdwDebugLevel, 2u);
  EXPECT_STREQ(kz::szSavePath, "/tmp/classiclog/");
  EXPECT_STREQ(kz::szLogFile, "/tmp/classiclog/KZDrv.txt");
  DbgPrintf(1, "a line of the test");
  // Direct mode: the line is in the file at once.
  std::string log = ReadAll("/tmp/classiclog/KZDrv.txt");
  EXPECT_NE(log.find("============Debug Start==========\r\n"), std::string::npos);
  EXPECT_NE(log.find("Process ID: "), std::string::npos);
  EXPECT_NE(log.find("OS name: "), std::string::npos);
  EXPECT_NE(log.find("Driver dll ("), std::string::npos);
  std::smatch m;
  // Two hexadecimal fields, then a number with exactly three decimals, such as "1a2-1a3:0.012 : a
  // line of the test".
  ASSERT_TRUE(std::regex_search(log, m, std::regex("([0-9a-f]+)-([0-9a-f]+):([0-9]+\\.[0-9]{3}) : a line of the test\r\n")))
      << log;
  struct stat st;
  ASSERT_EQ(stat("/tmp/classiclog/KZDrv.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat("/tmp/classiclog", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A line longer than the line buffer is cut, never written past it.
  DbgPrintf(1, "%s", std::string(600, 'x').c_str());
  log = ReadAll("/tmp/classiclog/KZDrv.txt");
  size_t start = log.find("xxxx");
  ASSERT_NE(start, std::string::npos);
  // If no line end comes before the match, npos + 1 wraps to 0, the start of the file.
  size_t lineStart = log.rfind('\n', start) + 1;
  // The 256 bytes cover the stamp, the cut text and the closing CR LF, hence the + 2.
  EXPECT_LE(log.find("\r\n", start) + 2 - lineStart, 256u);
}

TEST_F(ClassicLogTest, BufferedLogWritesThroughItsThread) {
  WriteFile("/tmp/DrvLog/Debug.conf", "DebugLevel 1\nSavePath /tmp/buffered/\n");
  InitializeDbg();
  ASSERT_NE(kz::pDbg, nullptr);
  // The configuration has no BufferedLog line, so the flag shows that buffering is the default.
  EXPECT_EQ(kz::pDbg->Flags() & 0x4, 0x4u);
  DbgPrintf(1, "buffered line");
  TerminateDbg();  // joins the writer, everything is out
  EXPECT_NE(ReadAll("/tmp/buffered/KZDrv.txt").find("buffered line"), std::string::npos);
}

// The rows ask for level 3 (one spells it 3x), so a level of 0 can only come from a refusal.
TEST_F(ClassicLogTest, UnsafeConfigurationsLeaveLoggingOff) {
  struct Row {
    const char *name;
    std::function<void()> make;
  } rows[] = {
      {"symbolic link",
       [] {
         WriteFile("/tmp/real.conf", "DebugLevel 3\nSavePath /tmp/unsafe\n");
         // The target is a well-formed file of mode 0600, which leaves the link as the only reason
         // to refuse.
         symlink("/tmp/real.conf", "/tmp/DrvLog/Debug.conf");
       }},
      {"group-writable", [] { WriteFile("/tmp/DrvLog/Debug.conf", "DebugLevel 3\nSavePath /tmp/unsafe\n", 0620); }},
      {"save folder through a symbolic link",
       [] {
         mkdir("/tmp/elsewhere", 0700);
         symlink("/tmp/elsewhere", "/tmp/unsafe");
         WriteFile("/tmp/DrvLog/Debug.conf", "DebugLevel 3\nSavePath /tmp/unsafe\n");
       }},
      {"relative save folder", [] { WriteFile("/tmp/DrvLog/Debug.conf", "DebugLevel 3\nSavePath tmp/unsafe\n"); }},
      {"save folder with ..", [] { WriteFile("/tmp/DrvLog/Debug.conf", "DebugLevel 3\nSavePath /tmp/../tmp/x\n"); }},
      {"level not a whole number", [] { WriteFile("/tmp/DrvLog/Debug.conf", "DebugLevel 3x\nSavePath /tmp/n\n"); }},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // symlink() fails on a name that exists, so the previous row's configuration has to go first.
    unlink("/tmp/DrvLog/Debug.conf");
    r.make();
    InitializeDbg();
    EXPECT_EQ(kz::gdwDebugLevel, 0u);
    DbgPrintf(1, "must not be written");
    TerminateDbg();
    // A log written through the link /tmp/unsafe would land here.
    EXPECT_FALSE(Exists("/tmp/elsewhere/KZDrv.txt"));
    EXPECT_FALSE(Exists("/tmp/n/KZDrv.txt"));
    unlink("/tmp/unsafe");
  }
}

TEST_F(ClassicLogTest, ResetSettingsFromTheResetFile) {
  if (!Exists("/usr/local/etc/sane.d")) GTEST_SKIP() << "no private reset folder";
  // The row with 1 and 2500 comes first, so the zeros expected later also prove that InitializeDbg
  // resets both values.
  struct Row {
    const char *text;
    uint32_t reset, timeout;
  } rows[] = {
      {"ResetUSB 1\nResetUSBTimeout 2500\n", 1, 2500},
      {"ResetUSB 1x\nResetUSBTimeout -5\n", 0, 0},
      {"# nothing\n", 0, 0},
      {"ResetUSB 0\n", 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    WriteFile(KZDRV_RESET_CONF_LOCAL, r.text, 0644);
    InitializeDbg();
    EXPECT_EQ(dwResetUSB, r.reset);
    EXPECT_EQ(dwResetUSBTimeout, r.timeout);
    TerminateDbg();
  }
  // An unsafe file is ignored.
  WriteFile(KZDRV_RESET_CONF_LOCAL, "ResetUSB 1\n", 0666);
  // Mode 0644 was accepted above; write permission for group and others is what makes 0666
  // refused.
  InitializeDbg();
  EXPECT_EQ(dwResetUSB, 0u);
}

}  // namespace
