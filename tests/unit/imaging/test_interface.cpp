// Library life cycle and debug settings of the imaging API.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Interface.h"
#include "JPGMemory.h"

using namespace pictova;

namespace {

std::string Folder() {
  char b[256];
  GetDebugFolder(b, sizeof b);
  return b;
}

// A folder without a final slash gets one, and an empty or null path gives "./". A real path also
// brings kDebugAccounting into the level: 5 with "/tmp/x" reads back as 5 | kDebugAccounting,
// while 4 with an empty path stays 4.
TEST(Interface, DebugModeForms) {
  const struct {
    uint32_t level;
    const char *path;
    uint32_t wantLevel;
    const char *wantFolder;
  } rows[] = {{4, "", 4, "./"},
              {5, "/tmp/x", 5 | kDebugAccounting, "/tmp/x/"},
              {0x15, "/tmp/y/", 0x15 | kDebugAccounting, "/tmp/y/"},
              {0x14, nullptr, 0x14, "./"}};
  for (const auto &r : rows) {
    EXPECT_EQ(SetDebugMode(r.level, r.path), 0);
    EXPECT_EQ(GetDebugLevel(), r.wantLevel) << r.level;
    EXPECT_EQ(Folder(), r.wantFolder) << r.level;
  }
  // A path that does not fit keeps the folder.
  std::string tooLong(255, 'p');
  // The last row left the folder at "./", which is the value that must survive. With a slash and a
  // terminator added, 255 characters would need 257 bytes.
  SetDebugMode(1, tooLong.c_str());
  EXPECT_EQ(Folder(), "./");
  SetDebugMode(0, "/tmp/x");
}

TEST(Interface, CountedStartAndStop) {
  ASSERT_EQ(mkdir("/tmp/pvcount", 0700), 0);
  SetDebugMode(0x20000001, "/tmp/pvcount");
  EXPECT_EQ(TerminateLib(), 0);  // without a start: repaired
  EXPECT_EQ(GetInitializeStatus(), 0);
  EXPECT_EQ(InitializeLib(nullptr), 0);
  EXPECT_EQ(InitializeLib(nullptr), 0);
  EXPECT_EQ(GetInitializeStatus(), 2);
  // The block stays allocated across both stops. Its 100 bytes are accounted as 124, 24 more than
  // asked for, and the log is searched for the same total.
  void *block = AllocateMemory(nullptr, 100, 0);
  EXPECT_EQ(TerminateLib(), 0);
  EXPECT_EQ(GetInitializeStatus(), 1);
  EXPECT_EQ(MemoryUsage_Current(), 124u);  // nothing released yet
  EXPECT_EQ(TerminateLib(), 0);
  EXPECT_EQ(GetInitializeStatus(), 0);
  EXPECT_EQ(MemoryUsage_Current(), 0u);  // the last stop resets the accounting
  // The last stop reset only the accounting, so the block is still the test's to free.
  FreeMemoryPublic(block);
  SetDebugMode(0, "/tmp/pvcount");
  std::ifstream f("/tmp/pvcount/PVJPGDebugLog.Log");
  std::stringstream s;
  s << f.rdbuf();
  std::string log = s.str();
  EXPECT_NE(log.find("Warning!!Calling in the wrong order, nPVInitializeCount=0"), std::string::npos);
  EXPECT_NE(log.find("Out: Current memory usage: Internal=0, Total=124"), std::string::npos);
  EXPECT_NE(log.find("MemoryUsage->unSize=124, MemoryUsage->nIsForInternal=0"), std::string::npos);
  EXPECT_NE(log.find("\n\n\n"), std::string::npos);
}

}  // namespace
