// The debug log: configuration, line form, columns, both modes, the ring,
// dumps and raw files, and the trust checks on Debug.conf and SavePath.
// Each test binary runs with a private, empty /tmp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/CDbgPrint.h"
#include "log/DbgPrint.h"

using namespace kz;

namespace {

const char *kFolder = "/tmp/DrvLog";
const char *kConf = "/tmp/DrvLog/Debug.conf";
const char *kLog = "/tmp/DrvLog/KZDrv.txt";

// A missing file reads as an empty string, so checks that a text is absent also hold when the log
// was never created.
std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// lstat looks at the name itself, so a symbolic link counts as existing even when its target is
// gone.
bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Lines of a log file without their CR LF.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  size_t pos = 0;
  // "a\r\nb\r\n" gives "a" and "b": the final CR LF adds no empty entry, and an empty text gives
  // no lines at all.
  while (pos < text.size()) {
    size_t e = text.find("\r\n", pos);
    // A last piece without CR LF is kept rather than dropped, so a cut-off line shows up in the
    // comparisons.
    if (e == std::string::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, e - pos));
    pos = e + 2;
  }
  return out;
}

// The message part of a line: what follows the time stamp.
std::string Message(const std::string &line) {
  // The search stops at the first "] : ", which closes the stamp, so a message holding the same
  // characters stays whole. "1a-1b:[9:5:7.000123] : hi" gives "hi"; a line without a stamp comes
  // back unchanged.
  size_t p = line.find("] : ");
  return p == std::string::npos ? line : line.substr(p + 4);
}

// The command goes through a shell, so pass plain paths without blanks. A link is removed as a
// link and its target stays. The "!" uses the result of system(), since a cast to void alone does
// not quiet GCC's unused-result warning.
void RemoveTree(const std::string &path) { (void)!system(("rm -rf " + path).c_str()); }

// Gives each test an empty log folder, a configuration path inside it and level 0. Table-driven
// tests call SetUp() again for a row to get the same fresh start, so it has to work on whatever
// the row before left behind.
class LogTest : public ::testing::Test {
 public:
  void SetUp() override {
    RemoveTree(kFolder);
    // The driver refuses a folder that its group can write, so the fixture starts from a mode that
    // passes. Tests that want a refusal change it afterwards.
    ASSERT_EQ(mkdir(kFolder, 0755), 0);
    snprintf(CONFIG_FILE, sizeof CONFIG_FILE, "%s", kConf);
    gdwDebugLevel = 0;
  }
  void TearDown() override {
    // The hold, the writer and the level are shared by the whole process. They are put back here
    // so that a test that ended early does not affect the next one.
    DbgHoldWriterForTest(false);
    TerminateDbg();
    gdwDebugLevel = 0;
    szLogFile[0] = 0;
  }
  void WriteConf(const std::string &text, mode_t mode = 0644) {
    SCOPED_TRACE(text);
    // The mode given to open() counts only for a new file. Unlinking first also replaces a link or
    // a file with another owner instead of writing into it.
    unlink(kConf);
    int fd = open(kConf, O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    // open() filters the mode through the umask: with 022 a wanted 0664 would become 0644, and the
    // group-writable case would test an ordinary file. chmod sets the exact bits.
    chmod(kConf, mode);
  }
  // Lines of the log with the banner's five lines left out.
  std::vector<std::string> LogLines(const char *path = kLog) {
    std::vector<std::string> all = Lines(ReadFile(path));
    // The banner is recognised by its first line and dropped as a block of five, so index 0 is the
    // test's own first line. A file without a banner keeps all its lines.
    if (all.size() >= 5 && Message(all[0]) == "============Debug Start============")
      all.erase(all.begin(), all.begin() + 5);
    return all;
  }
};

TEST_F(LogTest, LineCarriesThreadPrefixTimeStampAndCrLf) {
  WriteConf("DebugLevel 2\nBufferedLog 0\n");
  InitializeDbg(nullptr);
  ASSERT_NE(pDbg, nullptr);
  // A level equal to the configured one is written, and a higher one is dropped with a return
  // value of 0.
  EXPECT_GT(DbgPrintf(2, "hello %d", 5), 0);
  EXPECT_EQ(DbgPrintf(3, "filtered"), 0);
  TerminateDbg();

  std::string text = ReadFile(kLog);
  std::vector<std::string> all = Lines(text);
  // Five banner lines and the one line that passed the level.
  ASSERT_GE(all.size(), 6u);
  EXPECT_EQ(Message(all[0]), "============Debug Start============");
  int y, mo, d, h, mi, se;
  EXPECT_EQ(sscanf(Message(all[1]).c_str(), "Date: %d/%d/%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se), 6);
  char pid[32];
  snprintf(pid, sizeof pid, "Process ID: %x", unsigned(getpid()));
  EXPECT_EQ(Message(all[2]), pid);
  // rfind with position 0 can match only at the start, which makes it a starts-with test.
  EXPECT_EQ(Message(all[4]).rfind("Driver LLD path (/", 0), 0u) << all[4];
  EXPECT_NE(Message(all[4]).find("/) version = "), std::string::npos) << all[4];

  // "%x-%x:" process and thread, "[%d:%d:%d.%06d] : ", then the message.
  const std::string &line = all[5];
  unsigned p = 0, t = 0;
  int hh = -1, mm = -1, ss = -1, us = -1, stampStart = 0, usStart = 0, usEnd = 0, rest = 0;
  // %n stores how far the scan has come and is not counted, so six conversions are expected:
  // process, thread, hour, minute, second and microseconds. The offsets around the last number
  // give its printed width, which its value cannot show.
  ASSERT_EQ(sscanf(line.c_str(), "%x-%x:%n[%d:%d:%d.%n%d%n] : %n", &p, &t, &stampStart, &hh, &mm, &ss, &usStart,
                   &us, &usEnd, &rest),
            6)
      << line;
  EXPECT_EQ(p, unsigned(getpid()));
  EXPECT_EQ(t, unsigned(GetCurrentKzThreadId()));
  // A second of 60 is allowed for a leap second.
  EXPECT_TRUE(hh >= 0 && hh < 24 && mm >= 0 && mm < 60 && ss >= 0 && ss < 61) << line;
  EXPECT_EQ(usEnd - usStart, 6) << line;  // microseconds with six digits
  // rest stays 0 if the scan stopped after the sixth number, because the return value does not
  // cover the closing "] : ".
  ASSERT_GT(rest, 0) << line;
  EXPECT_EQ(line.substr(size_t(rest)), "hello 5");
  EXPECT_EQ(text.find("filtered"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  struct stat st;
  ASSERT_EQ(stat(kLog, &st), 0);
  // Only the owner may read or write the log.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, LongLinesAreCutToTheLineLimit) {
  WriteConf("DebugLevel 1\nBufferedLog 0\n");
  InitializeDbg(nullptr);
  std::string big(1000, 'x');
  int n = DbgPrintf(1, "%s", big.c_str());
  // The limit covers the whole line, prefix, stamp and line end included: 253 characters in the
  // file plus CR LF make the 255 returned here. The text loses whatever does not fit.
  EXPECT_EQ(n, 255);
  TerminateDbg();
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 253u);
}

TEST_F(LogTest, RegisteredThreadsAreIndentedByTheirColumn) {
  WriteConf("DebugLevel 1\nBufferedLog 0\n");
  InitializeDbg(nullptr);
  // The starting thread holds column 0; seven workers take columns 1 to 7;
  // an eighth finds no column and logs without indent.
  // All workers stay alive until the end, so no thread id is reused.
  std::atomic<int> logged{0};
  // Workers wait on this flag after logging. It is set once all eight have logged, and they can be
  // joined only after that.
  std::atomic<bool> release{false};
  std::vector<std::thread> workers;
  for (int i = 1; i <= 8; ++i) {
    // i is captured by value because the loop changes it while the worker still runs.
    workers.emplace_back([i, &logged, &release] {
      bool got = DbgNewThread(GetCurrentKzThreadId());
      EXPECT_EQ(got, i <= 7) << i;
      DbgPrintf(1, "worker %d", i);
      if (i == 8) {
        // A thread that got no column has none to give back.
        EXPECT_FALSE(DbgDelThread(GetCurrentKzThreadId()));
      }
      // The starting thread waits for this count before it creates the next worker. Columns are
      // therefore handed out in the order of i, and line i - 1 of the file belongs to worker i.
      ++logged;
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (logged.load() < i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  release.store(true);
  for (auto &w : workers) w.join();
  DbgPrintf(1, "main");
  TerminateDbg();
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 9u);
  for (int i = 1; i <= 8; ++i) {
    // Four blanks a column: worker 3 is indented by 12, worker 7 by 28, and worker 8, without a
    // column, by none.
    std::string want = std::string(i <= 7 ? 4 * i : 0, ' ') + "worker " + std::to_string(i);
    EXPECT_EQ(Message(lines[i - 1]), want);
  }
  EXPECT_EQ(Message(lines[8]), "main");
  EXPECT_FALSE(DbgNewThread(1));  // no writer
}

TEST_F(LogTest, FreedColumnIsTakenAgain) {
  // The thread ids are plain arguments here, so one thread can play several without starting them.
  CDbgPrint w("/tmp/DrvLog/cols.txt", KZ_DBG_TIMESTAMP | KZ_DBG_THREAD_PREFIX, 1);
  EXPECT_TRUE(w.NewThreadColumn(111));  // column 1
  EXPECT_TRUE(w.NewThreadColumn(222));  // column 2
  EXPECT_TRUE(w.DeleteThreadColumn(111));
  // The column was freed by the call before, so the id is no longer known.
  EXPECT_FALSE(w.DeleteThreadColumn(111));
  EXPECT_TRUE(w.NewThreadColumn(333));  // column 1 again
  w.ThreadPrintf(333, 1, "a");
  w.ThreadPrintf(222, 1, "b");
  w.ThreadPrintf(999, 1, "c");  // no column
  // The writer is still open: in this mode a line is in the file when the call returns.
  std::vector<std::string> lines = Lines(ReadFile("/tmp/DrvLog/cols.txt"));
  ASSERT_EQ(lines.size(), 3u);
  // Thread 333 prints with the four blanks of column 1, which 111 gave up, while 222 keeps column
  // 2 and its eight blanks.
  EXPECT_EQ(Message(lines[0]), "    a");
  EXPECT_EQ(Message(lines[1]), "        b");
  EXPECT_EQ(Message(lines[2]), "c");
  EXPECT_NE(lines[2].find("-3e7:"), std::string::npos);  // thread id 999 in hex
}

TEST_F(LogTest, PrintWritesTextAsIs) {
  CDbgPrint w("/tmp/DrvLog/print.txt", KZ_DBG_OPTION3, 1);
  EXPECT_EQ(w.Flags(), uint32_t(KZ_DBG_OPTION3));
  // The percent signs must come out unchanged. Taken as a format, the text would fetch arguments
  // that were not passed, and %n would write through one of them.
  w.Print(1, "100% %s %n done");
  std::vector<std::string> lines = Lines(ReadFile("/tmp/DrvLog/print.txt"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "100% %s %n done");  // no prefixes with flags 0
}

TEST_F(LogTest, BufferedAndDirectModesWriteTheSameLines) {
  std::vector<std::string> got[2];
  for (int buffered = 0; buffered < 2; ++buffered) {
    // Removes the first mode's log so that the second run's lines stand alone in the file.
    unlink(kLog);
    WriteConf("DebugLevel 3\nBufferedLog " + std::to_string(buffered) + "\n");
    InitializeDbg(nullptr);
    ASSERT_NE(pDbg, nullptr);
    DbgPrintf(1, "first %s", "line");
    std::thread t([] {
      // Registering gives the worker column 1, hence the four blanks in the expected line.
      DbgNewThread(GetCurrentKzThreadId());
      DbgPrintf(2, "worker %x", 0xab);
      DbgDelThread(GetCurrentKzThreadId());
    });
    // Joining before the dump fixes the order of the lines, which would otherwise depend on
    // scheduling.
    t.join();
    const uint8_t bytes[3] = {1, 2, 0xff};
    DbgDump(3, bytes, 3);
    DbgPrintf(4, "too high");
    // Reading starts after the stop, when the buffered mode has written out everything it still
    // held.
    TerminateDbg();
    // Thread numbers and time stamps differ between the runs, so the messages alone are compared.
    for (const std::string &l : LogLines()) got[buffered].push_back(Message(l));
  }
  std::vector<std::string> want = {"first line", "    worker ab", "0000 : 01 02 ff "};
  EXPECT_EQ(got[0], want);
  EXPECT_EQ(got[1], want);
}

TEST_F(LogTest, DumpWritesSixteenBytesALine) {
  WriteConf("DebugLevel 2\nBufferedLog 0\n");
  InitializeDbg(nullptr);
  uint8_t bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = uint8_t(i);
  // Twenty bytes make one full line and one of four bytes. The second offset is in hex, 0010 for
  // byte 16, and each byte is followed by a blank, the last one too.
  DbgDump(2, bytes, 20);
  DbgDump(3, bytes, 20);  // above the level
  // An empty dump adds no line, not even an offset.
  DbgDump(2, bytes, 0);
  TerminateDbg();
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Message(lines[0]), "0000 : 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ");
  EXPECT_EQ(Message(lines[1]), "0010 : 10 11 12 13 ");
}

int g_evaluated = 0;
// Counts how often it is evaluated. An ordinary function call would evaluate its arguments before
// any level check, so a count of 0 shows that DbgPrintf checks the level at the call site.
const char *CountedArgument() {
  ++g_evaluated;
  return "x";
}

TEST_F(LogTest, DisabledLevelsNeitherFormatNorWrite) {
  struct Case {
    std::string conf;
    // Level 0 switches logging off: a line of level 0 is not written at DebugLevel 0, although 0
    // is not above 0.
    unsigned lineLevel;
    bool written;
    bool fileExists;  // the banner needs level 1
  } cases[] = {
      {"DebugLevel 0\n", 0, false, false},
      {"BufferedLog 0\n", 1, false, false},           // no level line
      {"debuglevel 3\n", 1, false, false},            // keys are case-sensitive
      {"DebugLevelX 3\n", 1, false, false},           // and exact
      {"DebugLevel 2\n", 3, false, true},
      {"DebugLevel 2\n", 2, true, true},
      {"  DebugLevel\t1  trailing\n", 1, true, true},  // two tokens, any blanks
  };
  for (const Case &c : cases) {
    // Each row needs an empty folder, or a log from the row before would satisfy the existence
    // check.
    SetUp();
    WriteConf(c.conf);
    InitializeDbg(nullptr);
    g_evaluated = 0;
    DbgPrintf(c.lineLevel, "line %s", CountedArgument());
    EXPECT_EQ(g_evaluated, c.written ? 1 : 0) << c.conf;
    TerminateDbg();
    EXPECT_EQ(Exists(kLog), c.fileExists) << c.conf;
    // With no file the text is empty, so find() fails as the unwritten rows expect.
    EXPECT_EQ(ReadFile(kLog).find("line x") != std::string::npos, c.written) << c.conf;
    gdwDebugLevel = 0;
  }
}

TEST_F(LogTest, OverlongConfigTokensAndLinesAreSkipped) {
  std::string longToken(300, 'k');
  std::string longLine = "SavePath /tmp/" + std::string(1100, 'p');
  // Three lines that must be passed over: a key of 300 characters, a value of 300 characters and a
  // line of 1114. The last line is good and must still be found, so skipping has to stop at the
  // right line end.
  WriteConf(longToken + " 5\nDebugLevel " + longToken + "\n" + longLine + "\nDebugLevel 1\n");
  InitializeDbg(nullptr);
  EXPECT_EQ(gdwDebugLevel, 1u);
  // The overlong SavePath is not shortened and used; the default folder stays.
  EXPECT_STREQ(szSavePath, "/tmp/DrvLog/");
}

TEST_F(LogTest, SavePathGetsSlashAndIsCreatedPrivate) {
  // The folder does not exist yet, and its name is given without the closing slash.
  WriteConf("DebugLevel 1\nSavePath /tmp/mylogs\nBufferedLog 0\n");
  InitializeDbg(nullptr);
  EXPECT_STREQ(szSavePath, "/tmp/mylogs/");
  EXPECT_STREQ(szLogFile, "/tmp/mylogs/KZDrv.txt");
  DbgPrintf(1, "here");
  TerminateDbg();
  struct stat st;
  ASSERT_EQ(stat("/tmp/mylogs", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // at() throws on an empty list, so a missing line fails the test instead of reading out of
  // bounds.
  EXPECT_EQ(Message(LogLines("/tmp/mylogs/KZDrv.txt").at(0)), "here");
  // This folder lies outside the one that SetUp() clears.
  RemoveTree("/tmp/mylogs");
}

// Every unsafe arrangement leaves the driver with logging off and writes
// nothing anywhere.
TEST_F(LogTest, UnsafeConfigurationIsIgnored) {
  const uid_t other = 4321;
  bool canChown = true;
  {
    // Giving a file to another user needs privileges, so it is tried once here. The rows that
    // depend on it are left out when it fails.
    int fd = open("/tmp/probe", O_CREAT | O_WRONLY, 0600);
    close(fd);
    canChown = chown("/tmp/probe", other, other) == 0;
    unlink("/tmp/probe");
  }
  struct Case {
    const char *name;
    std::function<void(LogTest *)> arrange;
    const char *logPath;  // where a log would appear
    bool needsChown;
  };
  auto conf = [](LogTest *t, const std::string &text, mode_t mode) { t->WriteConf(text, mode); };
  std::vector<Case> cases = {
      {"conf owned by another user",
       [&](LogTest *t) {
         conf(t, "DebugLevel 2\n", 0644);
         // WriteConf creates the file under the test's own user, so the owner can be changed only
         // afterwards.
         ASSERT_EQ(chown(kConf, other, other), 0);
       },
       kLog, true},
      {"folder owned by another user",
       [&](LogTest *t) {
         conf(t, "DebugLevel 2\n", 0644);
         ASSERT_EQ(chown(kFolder, other, other), 0);
       },
       kLog, true},
      {"conf group-writable", [&](LogTest *t) { conf(t, "DebugLevel 2\n", 0664); }, kLog, false},
      {"conf others-writable", [&](LogTest *t) { conf(t, "DebugLevel 2\n", 0646); }, kLog, false},
      {"folder group-writable",
       [&](LogTest *t) {
         conf(t, "DebugLevel 2\n", 0644);
         chmod(kFolder, 0775);
       },
       kLog, false},
      {"conf is a symlink",
       [&](LogTest *) {
         FILE *f = fopen("/tmp/real.conf", "w");
         fputs("DebugLevel 2\n", f);
         fclose(f);
         // The target has an acceptable mode, which leaves the link as the one thing wrong in this
         // row.
         chmod("/tmp/real.conf", 0644);
         ASSERT_EQ(symlink("/tmp/real.conf", kConf), 0);
       },
       kLog, false},
      {"folder is a symlink",
       [&](LogTest *t) {
         RemoveTree("/tmp/realdir");
         // The fixture's folder is moved away and a link takes its name. Opening the path by name
         // would still reach a valid configuration.
         ASSERT_EQ(rename(kFolder, "/tmp/realdir"), 0);
         ASSERT_EQ(symlink("/tmp/realdir", kFolder), 0);
         (void)t;
         FILE *f = fopen("/tmp/realdir/Debug.conf", "w");
         fputs("DebugLevel 2\n", f);
         fclose(f);
         chmod("/tmp/realdir/Debug.conf", 0644);
       },
       "/tmp/realdir/KZDrv.txt", false},
      {"relative SavePath", [&](LogTest *t) { conf(t, "DebugLevel 2\nSavePath logs\n", 0644); }, "logs/KZDrv.txt",
       false},
      {"SavePath with ..",
       [&](LogTest *t) {
         // With /tmp/a present, the system would resolve /tmp/a/../b to /tmp/b. The path is
         // therefore usable and has to be refused for its "..".
         mkdir("/tmp/a", 0700);
         conf(t, "DebugLevel 2\nSavePath /tmp/a/../b\n", 0644);
       },
       "/tmp/b/KZDrv.txt", false},
      {"SavePath group-writable",
       [&](LogTest *t) {
         mkdir("/tmp/shared", 0775);
         // mkdir's mode passes through the umask, so group write needs this second call.
         chmod("/tmp/shared", 0775);
         conf(t, "DebugLevel 2\nSavePath /tmp/shared\n", 0644);
       },
       "/tmp/shared/KZDrv.txt", false},
      {"SavePath is a symlink",
       [&](LogTest *t) {
         mkdir("/tmp/target", 0700);
         symlink("/tmp/target", "/tmp/linked");
         // A closing slash makes lstat follow a link, so the check has to examine the name without
         // it.
         conf(t, "DebugLevel 2\nSavePath /tmp/linked/\n", 0644);
       },
       "/tmp/target/KZDrv.txt", false},
      {"SavePath owned by another user",
       [&](LogTest *t) {
         mkdir("/tmp/theirs", 0755);
         ASSERT_EQ(chown("/tmp/theirs", other, other), 0);
         conf(t, "DebugLevel 2\nSavePath /tmp/theirs\n", 0644);
       },
       "/tmp/theirs/KZDrv.txt", true},
  };
  for (const Case &c : cases) {
    if (c.needsChown && !canChown) {
      printf("skipped (no second uid): %s\n", c.name);
      continue;
    }
    SetUp();
    // An ASSERT that fails inside the lambda leaves just the lambda; the checks below still run
    // for the row.
    c.arrange(this);
    InitializeDbg(nullptr);
    EXPECT_EQ(gdwDebugLevel, 0u) << c.name;
    EXPECT_EQ(pDbg, nullptr) << c.name;
    EXPECT_EQ(DbgPrintf(1, "must not appear"), 0) << c.name;
    TerminateDbg();
    EXPECT_FALSE(Exists(c.logPath)) << c.name;
    EXPECT_FALSE(Exists(kLog)) << c.name;
    // Links and their targets are listed separately, since removing a link leaves what it points
    // to. kFolder may be a link itself by now.
    for (const char *p : {"/tmp/realdir", "/tmp/real.conf", "/tmp/a", "/tmp/b", "/tmp/shared", "/tmp/target",
                          "/tmp/linked", "/tmp/theirs", kFolder})
      RemoveTree(p);
    mkdir(kFolder, 0755);
  }
}

// SavePath below folders that someone else could change: every folder from
// the root down is checked at the start, and the checked folder is held, so
// nothing is ever written outside it.
TEST_F(LogTest, SavePathIsCheckedFromTheRootAndHeldOpen) {
  struct Row {
    const char *name;
    std::function<void()> arrange;
    const char *savePath;
    // Whether the driver should accept the path and log; both the log file and the raw dump must
    // follow this.
    bool logs;
  } rows[] = {
      {"symlinked parent",
       [] {
         mkdir("/tmp/real", 0700);
         // The real folders are private, so the link in the path is the reason for the refusal.
         mkdir("/tmp/real/logs", 0700);
         ASSERT_EQ(symlink("/tmp/real", "/tmp/via"), 0);
       },
       "/tmp/via/logs", false},
      {"parent writable by others",
       [] {
         mkdir("/tmp/open", 0777);
         chmod("/tmp/open", 0777);
         // The log folder itself is private. Write access to its parent is enough to rename it and
         // put another in its place, so the parent decides.
         mkdir("/tmp/open/logs", 0700);
       },
       "/tmp/open/logs", false},
      {"missing folder below a parent writable by others",
       [] {
         mkdir("/tmp/open", 0777);
         chmod("/tmp/open", 0777);
       },
       "/tmp/open/logs", false},
      {"private parent below the sticky /tmp",
       [] {
         // /tmp is writable by everyone, but its sticky bit keeps other users from renaming or
         // removing this folder, so the path is accepted.
         mkdir("/tmp/real", 0755);
         mkdir("/tmp/real/logs", 0700);
       },
       "/tmp/real/logs", true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Rows use the same names with different modes, so leftovers must go before each one.
    for (const char *p : {"/tmp/real", "/tmp/via", "/tmp/open"}) RemoveTree(p);
    SetUp();
    row.arrange();
    WriteConf("DebugLevel 3\nBufferedLog 0\nSavePath " + std::string(row.savePath) + "\n");
    InitializeDbg(nullptr);
    EXPECT_EQ(gdwDebugLevel != 0, row.logs);
    DbgPrintf(1, "line");
    AppendDebugRawFile("dump.raw", reinterpret_cast<const unsigned char *>("d"), 1);
    TerminateDbg();
    const std::string log = std::string(row.savePath) + "/KZDrv.txt";
    const std::string dump = std::string(row.savePath) + "/dump.raw";
    EXPECT_EQ(Exists(log), row.logs);
    EXPECT_EQ(Exists(dump), row.logs);
    EXPECT_FALSE(Exists("/tmp/real/logs/KZDrv.txt") && !row.logs);
    // A refused SavePath does not fall back to the default folder.
    EXPECT_FALSE(Exists(kLog));
  }
  for (const char *p : {"/tmp/real", "/tmp/via", "/tmp/open"}) RemoveTree(p);
}

TEST_F(LogTest, ParentReplacedAfterTheStartRedirectsNothing) {
  for (int buffered = 0; buffered < 2; ++buffered) {
    SCOPED_TRACE(buffered);
    for (const char *p : {"/tmp/p", "/tmp/p-old", "/tmp/elsewhere"}) RemoveTree(p);
    SetUp();
    ASSERT_EQ(mkdir("/tmp/p", 0700), 0);
    ASSERT_EQ(mkdir("/tmp/p/logs", 0700), 0);
    // The second tree has the same layout, so a later open by path name would succeed there and
    // leave a file for the checks to find.
    ASSERT_EQ(mkdir("/tmp/elsewhere", 0700), 0);
    ASSERT_EQ(mkdir("/tmp/elsewhere/logs", 0700), 0);
    WriteConf("DebugLevel 3\nBufferedLog " + std::to_string(buffered) + "\nSavePath /tmp/p/logs\n");
    InitializeDbg(nullptr);
    ASSERT_NE(gdwDebugLevel, 0u);
    DbgPrintf(1, "before");
    // The parent goes away and a link to another folder takes its name.
    ASSERT_EQ(rename("/tmp/p", "/tmp/p-old"), 0);
    ASSERT_EQ(symlink("/tmp/elsewhere", "/tmp/p"), 0);
    DbgPrintf(1, "after");
    AppendDebugRawFile("dump.raw", reinterpret_cast<const unsigned char *>("d"), 1);
    DebugSaveFileBin("calib.bin", "c", 1, 0x101);
    TerminateDbg();
    EXPECT_FALSE(Exists("/tmp/elsewhere/logs/KZDrv.txt"));
    EXPECT_FALSE(Exists("/tmp/elsewhere/logs/dump.raw"));
    EXPECT_FALSE(Exists("/tmp/elsewhere/logs/calib.bin"));
    // Both lines are in the renamed folder. An open folder handle follows the folder itself and
    // not its name.
    std::vector<std::string> lines = LogLines("/tmp/p-old/logs/KZDrv.txt");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Message(lines[1]), "after");
    EXPECT_EQ(ReadFile("/tmp/p-old/logs/dump.raw"), "d");
    EXPECT_EQ(ReadFile("/tmp/p-old/logs/calib.bin"), "c");
  }
  for (const char *p : {"/tmp/p", "/tmp/p-old", "/tmp/elsewhere"}) RemoveTree(p);
}

TEST_F(LogTest, DebugConfValuesForOtherKeys) {
  // No writer is started here and DebugLevel is 0: other keys are read from the file independently
  // of logging.
  WriteConf("DebugLevel 0\nLLDScanRealRaw 1\nLLDScan 7\nName " + std::string(40, 'n') + "\n");
  char v[16];
  ASSERT_TRUE(ReadDebugConfValue("LLDScanRealRaw", v, sizeof v));
  EXPECT_STREQ(v, "1");
  long num = 0;
  ASSERT_TRUE(ReadDebugConfNumber("LLDScan", &num));
  EXPECT_EQ(num, 7);
  EXPECT_FALSE(ReadDebugConfValue("LLDScanReal", v, sizeof v));  // no prefix match
  EXPECT_FALSE(ReadDebugConfValue("lldscanrealraw", v, sizeof v));
  // Forty characters do not fit into 16 bytes; the call fails instead of returning a shortened
  // value.
  EXPECT_FALSE(ReadDebugConfValue("Name", v, sizeof v));  // does not fit
  chmod(kConf, 0666);
  EXPECT_FALSE(ReadDebugConfValue("LLDScanRealRaw", v, sizeof v));  // unsafe file
}

TEST_F(LogTest, RawDumpFilesStayInTheSaveFolder) {
  WriteConf("DebugLevel 3\n");
  InitializeDbg(nullptr);
  const unsigned char a[3] = {1, 2, 3}, b[2] = {4, 5};
  AppendDebugRawFile("SN1-APRawFront001.raw", a, 3);
  AppendDebugRawFile("SN1-APRawFront001.raw", b, 2);
  // The second call adds to the first: 1 2 3, then 4 5. None of the bytes is zero, so the literal
  // keeps its full length as a C string.
  EXPECT_EQ(ReadFile("/tmp/DrvLog/SN1-APRawFront001.raw"), std::string("\1\2\3\4\5"));
  struct stat st;
  ASSERT_EQ(stat("/tmp/DrvLog/SN1-APRawFront001.raw", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  DeleteDebugRawFile("SN1-APRawFront001.raw");
  EXPECT_FALSE(Exists("/tmp/DrvLog/SN1-APRawFront001.raw"));

  // A planted link is not followed.
  FILE *f = fopen("/tmp/victim", "w");
  fputs("keep", f);
  fclose(f);
  ASSERT_EQ(symlink("/tmp/victim", "/tmp/DrvLog/link.raw"), 0);
  AppendDebugRawFile("link.raw", a, 3);
  // Appending and creating are both tried on the link, as either could write through it.
  DebugSaveFileBin("link.raw", a, 3, 0x101);
  EXPECT_EQ(ReadFile("/tmp/victim"), "keep");

  DebugSaveFileBin("new.bin", a, 3, 0x101);
  DebugSaveFileBin("new.bin", b, 2, 0x101);  // create starts afresh
  EXPECT_EQ(ReadFile("/tmp/DrvLog/new.bin"), std::string("\4\5"));
  // No data with length 0 removes the file instead of leaving an empty one.
  DebugSaveFileBin("new.bin", nullptr, 0, 0x101);
  EXPECT_FALSE(Exists("/tmp/DrvLog/new.bin"));
  unlink("/tmp/victim");
}

TEST(LogNames, DeviceTextIsReducedForFileNames) {
  char out[32];
  SanitizeFileNameText("../SN 12/\xc3\xa9x-_.", out, sizeof out);
  // Replacement goes byte by byte: the slash after 12 and the two bytes of the accented letter
  // give three underscores. Dots, hyphens and underscores stay.
  EXPECT_STREQ(out, ".._SN_12___x-_.");
  SanitizeFileNameText("ABCDEFGH", out, 4);
  // The size includes the terminating zero, so four bytes hold three characters.
  EXPECT_STREQ(out, "ABC");
  SanitizeFileNameText(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
}

TEST(LogLibraryFolder, IsTheFolderOfTheCodeThatAsks) {
  char exe[512] = {};
  // readlink adds no terminating zero. The zeroed array, filled to one byte less than its size,
  // supplies it.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string want = std::string(dirname(exe)) + "/";
  char buf[260];
  unsigned n = GetLLDFilePathLinux(buf, sizeof buf);
  ASSERT_EQ(n, want.size());
  EXPECT_EQ(std::string(buf), want);
  char small[4];
  // The return value is the full length even when the buffer is too small, so a caller can detect
  // the cut.
  EXPECT_EQ(GetLLDFilePathLinux(small, sizeof small), want.size());
  // The four bytes are filled completely without a terminating zero, hence the explicit length.
  EXPECT_EQ(std::string(small, 4), want.substr(0, 4));
  EXPECT_STREQ(GetDriverPath(), "");
}

// Several producers write well over one ring's worth while the writer is held
// back; every line reaches the file exactly once, in each thread's order.
void ProduceAndCheck(LogTest *t, bool releaseBeforeStop, int threads, int perThread) {
  (void)t;
  // With the writer held, lines stay in the ring until it is released or stopped.
  DbgHoldWriterForTest(true);
  std::atomic<int> done{0};
  std::vector<std::thread> producers;
  for (int th = 0; th < threads; ++th)
    producers.emplace_back([th, perThread, &done] {
      // The producers register no column, so their lines have no indent and begin with the "t"
      // that CheckAllLines scans for.
      for (int i = 0; i < perThread; ++i) DbgPrintf(1, "t%d line %06d padding-padding-padding", th, i);
      ++done;
    });
  if (releaseBeforeStop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(done.load(), threads);  // the full ring holds them back
    // This has to come before the joins: producers waiting at a full ring cannot finish until the
    // writer takes lines out. Without the release, all lines together must fit into the ring, or
    // join() would wait forever.
    DbgHoldWriterForTest(false);
  }
  for (auto &p : producers) p.join();
  TerminateDbg();  // may still be held: stopping writes the rest out
  DbgHoldWriterForTest(false);
}

void CheckAllLines(const std::vector<std::string> &lines, int threads, int perThread) {
  // The number expected next from each thread. Threads may mix in any way, but each one's own
  // lines must count up from 0.
  std::vector<int> next(threads, 0);
  size_t count = 0;
  for (const std::string &l : lines) {
    std::string msg = Message(l);
    int th = -1, i = -1;
    ASSERT_EQ(sscanf(msg.c_str(), "t%d line %d", &th, &i), 2) << msg;
    ASSERT_TRUE(th >= 0 && th < threads) << msg;
    char want[64];
    snprintf(want, sizeof want, "t%d line %06d padding-padding-padding", th, i);
    // Rebuilding the whole line and comparing it catches text torn or mixed with another thread's,
    // which the two scanned numbers alone could miss.
    ASSERT_EQ(msg, want);
    // A repeated line gives a number below the expected one, a lost line a number above it.
    ASSERT_EQ(i, next[th]) << "thread " << th;
    ++next[th];
    ++count;
  }
  // Lines missing from the end of a thread leave no gap in the order, so the total has to show
  // them.
  EXPECT_EQ(count, size_t(threads) * size_t(perThread));
}

TEST_F(LogTest, RingLosesNoLineAcrossWraps) {
  WriteConf("DebugLevel 1\nBufferedLog 1\n");
  InitializeDbg(nullptr);
  ASSERT_NE(pDbg, nullptr);
  const int threads = 4, perThread = 6000;  // about 1.9 MiB of lines
  ProduceAndCheck(this, true, threads, perThread);
  std::string text = ReadFile(kLog);
  // More than three times the ring's size went through it, so its space was used again several
  // times.
  EXPECT_GT(text.size(), 3u * KZ_DBG_RING_SIZE);
  CheckAllLines(LogLines(), threads, perThread);
}

TEST_F(LogTest, RingIsWrittenOutAtStop) {
  WriteConf("DebugLevel 1\nBufferedLog 1\n");
  InitializeDbg(nullptr);
  ASSERT_NE(pDbg, nullptr);
  // 4500 lines in all. The writer stays held until the stop, so raising these numbers beyond one
  // ring would hang the producers.
  const int threads = 3, perThread = 1500;  // less than one ring
  ProduceAndCheck(this, false, threads, perThread);
  CheckAllLines(LogLines(), threads, perThread);
}

}  // namespace
