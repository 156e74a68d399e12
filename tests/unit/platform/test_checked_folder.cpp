// The checked folder: every component from the root down, held open, files
// created only relative to it.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "KzCheckedFolder.h"

using namespace kz;

namespace {

// The path goes into a shell command unquoted, so it must hold no spaces or shell characters. The
// negation before the void cast uses the result, which a plain cast would not do for compilers
// that warn about ignored results.
void RemoveTree(const std::string &path) { (void)!system(("rm -rf " + path).c_str()); }

// lstat looks at the name itself, so a symbolic link counts as existing even when its target is
// missing.
bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A file that can't be opened also reads as an empty string, so a comparison with "" doesn't prove
// by itself that the file is there.
std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool InPrivateTmp() {
  const char *priv = getenv("KZ_IN_PRIVATE_TMP");
  return priv && strcmp(priv, "1") == 0;
}

// A second user id can own files here (root in the test's namespace).
bool CanChown() {
  // Giving a file away needs privilege, and inside a user namespace the id must also be mapped.
  // Trying it on a probe file covers both conditions at once.
  int fd = open("/tmp/probe", O_CREAT | O_WRONLY, 0600);
  close(fd);
  bool ok = chown("/tmp/probe", 4321, 4321) == 0;
  unlink("/tmp/probe");
  return ok;
}

// Gives each test an empty /tmp/cf and removes it afterwards. The fixed path is why the tests
// insist on a private /tmp: two runs sharing one would delete each other's folders.
class CheckedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InPrivateTmp()) GTEST_SKIP() << "needs the private /tmp of ctest";
    RemoveTree("/tmp/cf");
    ASSERT_EQ(mkdir("/tmp/cf", 0755), 0);
    // mkdir's mode is cut by the umask, for example to 0700 under 077; chmod sets the exact mode.
    ASSERT_EQ(chmod("/tmp/cf", 0755), 0);
  }
  void TearDown() override { RemoveTree("/tmp/cf"); }
};

// Each row builds one layout below /tmp/cf, opens a path in it and compares success with the
// expected outcome. Rows that need a folder owned by someone else are reported and left out where
// ownership can't be changed.
TEST_F(CheckedFolder, EachArrangementOfTheWayIsTakenOrRefused) {
  const bool canChown = CanChown();
  struct Row {
    const char *name;
    std::function<void()> arrange;
    const char *path;
    bool create;
    bool passes;
    bool needsChown;
  } rows[] = {
      {"plain private folder", [] { mkdir("/tmp/cf/a", 0700); }, "/tmp/cf/a", false, true, false},
      {"trailing slash and dots", [] { mkdir("/tmp/cf/a", 0700); }, "/tmp/cf/./a/", false, true, false},
      {"missing last folder made private", [] {}, "/tmp/cf/new", true, true, false},
      {"missing last folder without create", [] {}, "/tmp/cf/new", false, false, false},
      {"missing folder on the way is not made", [] {}, "/tmp/cf/x/y", true, false, false},
      {"last folder a symbolic link",
       [] {
         mkdir("/tmp/cf/real", 0700);
         (void)!symlink("/tmp/cf/real", "/tmp/cf/link");
       },
       "/tmp/cf/link", false, false, false},
      {"symlinked parent",
       [] {
         // The last component is a real private folder here; the link sits one level above it, so
         // checking the last component alone would let this path through.
         mkdir("/tmp/cf/real", 0700);
         mkdir("/tmp/cf/real/logs", 0700);
         (void)!symlink("/tmp/cf/real", "/tmp/cf/link");
       },
       "/tmp/cf/link/logs", false, false, false},
      {"parent writable by others",
       [] {
         // Under a umask of 022 mkdir would make this 0755 and the row would no longer show a
         // parent open to others, hence the chmod.
         mkdir("/tmp/cf/open", 0777);
         chmod("/tmp/cf/open", 0777);
         mkdir("/tmp/cf/open/logs", 0700);
       },
       "/tmp/cf/open/logs", false, false, false},
      {"parent writable by the group",
       [] {
         mkdir("/tmp/cf/grp", 0775);
         chmod("/tmp/cf/grp", 0775);
         mkdir("/tmp/cf/grp/logs", 0700);
       },
       "/tmp/cf/grp/logs", false, false, false},
      {"sticky parent owned by root, writable by all",
       [] {
         // In a sticky folder, users other than root may rename or delete only entries they own,
         // unless they own the folder. With root as its owner nobody else can swap logs, so this
         // path passes although the parent is writable by all.
         mkdir("/tmp/cf/sticky", 01777);
         chmod("/tmp/cf/sticky", 01777);
         mkdir("/tmp/cf/sticky/logs", 0700);
       },
       "/tmp/cf/sticky/logs", false, true, false},
      {"sticky parent owned by another user",
       [] {
         // The sticky bit doesn't restrain the folder's own owner: user 4321 could still rename
         // logs, so the same mode that passes under root is refused here.
         mkdir("/tmp/cf/sticky", 01777);
         chmod("/tmp/cf/sticky", 01777);
         (void)!chown("/tmp/cf/sticky", 4321, 4321);
         mkdir("/tmp/cf/sticky/logs", 0700);
       },
       "/tmp/cf/sticky/logs", false, false, true},
      {"parent owned by another user",
       [] {
         // Mode 0755 shuts out group and others, but the owner, user 4321, can still replace logs.
         // Ownership has to be checked as well as the mode bits.
         mkdir("/tmp/cf/theirs", 0755);
         mkdir("/tmp/cf/theirs/logs", 0700);
         (void)!chown("/tmp/cf/theirs", 4321, 4321);
       },
       "/tmp/cf/theirs/logs", false, false, true},
      {"dot-dot component", [] { mkdir("/tmp/cf/a", 0700); }, "/tmp/cf/a/../a", false, false, false},
      {"not a folder",
       [] {
         int fd = open("/tmp/cf/file", O_CREAT | O_WRONLY, 0600);
         close(fd);
       },
       "/tmp/cf/file", false, false, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsChown && !canChown) {
      printf("row left out (no second uid): %s\n", row.name);
      continue;
    }
    // The fixture's steps are run by hand so that every row starts from an empty /tmp/cf. Rows
    // reuse names such as a, link and sticky, and their arrange steps ignore errors, so leftovers
    // would silently change what a row tests.
    TearDown();
    SetUp();
    row.arrange();
    int fd = OpenCheckedFolder(row.path, row.create);
    EXPECT_EQ(fd >= 0, row.passes);
    if (fd >= 0) {
      struct stat st;
      ASSERT_EQ(fstat(fd, &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      // The mode is compared only where the function may have made the folder itself; in the other
      // rows it comes from the arrange step.
      if (row.create) {
        EXPECT_EQ(st.st_mode & 0777, 0700u);
      }
      close(fd);
    }
  }
}

TEST_F(CheckedFolder, RelativePathIsCheckedFromTheRoot) {
  ASSERT_EQ(mkdir("/tmp/cf/open", 0777), 0);
  ASSERT_EQ(chmod("/tmp/cf/open", 0777), 0);
  ASSERT_EQ(mkdir("/tmp/cf/open/logs", 0700), 0);
  // The working directory belongs to the whole process, so it is saved here and restored before
  // the results are judged; later tests would otherwise run inside a folder that has been removed.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir("/tmp/cf/open"), 0);
  int fd = OpenCheckedFolder("logs", false);  // its parent is writable by others
  // The dot stands for /tmp/cf/open itself, whose mode 0777 must lead to a refusal just as it does
  // when it is the parent.
  int dot = OpenCheckedFolder(".", false);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_LT(fd, 0);
  EXPECT_LT(dot, 0);
  if (fd >= 0) close(fd);
  if (dot >= 0) close(dot);
}

TEST_F(CheckedFolder, FilesAreCreatedPrivateAndNeverThroughALink) {
  ASSERT_EQ(mkdir("/tmp/cf/a", 0700), 0);
  int dir = OpenCheckedFolder("/tmp/cf/a", false);
  ASSERT_GE(dir, 0);
  // The last argument chooses between appending (false) and truncating (true). Writing "ab" and
  // then "c" in two openings gives "abc"; opening with true leaves an empty file.
  int fd = OpenFileInCheckedFolder(dir, "one.txt", false);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "ab", 2), 2);
  close(fd);
  fd = OpenFileInCheckedFolder(dir, "one.txt", false);  // appended
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "c", 1), 1);
  close(fd);
  EXPECT_EQ(ReadFile("/tmp/cf/a/one.txt"), "abc");
  struct stat st;
  ASSERT_EQ(stat("/tmp/cf/a/one.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fd = OpenFileInCheckedFolder(dir, "one.txt", true);  // truncated
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(ReadFile("/tmp/cf/a/one.txt"), "");

  { std::ofstream v("/tmp/cf/victim"); v << "keep"; }
  ASSERT_EQ(symlink("/tmp/cf/victim", "/tmp/cf/a/link.txt"), 0);
  ASSERT_EQ(mkfifo("/tmp/cf/a/fifo", 0600), 0);
  // The names cover a link, paths with a slash, the empty name, the two dot entries and a FIFO.
  // Only a plain name of a regular file may be opened.
  const char *refused[] = {"link.txt", "../escape.txt", "sub/x.txt", "", ".", "..", "fifo"};
  for (const char *name : refused) {
    SCOPED_TRACE(name);
    // A FIFO without a reader refuses a writer at once (ENXIO) only with
    // O_NONBLOCK; here it has a reader, so the type check must refuse it.
    int reader = strcmp(name, "fifo") == 0 ? open("/tmp/cf/a/fifo", O_RDONLY | O_NONBLOCK) : -1;
    int f = OpenFileInCheckedFolder(dir, name, false);
    EXPECT_LT(f, 0);
    if (f >= 0) close(f);
    if (reader >= 0) close(reader);
  }
  EXPECT_EQ(ReadFile("/tmp/cf/victim"), "keep");
  // The folder is /tmp/cf/a, so "../escape.txt" would have landed here had the name been followed.
  EXPECT_FALSE(Exists("/tmp/cf/escape.txt"));
  close(dir);
}

// An open descriptor stays bound to the folder itself, not to the path it was found by. After the
// swap, the old path leads to elsewhere/logs, yet a file created relative to the descriptor must
// still appear in the renamed p-old/logs.
TEST_F(CheckedFolder, FolderReplacedAfterTheCheckRedirectsNothing) {
  ASSERT_EQ(mkdir("/tmp/cf/p", 0700), 0);
  ASSERT_EQ(mkdir("/tmp/cf/p/logs", 0700), 0);
  ASSERT_EQ(mkdir("/tmp/cf/elsewhere", 0700), 0);
  ASSERT_EQ(mkdir("/tmp/cf/elsewhere/logs", 0700), 0);
  int dir = OpenCheckedFolder("/tmp/cf/p/logs", false);
  ASSERT_GE(dir, 0);
  // The parent is renamed away and a link to another folder takes its name.
  ASSERT_EQ(rename("/tmp/cf/p", "/tmp/cf/p-old"), 0);
  ASSERT_EQ(symlink("/tmp/cf/elsewhere", "/tmp/cf/p"), 0);
  int fd = OpenFileInCheckedFolder(dir, "log.txt", false);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "x", 1), 1);
  close(fd);
  close(dir);
  EXPECT_EQ(ReadFile("/tmp/cf/p-old/logs/log.txt"), "x");
  EXPECT_FALSE(Exists("/tmp/cf/elsewhere/logs/log.txt"));
}

}  // namespace
