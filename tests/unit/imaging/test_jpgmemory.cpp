// Allocators, accounting, log, dumps and the small helpers of the imaging
// library's foundation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "JPGMemory.h"

using namespace pictova;

namespace {

// A file that can't be opened gives an empty string, the same as an empty file, so a check for
// missing output uses Exists instead.
std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Uses lstat, so a symbolic link counts as present even when its target is missing.
bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Gives each test a numbered folder of mode 0700 that must not exist beforehand, and sets the
// level back to 0 afterwards, because the debug settings outlive a single test.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    dir_ = "/tmp/pvlog" + std::to_string(++n) + "/";
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  }
  void TearDown() override { DebugVarInitilize(0, ""); }
  // Each test logs into a name of its own, so the per-name first-entry
  // handling starts fresh.
  std::string Name(const char *suffix) {
    // Only the first 30 characters of the test name are kept, so two tests sharing those would
    // also share a log name.
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 30) + suffix;
  }
  std::string dir_;
};

TEST_F(LogTest, LevelFilter) {
  std::string name = Name(".log");
  DebugVarInitilize(0, dir_.c_str());
  // Level 0 blocks even a message carrying the 0x80000000 bit, and the file isn't created at all.
  MDBG(0x80000001, name.c_str(), "", "off\n");
  EXPECT_FALSE(Exists(dir_ + name));

  DebugVarInitilize(3, dir_.c_str());
  MDBG(2, name.c_str(), "", "level two\n");
  MDBG(4, name.c_str(), "", "level four\n");
  DebugVarInitilize(0x80000003, dir_.c_str());
  // 7 is above level 3, yet this message is written because message and level both carry
  // 0x80000000. The plain 7 below lacks the bit and is dropped.
  MDBG(0x80000007, name.c_str(), "", "stamped seven\n");
  MDBG(7, name.c_str(), "", "plain seven\n");
  std::string log = ReadFile(dir_ + name);
  EXPECT_NE(log.find("level two"), std::string::npos);
  EXPECT_EQ(log.find("level four"), std::string::npos);
  EXPECT_NE(log.find(" => stamped seven"), std::string::npos);
  EXPECT_EQ(log.find("plain seven"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((dir_ + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, StartBannerOnFirstEntryOnly) {
  std::string name = Name(".log");
  {
    std::ofstream f(dir_ + name);
    f << "0123456789";
  }
  // The stream created the file with a mode that depends on the umask; this sets 0600, the mode
  // the logger gives its own files.
  chmod((dir_ + name).c_str(), 0600);
  DebugVarInitilize(2, dir_.c_str());
  MDBG(1, name.c_str(), "", "first\n");
  MDBG(1, name.c_str(), "", "second\n");
  std::string log = ReadFile(dir_ + name);
  // rfind with position 0 is a starts-with test: the old ten bytes stay, and the banner begins on
  // a new line after them.
  EXPECT_EQ(log.rfind("0123456789\nStart time:\t", 0), 0u) << log;
  // First and last match at the same place means the banner occurs exactly once.
  EXPECT_EQ(log.find("Start time:"), log.rfind("Start time:"));
  EXPECT_NE(log.find("first\nsecond\n"), std::string::npos);
}

TEST_F(LogTest, OversizedLogIsEmptied) {
  std::string name = Name(".log");
  int fd = open((dir_ + name).c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Extends the file to 70,000,000 bytes without writing them, which is enough to make the logger
  // empty it on the first entry.
  ASSERT_EQ(ftruncate(fd, 70000000), 0);
  close(fd);
  DebugVarInitilize(2, dir_.c_str());
  MDBG(1, name.c_str(), "", "after\n");
  std::string log = ReadFile(dir_ + name);
  EXPECT_EQ(log.rfind("Delete the previous log data.\n\nStart time:\t", 0), 0u);
  EXPECT_LT(log.size(), 200u);
  EXPECT_NE(log.find("after\n"), std::string::npos);
}

TEST_F(LogTest, EntryPrefixOfTheMacro) {
  DebugVarInitilize(2, dir_.c_str());
  // The format has no newline, but the entry ends in one: the macro adds it, along with the
  // bracketed prefix and the function name. TestBody is the method gtest makes of a test's body.
  PV_MDBG("./Unit", 0x80000001, "Value=%d", 42);
  std::string log = ReadFile(dir_ + "PVJPGDebugLog.Log");
  EXPECT_NE(log.find(" => [./Unit:"), std::string::npos);
  EXPECT_NE(log.find("] TestBody Value=42\n"), std::string::npos);
}

// The folder must be this user's, not writable by others, and reached
// without symbolic links; files in it are not followed either.
TEST_F(LogTest, UnsafeFoldersAndFilesAreRefused) {
  std::string open = "/tmp/pvopen" + Name("");
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  // mkdir's mode is cut by the umask, for example 0777 to 0755 with umask 022. Without this chmod
  // the folder might not be writable by others and the case would prove nothing.
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  DebugVarInitilize(2, (open + "/").c_str());
  MDBG(1, "a.log", "", "x\n");
  EXPECT_FALSE(Exists(open + "/a.log"));

  std::string link = "/tmp/pvlink" + Name("");
  ASSERT_EQ(symlink(dir_.c_str(), link.c_str()), 0);
  // With the trailing slash, path lookup goes through the link to the real folder, so looking only
  // at the final name as written would miss the link.
  DebugVarInitilize(2, (link + "/").c_str());
  MDBG(1, "b.log", "", "x\n");
  EXPECT_FALSE(Exists(dir_ + "b.log"));

  // A planted symbolic link named like the log is not written through.
  std::string victim = "/tmp/pvvictim" + Name("");
  { std::ofstream f(victim); f << "keep"; }
  ASSERT_EQ(symlink(victim.c_str(), (dir_ + "c.log").c_str()), 0);
  // 0x40000000 turns raw dumps on, so the text log and the dump both try to write through the
  // planted link.
  DebugVarInitilize(0x40000002, dir_.c_str());
  MDBG(1, "c.log", "", "x\n");
  MDBG_RAWLv(1, "data", 4, "c.log");
  EXPECT_EQ(ReadFile(victim), "keep");
}

// Every folder from the root down is checked, and the checked folder is held:
// nothing is written outside it.
TEST_F(LogTest, FolderIsCheckedFromTheRootAndHeldOpen) {
  const std::string base = "/tmp/pvway" + Name("");
  ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
  // Symlinked parent.
  ASSERT_EQ(mkdir((base + "/real").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((base + "/real/logs").c_str(), 0700), 0);
  ASSERT_EQ(symlink((base + "/real").c_str(), (base + "/via").c_str()), 0);
  // Here logs is a real private folder and only its parent is a link, so a check of the last path
  // element alone would accept it.
  DebugVarInitilize(0x40000002, (base + "/via/logs/").c_str());
  MDBG(1, "a.log", "", "x\n");
  MDBG_RAWLv(1, "data", 4, "a.bin");
  EXPECT_FALSE(Exists(base + "/real/logs/a.log"));
  EXPECT_FALSE(Exists(base + "/real/logs/a.bin"));
  // Parent writable by others.
  ASSERT_EQ(mkdir((base + "/open").c_str(), 0777), 0);
  ASSERT_EQ(chmod((base + "/open").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((base + "/open/logs").c_str(), 0700), 0);
  // Again logs itself is 0700; the refusal has to come from the parent's 0777.
  DebugVarInitilize(0x40000002, (base + "/open/logs/").c_str());
  MDBG(1, "b.log", "", "x\n");
  MDBG_RAWLv(1, "data", 4, "b.bin");
  EXPECT_FALSE(Exists(base + "/open/logs/b.log"));
  EXPECT_FALSE(Exists(base + "/open/logs/b.bin"));
  // Parent replaced after the check.
  ASSERT_EQ(mkdir((base + "/p").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((base + "/p/logs").c_str(), 0700), 0);
  DebugVarInitilize(0x40000002, (base + "/p/logs/").c_str());
  MDBG(1, "c.log", "", "before\n");
  ASSERT_EQ(rename((base + "/p").c_str(), (base + "/p-old").c_str()), 0);
  // The old path now leads to real/logs, which exists, so a logger that looked the path up again
  // would leave its files there.
  ASSERT_EQ(symlink((base + "/real").c_str(), (base + "/p").c_str()), 0);
  MDBG(1, "c.log", "", "after\n");
  MDBG_RAWLv(1, "data", 4, "c.bin");
  EXPECT_FALSE(Exists(base + "/real/logs/c.log"));
  EXPECT_FALSE(Exists(base + "/real/logs/c.bin"));
  std::string log = ReadFile(base + "/p-old/logs/c.log");
  // The two entries are adjacent, so the second went on in the same file, under its new path, with
  // no new banner between them.
  EXPECT_NE(log.find("before\nafter\n"), std::string::npos) << log;
  EXPECT_EQ(ReadFile(base + "/p-old/logs/c.bin"), "data");
}

TEST_F(LogTest, RawDumpNeedsItsBitAndLevel) {
  // Level 1 would admit the dump, but without the 0x40000000 bit nothing is written.
  DebugVarInitilize(1, dir_.c_str());
  MDBG_RAWLv(1, "abc", 3, "d1.bin");
  EXPECT_FALSE(Exists(dir_ + "d1.bin"));
  DebugVarInitilize(0x40000001, dir_.c_str());
  MDBG_RAWLv(1, "abc", 3, "d1.bin");
  MDBG_RAWLv(2, "abc", 3, "d2.bin");
  // Joined to the log folder, this name would lead to /tmp/escape.bin.
  MDBG_RAWLv(1, "abc", 3, "../escape.bin");
  EXPECT_EQ(ReadFile(dir_ + "d1.bin"), "abc");
  EXPECT_FALSE(Exists(dir_ + "d2.bin"));
  EXPECT_FALSE(Exists("/tmp/escape.bin"));
  // A dump replaces an older one of the same name.
  MDBG_RAWLv(1, "z", 1, "d1.bin");
  // The result is "z" and not "zbc", so the older dump is cut off before the new one is written.
  EXPECT_EQ(ReadFile(dir_ + "d1.bin"), "z");
}

TEST(JPGMemory, FolderIsCreatedPrivate) {
  DebugVarInitilize(2, "/tmp/pvnew/");
  struct stat st;
  ASSERT_EQ(stat("/tmp/pvnew", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  char folder[256];
  // The returned length leaves out the terminator: 11 for this path.
  EXPECT_EQ(GetDebugFolder(folder, sizeof folder), strlen("/tmp/pvnew/"));
  EXPECT_STREQ(folder, "/tmp/pvnew/");
  // A folder text that does not fit is refused, not cut.
  std::string longPath(300, 'a');
  SetFixedFolder(longPath.c_str());
  GetDebugFolder(folder, sizeof folder);
  EXPECT_STREQ(folder, "/tmp/pvnew/");
  DebugVarInitilize(0, "");
}

TEST(JPGMemory, AccountingOfGrowShrinkAndRelease) {
  SetDebugLevel(kDebugAccounting);
  MemoryUsage_Reset();
  void *p = AllocateMemory(nullptr, 100, 0);
  ASSERT_NE(p, nullptr);
  // Each block is counted as its requested size plus 24: 100 + 24 = 124.
  EXPECT_EQ(MemoryUsage_Current(), 124u);
  EXPECT_EQ(MemoryUsageInternal_Current(), 0u);
  p = AllocateMemory(p, 200, 0);
  EXPECT_EQ(MemoryUsage_Current(), 224u);
  p = AllocateMemory(p, 50, 0);
  // Shrinking to 50 leaves the count at 200 + 24, because the block isn't made smaller.
  EXPECT_EQ(MemoryUsage_Current(), 224u);
  void *q = AllocateMemoryInternal(nullptr, 10, kAllocZero);
  EXPECT_EQ(MemoryUsageInternal_Current(), 34u);
  // Internal blocks count in both totals: 10 + 24 = 34 internally, and 224 + 34 = 258 overall.
  EXPECT_EQ(MemoryUsage_Current(), 258u);
  FreeMemoryPublic(p);
  EXPECT_EQ(MemoryUsage_Current(), 34u);
  FreeMemoryInternal(q);
  EXPECT_EQ(MemoryUsage_Current(), 0u);
  // The peaks survive the releases; only a reset clears them.
  EXPECT_EQ(MemoryUsage_Max(), 258u);
  EXPECT_EQ(MemoryUsageInternal_Max(), 34u);
  MemoryUsage_Reset();
  EXPECT_EQ(MemoryUsage_Max(), 0u);
  SetDebugLevel(0);
}

TEST(JPGMemory, ReuseZeroFillAndLimits) {
  void *p = AllocateMemory(nullptr, 256, 0);
  ASSERT_NE(p, nullptr);
  ASSERT_GE(malloc_usable_size(p), 256u);
  // A non-zero fill makes visible which bytes the later zeroing call touches.
  memset(p, 0xAB, 256);
  void *same = AllocateMemory(p, 100, kAllocZero);
  // 100 bytes fit in the existing 256, so the same pointer comes back.
  EXPECT_EQ(same, p);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<uint8_t *>(same)[i], 0) << i;
  // kAllocZero clears only the 100 bytes asked for; the byte after them keeps its old value.
  EXPECT_EQ(static_cast<uint8_t *>(same)[100], 0xAB);
  FreeMemoryPublic(same);
  FreeMemoryPublic(nullptr);
  FreeMemoryInternal(nullptr);
  EXPECT_EQ(AllocateMemory(nullptr, kMaxAllocation + 1, 0), nullptr);
  EXPECT_EQ(AllocateMemoryInternal(nullptr, kMaxAllocation + 1, 0), nullptr);
}

size_t g_hookFrees = 0;
void *HookAlloc(size_t n) { return malloc(n); }
void HookFree(void *p) {
  ++g_hookFrees;
  free(p);
}
void *HookRealloc(void *p, size_t n) { return realloc(p, n); }
size_t HookSize(void *p) { return malloc_usable_size(p); }

TEST(JPGMemory, AllocatorHooksAreAllOrNothing) {
  EXPECT_EQ(SetAllocFunctions(HookAlloc, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(AllocateMemory(nullptr, 10, 0), nullptr);  // a partial set refuses
  EXPECT_EQ(SetAllocFunctions(HookAlloc, HookFree, HookRealloc, HookSize), 1);
  void *p = AllocateMemory(nullptr, 10, kAllocZero);
  ASSERT_NE(p, nullptr);
  // Released while the hooks are still set, so the block goes back through HookFree, which the
  // counter confirms.
  FreeMemoryPublic(p);
  EXPECT_EQ(g_hookFrees, 1u);
  // Clearing all four also returns 0, so 1 stands for a complete set and 0 doesn't by itself mean
  // a refused one.
  EXPECT_EQ(SetAllocFunctions(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(JPGMemory, MemoryProbeWritesStatus) {
  // 99 is a marker: finding 0 afterwards proves that the call wrote the status.
  int64_t status = 99;
  char buffer[16] = {};
  EXPECT_EQ(MemoryAllocationTest(buffer, 16, 1, &status), 0);
  EXPECT_EQ(status, 0);
  SetDebugLevel(9);
  const char readOnly[] = "constant";
  status = 99;
  EXPECT_EQ(MemoryAllocationTest(readOnly, sizeof readOnly, 1, &status), 0);
  EXPECT_EQ(status, 0);
  SetDebugLevel(0);
}

TEST(JPGMemory, VersionText) {
  char b[16];
  memset(b, 'x', sizeof b);
  // When the text is cut to the given size no terminator is added: b[3] still holds the 'x' from
  // the memset.
  EXPECT_EQ(GetLibVersion(3, b), 3);
  EXPECT_EQ(std::string(b, 4), "1.2x");
  // The whole text fits, so the result is its length, 9, and it is terminated.
  EXPECT_EQ(GetLibVersion(16, b), 9);
  EXPECT_STREQ(b, "1.2.230.0");
  EXPECT_EQ(GetLibVersion(0, b), 0);
  EXPECT_EQ(GetLibVersion(5, nullptr), 0);
}

struct LineCase {
  size_t lineSize;
  std::vector<std::string> lines;
};

TEST(JPGMemory, LineReader) {
  // The line size includes the terminator. With size 2 each call yields one character, and the
  // newline after "b" gives no empty line of its own.
  const LineCase cases[] = {{64, {"ab", "cd"}}, {2, {"a", "b", "c", "d"}}};
  for (const LineCase &c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "ab\ncd", 5), 5);
    // Closing the write end lets the reader reach end of file after the five bytes instead of
    // waiting for more.
    close(fds[1]);
    // A four-byte read buffer is smaller than the five bytes sent, so "cd" has to be assembled
    // across a refill.
    char line[64], readBuffer[4];
    // Carries the read position from call to call, so it starts as null for each new descriptor
    // and is kept together with readBuffer.
    char *cursor = nullptr;
    for (const std::string &want : c.lines) {
      ASSERT_EQ(PVGetLineFromAFileDescriptor(fds[0], line, c.lineSize, readBuffer, sizeof readBuffer, &cursor), 0);
      EXPECT_EQ(std::string(line), want);
    }
    // The unterminated "cd" still counted as a line; only the call after it reports the end, with
    // -1 and an empty line.
    EXPECT_EQ(PVGetLineFromAFileDescriptor(fds[0], line, c.lineSize, readBuffer, sizeof readBuffer, &cursor), -1);
    EXPECT_STREQ(line, "");
    close(fds[0]);
  }
}

TEST(JPGMemory, CurrentPathIsTheExecutablesFolder) {
  char exe[512];
  // readlink adds no terminator, so one byte is held back for the zero stored below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::string folder(exe);
  // Keeps the final slash: "/a/b/test" becomes "/a/b/".
  folder.erase(folder.rfind('/') + 1);
  char buffer[260];
  EXPECT_EQ(GetCurrentPath(sizeof buffer, buffer), int64_t(folder.size()));
  EXPECT_EQ(std::string(buffer), folder);
  char small[4] = "xyz";
  EXPECT_EQ(GetCurrentPath(sizeof small, small), 0);  // does not fit: nothing, not a prefix
  EXPECT_STREQ(small, "");
  EXPECT_EQ(GetCurrentPath(0, small), 0);
}

}  // namespace
