// The libjpeg-turbo adapter of a run-time build with nothing bound: every
// operation is refused before its argument checks.
#include <gtest/gtest.h>

#include "JPGJpegLib.h"
#include "pictova.h"

namespace {

using namespace pictova;

TEST(RuntimeAdapter, NothingBoundIsRefused) {
  ASSERT_TRUE(jpgIsRuntimeBinding());
  ASSERT_FALSE(jpgPVIsLibJPEGLoaded());
  uint8_t id = 7;
  int64_t status = 0;
  EXPECT_EQ(jpgLibJPEGEncoderInitialize(&id, 80, 0, 24, 16, 16, 300, 300, &status), PVMSG_DAMAGED);
  EXPECT_EQ(status, PVSTATUS_WRONG_SEQUENCE);
  EXPECT_EQ(id, 0);
  id = 5;
  status = 0;
  EXPECT_EQ(jpgLibJPEGDecoderFinish(&id, &status), PVMSG_DAMAGED);
  EXPECT_EQ(status, PVSTATUS_WRONG_SEQUENCE);
  EXPECT_EQ(id, 0);
  id = 3;
  int64_t v = 0;
  EXPECT_EQ(jpgLibJPEGDecoderGetImageInfo(&id, nullptr, 0, &v, &v, &v, &v, &v, &status), PVMSG_DAMAGED);
  EXPECT_EQ(id, 3);  // the information query leaves the id
}

}  // namespace
