/*
 * Exercises how CDriverSetting takes over the host's DRIVERSETTING_VER200 record. Record builds a
 * valid one, a test changes single fields, and Initialize either refuses it or makes a deep copy
 * of the paths and descriptors that the getters then return. The last test passes the copied save
 * path to the debug log and looks for the log file on disk.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "log/DbgPrint.h"
#include "models/CDriverSetting.h"

using namespace kz;

namespace {

// The record keeps the caller's pointers, so the arrays must outlive its use. Zero initialisation
// leaves the grant count 0 and its array null.
DRIVERSETTING_VER200 Record(char *save, char *cache, uint16_t size = sizeof(DRIVERSETTING_VER200)) {
  DRIVERSETTING_VER200 r = {};
  r.Version = 200;
  r.Size = size;
  r.SavePath = save;
  r.CachePath = cache;
  return r;
}

TEST(DriverSetting, VersionAndSizeAreChecked) {
  char save[] = "/s", cache[] = "/c";
  // 282 is the smallest accepted size: 281 fails, while 300 passes and is kept as Size in the
  // copy. Version 199 is refused even with a good size.
  struct Case {
    uint16_t version, size;
    bool ok;
  } cases[] = {{200, 282, true}, {200, 281, false}, {200, 300, true}, {199, 282, false}, {0, 0, false}};
  for (const Case &c : cases) {
    DRIVERSETTING_VER200 r = Record(save, cache, c.size);
    r.Version = c.version;
    CDriverSetting s;
    EXPECT_EQ(s.Initialize(&r), c.ok) << c.version << "/" << c.size;
    if (c.ok) {
      EXPECT_EQ(s.GetSetting()->Size, c.size);
      EXPECT_NE(s.GetSavePath(), save);  // a copy of its own
    }
  }
  CDriverSetting s;
  // Null is refused, and an object that was never filled returns a null path.
  EXPECT_FALSE(s.Initialize(nullptr));
  EXPECT_EQ(s.GetSavePath(), nullptr);
}

TEST(DriverSetting, CopyDropsOneTrailingSeparator) {
  struct Case {
    const char *in, *out;
  } cases[] = {{"/var/log/", "/var/log"}, {"C:\\logs\\", "C:\\logs"}, {"/a//", "/a/"}, {"/plain", "/plain"},
               {"", ""}};
  for (const Case &c : cases) {
    // SavePath needs writable text, so the literal goes into a string first. For "" the address of
    // in[0] is that of the terminator, a valid empty text.
    std::string in = c.in;
    char cache[] = "/cache/";
    DRIVERSETTING_VER200 r = Record(&in[0], cache);
    CDriverSetting s;
    ASSERT_TRUE(s.Initialize(&r)) << c.in;
    EXPECT_STREQ(s.GetSavePath(), c.out) << c.in;
    EXPECT_STREQ(s.GetCachePath(), "/cache");
    EXPECT_STREQ(in.c_str(), c.in);  // the host's text is untouched
  }
}

TEST(DriverSetting, GrantedDescriptorsAreCopied) {
  char save[] = "/s", cache[] = "/c";
  int fds[3] = {7, 8, 9};
  DRIVERSETTING_VER200 r = Record(save, cache);
  r.GrantDevCount = 3;
  r.GrantDevFd = fds;
  CDriverSetting s;
  ASSERT_TRUE(s.Initialize(&r));
  // Changing the host's array after Initialize must not show in the copy, so index 1 still reads
  // 8.
  fds[1] = -1;
  EXPECT_EQ(s.GetGrantDevCount(), 3u);
  EXPECT_EQ(s.GetGrantDevFd(1), 8);
  EXPECT_EQ(s.GetGrantDevFd(2), 9);

  // GrantDevFd still points at fds here, so the count alone decides that the copy gets no array.
  r.GrantDevCount = 0;
  CDriverSetting none;
  ASSERT_TRUE(none.Initialize(&r));
  EXPECT_EQ(none.GetSetting()->GrantDevFd, nullptr);

  r.GrantDevCount = 2;  // a count without an array
  r.GrantDevFd = nullptr;
  CDriverSetting bad;
  EXPECT_FALSE(bad.Initialize(&r));
}

TEST(DriverSetting, MissingPathsGiveNoCopy) {
  char save[] = "/s", cache[] = "/c";
  DRIVERSETTING_VER200 r = Record(save, nullptr);
  CDriverSetting s;
  EXPECT_FALSE(s.Initialize(&r));
  r = Record(nullptr, cache);
  EXPECT_FALSE(s.Initialize(&r));
  EXPECT_EQ(CDriverSetting::Dup_DRIVERSETTING_VER200(nullptr), nullptr);
  // Freeing null must do nothing; returning from the call is the check.
  CDriverSetting::Free_DRIVERSETTING_VER200(nullptr);
}

TEST(DriverSetting, ReplacingTheCopyFreesTheFirst) {
  char save1[] = "/one/", save2[] = "/two", cache[] = "/c";
  DRIVERSETTING_VER200 r = Record(save1, cache);
  CDriverSetting s;
  ASSERT_TRUE(s.Initialize(&r));
  r.SavePath = save2;
  ASSERT_TRUE(s.Initialize(&r));  // the leak check of the sanitizer build sees the first
  EXPECT_STREQ(s.GetSavePath(), "/two");
}

// With a settings object, the debug log takes its save folder from it.
TEST(DriverSetting, GivesTheLogItsSaveFolder) {
  (void)!system("rm -rf /tmp/DrvLog /tmp/hostlogs");
  // mkdir fails on an existing folder, so leftovers are removed first. /tmp/hostlogs is not
  // created here, so the code under test has to make it.
  ASSERT_EQ(mkdir("/tmp/DrvLog", 0755), 0);
  FILE *f = fopen("/tmp/DrvLog/Debug.conf", "w");
  fputs("DebugLevel 1\n", f);
  fclose(f);
  chmod("/tmp/DrvLog/Debug.conf", 0644);
  // The log finds its configuration through this global, so it must be set before InitializeDbg.
  snprintf(CONFIG_FILE, sizeof CONFIG_FILE, "/tmp/DrvLog/Debug.conf");

  char save[] = "/tmp/hostlogs/", cache[] = "/tmp/cache";
  DRIVERSETTING_VER200 r = Record(save, cache);
  CDriverSetting setting;
  ASSERT_TRUE(setting.Initialize(&r));
  InitializeDbg(setting.GetSavePath());
  // The copy lost its trailing slash, so joining folder and file name gives exactly one.
  EXPECT_STREQ(szLogFile, "/tmp/hostlogs/KZDrv.txt");
  DbgPrintf(1, "to the host folder");
  TerminateDbg();
  // The level is global and would otherwise stay raised for later tests in this process.
  gdwDebugLevel = 0;
  struct stat st;
  EXPECT_EQ(stat("/tmp/hostlogs/KZDrv.txt", &st), 0);
  EXPECT_NE(stat("/tmp/DrvLog/KZDrv.txt", &st), 0);
}

}  // namespace
