// The model classes' keys of the debug configuration file: the transfer
// size key of the colour-transfer family (kept apart, scaled) and of the
// configurable-transfer models (replacing the size, unscaled), read through
// the checked reader with the last line winning.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "CJorundex.h"
#include "CPelgrath.h"
#include "CUvarell.h"
#include "CYostrel.h"
#include "ModelFixtures.h"
#include "ModelSettings.h"

namespace {

using namespace classic;
using modeltest::ModelAccess;
using modeltest::SParam;
using modeltest::WriteConf;

// One state of the configuration file and the sizes it must lead to. The file is made by a
// function, so it is written when the test runs and not when the table is built.
struct KeyRow {
  const char *name;
  std::function<void()> write;
  // The family scales the size by depth and rounds down: 1048576 gives 1048576 / 3 = 349525 for 8
  // bits and 1048576 * 16 / 24 = 699050 for 16 bits.
  uint32_t family24, family8, family16;  // CPelgrath: colour, grey, YCC 4:2:2
  uint32_t configurable;                 // CUvarell, every mode
};

const uint32_t kFamily = 0x300000, kUvarell = 0x10000;

// A refused file or value must give the class defaults in both models, which is why those rows
// expect kFamily and kUvarell. The upper limit is inclusive: 16777216 is taken, 16777217 is not.
const KeyRow kKeyRows[] = {
    {"no file", [] { modeltest::RemoveConf(); }, kFamily, kFamily / 3, kFamily * 16 / 24, kUvarell},
    {"valid", [] { WriteConf("VexmoorTransferSize 1048576\n"); }, 1048576, 1048576 / 3, 699050, 1048576},
    {"last line wins", [] { WriteConf("VexmoorTransferSize 1048576\nDebugLevel 0\nVexmoorTransferSize 524288\n"); },
     524288, 524288 / 3, 524288 * 16 / 24, 524288},
    {"16 MiB", [] { WriteConf("VexmoorTransferSize 16777216\n"); }, 16777216, 16777216 / 3, 16777216 * 2 / 3,
     16777216},
    {"above 16 MiB", [] { WriteConf("VexmoorTransferSize 16777217\n"); }, kFamily, kFamily / 3, kFamily * 16 / 24,
     kUvarell},
    {"zero", [] { WriteConf("VexmoorTransferSize 0\n"); }, kFamily, kFamily / 3, kFamily * 16 / 24, kUvarell},
    {"negative", [] { WriteConf("VexmoorTransferSize -4096\n"); }, kFamily, kFamily / 3, kFamily * 16 / 24, kUvarell},
    {"not a number", [] { WriteConf("VexmoorTransferSize 1M\n"); }, kFamily, kFamily / 3, kFamily * 16 / 24, kUvarell},
    {"lower-case key", [] { WriteConf("vexmoortransfersize 1048576\n"); }, kFamily, kFamily / 3, kFamily * 16 / 24,
     kUvarell},
    {"group-writable file", [] { WriteConf("VexmoorTransferSize 1048576\n", 0620); }, kFamily, kFamily / 3,
     kFamily * 16 / 24, kUvarell},
    {"symbolic link",
     [] {
       modeltest::RemoveConf();
       WriteConf("VexmoorTransferSize 1048576\n");
       // The valid file is moved aside and linked back, so its content is still good and the link
       // is the only reason to refuse it.
       rename(modeltest::kConfPath, "/tmp/real.conf");
       symlink("/tmp/real.conf", modeltest::kConfPath);
     },
     kFamily, kFamily / 3, kFamily * 16 / 24, kUvarell},
    {"foreign owner",
     [] {
       WriteConf("VexmoorTransferSize 1048576\n");
       // Giving a file away needs privileges the test may lack. The skip returns from this
       // function only, so the test body has to check for it.
       if (chown(modeltest::kConfPath, 4242, 4242) != 0) GTEST_SKIP() << "cannot give the file away";
     },
     kFamily, kFamily / 3, kFamily * 16 / 24, kUvarell},
};

class TransferSizeKey : public ::testing::TestWithParam<KeyRow> {
 protected:
  void TearDown() override {
    modeltest::RemoveConf();
    // Removing the configuration path takes away the link but not the file it pointed to.
    unlink("/tmp/real.conf");
  }
};

TEST_P(TransferSizeKey, ValueInForce) {
  const KeyRow &row = GetParam();
  row.write();
  // Ends the test after a skip inside write(), which would otherwise go on to check a file with
  // the wrong owner.
  if (IsSkipped()) return;
  // Both objects are made after the file is written, because the key is read during construction.
  std::unique_ptr<CScanner> family(CPelgrath::Create());
  std::unique_ptr<CScanner> configurable(CUvarell::Create());
  struct Mode {
    uint8_t mode, bits;
    uint32_t familyWant;
  } modes[] = {{4, 24, row.family24}, {2, 8, row.family8}, {12, 16, row.family16}};
  // The same two objects serve all three modes, so scaling one scan must not alter the stored size
  // for the next.
  for (const Mode &m : modes) {
    SCOPED_TRACE("mode " + std::to_string(m.mode));
    ModelAccess::New(family.get()) = SParam().Mode(m.mode, m.bits).r;
    ModelAccess::New(configurable.get()) = SParam().Mode(m.mode, m.bits).r;
    EXPECT_EQ(family->GetTransferSize(), m.familyWant);
    EXPECT_EQ(configurable->GetTransferSize(), row.configurable);
  }
  // Device JPEG gets the size unscaled.
  ModelAccess::New(family.get()) = SParam().Mode(8, 24).r;
  EXPECT_EQ(family->GetTransferSize(), row.family24);
}

INSTANTIATE_TEST_SUITE_P(Classic, TransferSizeKey, ::testing::ValuesIn(kKeyRows),
                         modeltest::RowName<KeyRow>);

// The key is read when the object is made; CJorundex keeps its own sizes.
TEST(TransferSizeKeyUse, ReadAtConstructionAndNotByJorundex) {
  WriteConf("VexmoorTransferSize 1048576\n");
  std::unique_ptr<CScanner> before(CYostrel::Create());
  std::unique_ptr<CScanner> jorundex(CJorundex::Create());
  // The file is removed between the two CYostrel objects, so the first must still hold 1048576
  // while the second gets the default.
  modeltest::RemoveConf();
  std::unique_ptr<CScanner> after(CYostrel::Create());
  for (CScanner *s : {before.get(), jorundex.get(), after.get()}) ModelAccess::New(s) = SParam().r;
  EXPECT_EQ(before->GetTransferSize(), 1048576u);
  EXPECT_EQ(after->GetTransferSize(), 0x300000u);
  EXPECT_EQ(jorundex->GetTransferSize(), 0x300000u);
  ModelAccess::New(jorundex.get()) = SParam().Mode(9, 24).r;
  // 0x20000 is 131072, this class's own size for a JPEG scan, again untouched by the key.
  EXPECT_EQ(jorundex->GetTransferSize(), 0x20000u);
}

// A set size below one device line is not used for that scan: the class
// default carries it.
TEST(TransferSizeKeyUse, SizeBelowOneLineKeepsTheDefault) {
  WriteConf("VexmoorTransferSize 4096\n");
  std::unique_ptr<CScanner> family(CPelgrath::Create());
  std::unique_ptr<CScanner> configurable(CUvarell::Create());
  ModelAccess::New(family.get()) = SParam().Pixels(2000).r;         // 6000 bytes a line
  ModelAccess::New(configurable.get()) = SParam().Pixels(2000).r;
  // One line needs 6000 bytes and the key allows 4096, so both classes fall back to their
  // defaults.
  EXPECT_EQ(family->GetTransferSize(), 0x300000u);
  EXPECT_EQ(configurable->GetTransferSize(), 0x10000u);
  ModelAccess::New(family.get()) = SParam().Pixels(1000).r;         // 3000 bytes a line
  ModelAccess::New(configurable.get()) = SParam().Pixels(1000).r;
  // At 3000 bytes a line the same objects use 4096 again: the choice is made per scan and the
  // value read from the file is kept.
  EXPECT_EQ(family->GetTransferSize(), 4096u);
  EXPECT_EQ(configurable->GetTransferSize(), 4096u);
}

}  // namespace
