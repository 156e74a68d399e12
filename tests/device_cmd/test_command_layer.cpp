// The device command layer against the simulated scanner: command block
// bytes, sense mapping, image reads and their end reports, inquiry, the
// status phase checks, time-outs, the device lock and the exact
// conversation the device sees.
#include <gtest/gtest.h>


#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <thread>
#include <vector>

#include "SimTransport.h"
#include "device/QNIOLinux_DirectLink.h"
#include "device/UsbIOLibUsb_10.h"
#include "log/DbgPrint.h"

using namespace kz;
using kztest::SimTransport;

namespace {

// Checks the command layer from both of its ends: what the caller gets back (return value,
// lLastStatus, lengths, buffers) and what the simulated device logged (commands, data phases,
// status bytes). A test shapes the profile of a Rig with records, sheets or faults, calls Start to
// build device and transport from it, runs operations and then compares the log. Faults are
// matched by opcode and occurrence, so the order and number of commands before the faulty one
// matter. The later tests add threads to check the device lock.
constexpr uint16_t kCtrl = 0x4B5A;

// The transport keeps a reference into the device. Members are destroyed in reverse order, so io
// has to stay declared after dev to go first.
struct Rig {
  sim::Profile p = sim::Profile::Reference();
  std::unique_ptr<sim::UsbScanner> dev;
  std::unique_ptr<SimTransport> io;

  // Builds the device from the profile as it stands at this call, so sheets, records and faults
  // have to be set up before it.
  SimTransport &Start() {
    dev.reset(new sim::UsbScanner(p));
    io.reset(new SimTransport(*dev, kCtrl, p));
    return *io;
  }
  // Returned by value: exchanges made later do not show up in a log already taken, and
  // ClearExchanges does not empty it.
  std::vector<sim::Exchange> Log() const { return dev->Exchanges(); }
};

// Builds a fault that answers the given occurrence of an opcode with status 2 and leaves this
// sense for the request that follows. Occurrence 2 of 0xA8, for example, lets the first read pass
// and hits the second.
sim::Fault Check(uint8_t opcode, uint8_t key, uint8_t asc, uint8_t ascq, uint32_t info = 0,
                 uint32_t occurrence = 1, uint8_t response = 0x70) {
  sim::Fault f;
  f.kind = sim::FaultKind::CheckCondition;
  f.opcode = opcode;
  f.occurrence = occurrence;
  f.sense.responseCode = response;
  f.sense.key = key;
  f.sense.asc = asc;
  f.sense.ascq = ascq;
  f.sense.info = info;
  return f;
}

// Takes ints so that rows can mix plain literals without casts. The cast keeps the low 8 bits, so
// a mistyped 0x1E3 would pass as 0xE3.
std::vector<uint8_t> Block(std::initializer_list<int> bytes) {
  std::vector<uint8_t> v;
  for (int b : bytes) v.push_back(uint8_t(b));
  return v;
}

// Copies all 12 bytes of the block, so a comparison also covers the bytes that must stay zero.
std::vector<uint8_t> Cmd(const sim::Exchange &e) { return std::vector<uint8_t>(e.command, e.command + 12); }

// A window that asks the device to continue after a multifeed (byte 62 bit 3
// clear) or not.
std::vector<uint8_t> Window(bool continueAfterMultifeed) {
  std::vector<uint8_t> w(96, 0);
  PutBE16(w.data(), kCtrl);
  w[2] = 2;
  // The length is big-endian in bytes 3 and 4, so 96 is stored as 0x00 0x60.
  PutBE16(w.data() + 3, 96);
  if (!continueAfterMultifeed) w[62] = 0x08;
  return w;
}

}  // namespace

// ---- command blocks ---------------------------------------------------------------------

TEST(CommandBlocks, EachOperationSendsItsBlockAndDataPhase) {
  Rig rig;
  // The record is exactly as long as the 36-byte reads below, so they get a full data phase and
  // cannot fail for missing data.
  rig.p.records[0x60] = std::vector<uint8_t>(36, 0);
  SimTransport &io = rig.Start();
  std::vector<uint8_t> buf(256, 0);
  std::vector<uint8_t> win = Window(true);
  uint8_t table[7] = {};

  struct Row {
    const char *name;
    std::function<bool()> op;
    std::vector<uint8_t> block;
    sim::Direction dir;
    // Counts the data phase alone, without command or status bytes, which is why reserve and
    // release expect 0.
    uint32_t transferred;
  };
  // Bytes 1 and 2 of every block hold kCtrl, high byte first. For reads and sends the data type is
  // in bytes 3 and 4 and the length in bytes 8 to 10: type 0x20C with 0x10203 bytes gives 02 0C
  // and 01 02 03. Row order matters in one place: the plain read after the linked one shows that
  // the link byte goes back to 0.
  const Row rows[] = {
      {"request sense", [&] { return io.RequestSense(0x05); },
       Block({0xE3, 0x4B, 0x5A, 0, 0, 0, 0, 0, 0, 0, 44, 0x05}), sim::Direction::In, 44},
      {"media check 0", [&] { return io.MediaCheck(buf.data(), 5, 0); },
       Block({0xE8, 0x4B, 0x5A, 0, 0, 0, 0, 0, 0, 0, 5, 0}), sim::Direction::In, 5},
      {"media check 3", [&] { return io.MediaCheck(buf.data(), 36, 3); },
       Block({0xE8, 0x4B, 0x5A, 0, 0, 0, 0, 0, 0, 3, 36, 0}), sim::Direction::In, 36},
      {"media check 2", [&] { return io.MediaCheck(buf.data(), 4, 2); },
       Block({0xE8, 0x4B, 0x5A, 0, 0, 0, 0, 0, 0, 2, 4, 0}), sim::Direction::Out, 4},
      {"reserve", [&] { return io.ReserveUnit(3); },
       Block({0xE6, 0x4B, 0x5A, 0, 0, 0, 0, 0, 0, 0, 0, 3}), sim::Direction::None, 0},
      {"release", [&] { return io.ReleaseUnit(1); },
       Block({0xE7, 0x4B, 0x5A, 0, 0, 0, 0, 0, 0, 0, 0, 1}), sim::Direction::None, 0},
      {"set window", [&] { return io.SetWindow(win.data(), 96); },
       Block({0xE4, 0x4B, 0x5A, 0, 0, 0, 0, 0, 0, 0, 96, 0}), sim::Direction::Out, 96},
      {"read 0x60", [&] { return io.Read(buf.data(), 36, 0x60); },
       Block({0xA8, 0x4B, 0x5A, 0, 0x60, 0, 0, 0, 0, 0, 36, 0}), sim::Direction::In, 36},
      {"read with link", [&] { return io.ReadWithControlLink(buf.data(), 36, 0x60, 1); },
       Block({0xA8, 0x4B, 0x5A, 0, 0x60, 0, 0, 0, 0, 0, 36, 1}), sim::Direction::In, 36},
      {"read after link", [&] { return io.Read(buf.data(), 36, 0x60); },
       Block({0xA8, 0x4B, 0x5A, 0, 0x60, 0, 0, 0, 0, 0, 36, 0}), sim::Direction::In, 36},
      {"send date", [&] { return io.Send(buf.data(), 32, 0xA8); },
       Block({0xAA, 0x4B, 0x5A, 0, 0xA8, 0, 0, 0, 0, 0, 32, 0}), sim::Direction::Out, 32},
      {"send 0x20C long", [&] { return io.Send(buf.data(), 0x10203, 0x20C); },
       Block({0xAA, 0x4B, 0x5A, 0x02, 0x0C, 0, 0, 0, 0x01, 0x02, 0x03, 0}), sim::Direction::Out,
       0x10203},
      {"send empty", [&] { return io.Send(nullptr, 0, 0x98); },
       Block({0xAA, 0x4B, 0x5A, 0, 0x98, 0, 0, 0, 0, 0, 0, 0}), sim::Direction::Out, 0},
      {"inquiry page 0 head", [&] { return io.Inquiry(buf.data(), 5, table, 7); },
       Block({0xE2, 0x4B, 0x5A, 0, 0, 0, 0, 0, 0, 0, 5, 0}), sim::Direction::In, 5},
  };
  // The lambdas hold buf by reference and call data() when they run, so growing it here is fine
  // even if the storage moves. At 66051 bytes the long send exceeds the transport's chunk and goes
  // out as 65536 and 515.
  buf.resize(0x10203, 0);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Without this, log[0] would be the first row's command in every later row.
    rig.dev->ClearExchanges();
    ASSERT_TRUE(row.op()) << io.lLastStatus;
    auto log = rig.Log();
    // An operation may need more than one exchange, as Inquiry does, so the log may be longer; the
    // row describes the first one.
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(Cmd(log[0]), row.block);
    EXPECT_EQ(log[0].direction, row.dir);
    EXPECT_EQ(log[0].transferred, row.transferred);
    EXPECT_EQ(log[0].status, 0);
  }
  // SetWindow's multifeed flag follows byte 62 bit 3 of the window.
  EXPECT_EQ(io.blMultifeedContinue, 1);
  std::vector<uint8_t> stop = Window(false);
  ASSERT_TRUE(io.SetWindow(stop.data(), 96));
  EXPECT_EQ(io.blMultifeedContinue, 0);
  // A 62-byte window ends at byte 61. In win the flag bit would ask to continue, so a flag still
  // at 0 shows that the call left the earlier setting alone.
  ASSERT_TRUE(io.SetWindow(win.data(), 62));  // too short to carry the flag
  EXPECT_EQ(io.blMultifeedContinue, 0);
}

// These arguments are turned down before anything is sent. An inquiry needs room for at least the
// 5-byte head, and a null buffer is refused when a length goes with it, while an empty send with a
// null buffer is accepted in the test above.
TEST(CommandBlocks, LengthsThatCannotBeSentAreRefusedUnsent) {
  Rig rig;
  SimTransport &io = rig.Start();
  std::vector<uint8_t> buf(2048, 0);
  uint8_t table[7] = {};
  EXPECT_FALSE(io.Inquiry(buf.data(), 4, table, 7));
  EXPECT_EQ(io.lLastStatus, KZ_PARAMETER_ERROR);
  EXPECT_FALSE(io.MediaCheck(buf.data(), 256, 0));  // the length byte cannot say 256
  EXPECT_EQ(io.lLastStatus, KZ_PARAMETER_ERROR);
  EXPECT_FALSE(io.Read(nullptr, 10, 0x60));
  EXPECT_EQ(io.lLastStatus, KZ_PARAMETER_ERROR);
  // The empty log shows that the refusals came from the command layer and not from the device.
  EXPECT_TRUE(rig.Log().empty());
}

// ---- sense to status ---------------------------------------------------------------------

TEST(Sense, CheckConditionMapsToStatus) {
  // The first four fields are what the device puts in its sense data; ok and status are what the
  // caller must then see.
  struct Row {
    uint8_t response, key, asc, ascq;
    bool ok;
    int32_t status;
  };
  // When ASC is 0 the key decides: 2 gives -2009, while 3, 4, 6 and 9 share -2003, and keys 0 and
  // 1 count as success. With a known ASC and ASCQ that pair decides, even with key 0: 0x80/0x04
  // gives -2022. Codes with no mapping of their own, such as 0x80/0x06, end as -2999. The last row
  // carries a known code under response code 0, and its -2999 shows that validity is judged before
  // the code.
  const Row rows[] = {
      {0x70, 0, 0x00, 0x00, true, 0},         {0x70, 2, 0x00, 0x00, false, -2009},
      {0x70, 3, 0x00, 0x00, false, -2003},    {0x70, 4, 0x00, 0x06, false, -2003},
      {0x70, 6, 0x00, 0x00, false, -2003},    {0x70, 9, 0x00, 0x00, false, -2003},
      {0x70, 5, 0x00, 0x00, false, -2005},    {0x70, 11, 0x00, 0x00, false, -2010},
      {0x70, 1, 0x00, 0x00, true, 0},         {0x7F, 0, 0x00, 0x06, true, 0},
      {0xF0, 0, 0x00, 0x00, true, 0},  // bit 7 of the response code is not part of it
      {0x70, 2, 0x15, 0x02, false, -3001},    {0x70, 0, 0x15, 0x04, false, -2008},
      {0x70, 0, 0x15, 0x05, false, -2036},    {0x70, 5, 0x1A, 0x00, false, -2005},
      {0x70, 5, 0x20, 0x00, false, -2005},    {0x70, 5, 0x26, 0x00, false, -2005},
      {0x70, 5, 0x26, 0x01, false, -2005},    {0x70, 5, 0x26, 0x02, false, -2005},
      {0x70, 5, 0x2C, 0x02, false, -2005},    {0x70, 4, 0x44, 0x01, false, -3003},
      {0x70, 4, 0x44, 0x02, false, -3004},    {0x70, 4, 0x44, 0x03, false, -2024},
      {0x70, 4, 0x60, 0x01, false, -3005},    {0x70, 4, 0x60, 0x02, false, -3006},
      {0x70, 4, 0x60, 0x03, false, -3010},    {0x70, 4, 0x62, 0x00, false, -2021},
      {0x70, 3, 0x80, 0x01, false, -2013},    {0x70, 2, 0x80, 0x02, false, -2014},
      {0x70, 2, 0x80, 0x03, false, -2015},    {0x70, 0, 0x80, 0x04, false, -2022},
      {0x70, 0, 0x80, 0x05, false, -3101},    {0x70, 2, 0x80, 0x07, false, -3007},
      {0x70, 0, 0x80, 0x09, false, -2025},    {0x70, 0, 0x80, 0x15, false, -3208},
      {0x70, 0, 0x80, 0x16, false, -60000},   {0x70, 0, 0x80, 0x1C, false, -2033},
      {0x70, 0, 0x80, 0x1D, false, -3211},    {0x70, 0, 0x80, 0x21, false, -2039},
      {0x70, 0, 0x80, 0x22, false, -2038},    {0x70, 0, 0x80, 0x23, false, -2040},
      {0x70, 0, 0x80, 0x24, false, -2042},    {0x70, 0, 0x80, 0x25, false, -2044},
      {0x70, 0, 0x80, 0x26, false, -2045},    {0x70, 2, 0x90, 0x00, false, -2001},
      {0x70, 2, 0xA0, 0x01, false, -2001},    {0x70, 0, 0x80, 0x06, false, -2999},
      {0x70, 5, 0x24, 0x00, false, -2999},
      // A check condition whose sense is not valid is a failure of its own.
      {0x71, 0, 0x00, 0x00, false, -2999},    {0x00, 0, 0x80, 0x04, false, -2999},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "response 0x" << int(row.response) << " key "
                                    << int(row.key) << " code 0x" << (row.asc << 8 | row.ascq));
    Rig rig;
    // Reserve unit has no data phase, so the sense alone decides the result and no missing data
    // can hide it.
    rig.p.faults.push_back(Check(0xE6, row.key, row.asc, row.ascq, 0, 1, row.response));
    SimTransport &io = rig.Start();
    EXPECT_EQ(io.ReserveUnit(0), row.ok);
    EXPECT_EQ(io.lLastStatus, row.status);
    // The conversation: the command with status 2, then request sense.
    auto log = rig.Log();
    // Two exchanges are expected in the successful rows too: status 2 leads to a sense request
    // whatever the sense turns out to say.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].status, 2);
    EXPECT_EQ(log[1].opcode, 0xE3);
    EXPECT_EQ(log[1].length, 44u);
    EXPECT_EQ(log[1].transferred, 44u);
  }
}

// Calls ProcessSense directly on bytes put into the sense buffer, with no exchange before it. The
// result depends on lLastStatus when the sense is not valid, so each part sets that first.
TEST(Sense, SenseReadOnItsOwnKeepsTheOlderRules) {
  Rig rig;
  SimTransport &io = rig.Start();
  // Not valid, no earlier status: success with the image fields cleared.
  memset(io.Sense(), 0, 44);
  // The response code is at byte 4 of the 44-byte buffer, and 0x71 does not count as valid. The 5
  // and 7 stored next are stale values that the call must clear.
  io.Sense()[4] = 0x71;
  io.dwSenseInfo = 5;
  io.dwImageWidth = 7;
  io.SetLastStatus(0);
  EXPECT_TRUE(io.ProcessSense());
  EXPECT_EQ(io.dwSenseInfo, 0u);
  EXPECT_EQ(io.dwImageWidth, 0u);
  // Not valid with an earlier status: false, the status stays.
  io.SetLastStatus(KZ_PAPER_JAM);
  EXPECT_FALSE(io.ProcessSense());
  EXPECT_EQ(io.lLastStatus, KZ_PAPER_JAM);
  // A valid end of file fills the image fields from the sense bytes.
  memset(io.Sense(), 0, 44);
  uint8_t *s = io.Sense();
  // The fields are big-endian and lie at these offsets: information at 9, width at 19, height at
  // 23, size at 27, the 16-bit DRI at 31, bytes per line at 33 and scan mode at 37. The size
  // 0x01020304 has four different bytes, so a wrong byte order or a shifted offset would show.
  s[4] = 0x70;
  s[7] = 0x80;
  s[8] = 0x22;
  PutBE32(s + 9, 1234);
  PutBE32(s + 19, 2480);
  PutBE32(s + 23, 3508);
  PutBE32(s + 27, 0x01020304);
  PutBE16(s + 31, 16);
  PutBE32(s + 33, 7440);
  PutBE32(s + 37, 0x300);
  // The sense is valid and its code is an end of file, so the call returns false although the
  // image fields are filled in.
  EXPECT_FALSE(io.ProcessSense());
  EXPECT_EQ(io.lLastStatus, KZ_END_OF_FILE);
  EXPECT_EQ(io.dwSenseInfo, 1234u);
  EXPECT_EQ(io.dwImageWidth, 2480u);
  EXPECT_EQ(io.dwImageHeight, 3508u);
  EXPECT_EQ(io.dwImageSize, 0x01020304u);
  EXPECT_EQ(io.wImageJPEGDRI, 16);
  EXPECT_EQ(io.dwImageBytesPerLine, 7440u);
  EXPECT_EQ(io.dwImageScanMode, 0x300u);
}

TEST(Sense, EndReportsLogTheImageInformation) {
  // Writes the debug log to /tmp/DrvLog: only in the private /tmp of ctest.
  const char *priv = getenv("KZ_IN_PRIVATE_TMP");
  if (!priv || strcmp(priv, "1") != 0) GTEST_SKIP() << "needs the private /tmp of ctest";
  mkdir("/tmp/DrvLog", 0755);
  {
    // The inner scope closes the stream, so the settings are written out before InitializeDbg
    // runs.
    std::ofstream conf("/tmp/DrvLog/Debug.conf");
    conf << "DebugLevel 2\nBufferedLog 0\n";
  }
  snprintf(CONFIG_FILE, sizeof CONFIG_FILE, "%s", "/tmp/DrvLog/Debug.conf");
  InitializeDbg(nullptr);
  {
    Rig rig;
    // An end of file on an image read, with information 1234, which is the number looked for in
    // the log below.
    sim::Fault f = Check(0xA8, 0, 0x80, 0x22, 1234);
    rig.p.faults.push_back(f);
    SimTransport &io = rig.Start();
    std::vector<uint8_t> buf(4096);
    EXPECT_FALSE(io.Read(buf.data(), 4096, KZ_DT_IMAGE));
    EXPECT_EQ(io.lLastStatus, KZ_END_OF_FILE);
  }
  // The log file is opened only after the logger has been shut down, so the check does not race
  // with its writing.
  TerminateDbg();
  std::ifstream in("/tmp/DrvLog/KZDrv.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string log = ss.str();
  // 8022 is ASC 0x80 and ASCQ 0x22 run together, and 112 is the response code 0x70 in decimal. The
  // size, width and similar lines are matched up to the equals sign, so their values are left
  // open.
  for (const char *line :
       {"FW Sense data -- ASC & ASCQ=8022 sense errorcode=112, LLD long-error=-2038",
        "FW -- dwSenseInfo = 1234", "FW -- dwImageSize = ", "FW -- dwImageWidth = ",
        "FW -- dwImageHeight = ", "FW -- wImageJPEGDRI = ", "FW -- dwImageScanMode = 0x"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

// A failing request sense must not trigger another one, or a device that keeps answering status 2
// would hold the caller in an endless loop. The sense it delivered has key 0 and no code, so the
// call still succeeds.
TEST(Sense, StatusTwoOnRequestSenseAsksNoSecondTime) {
  Rig rig;
  rig.p.faults.push_back(Check(0xE3, 0, 0, 0));
  SimTransport &io = rig.Start();
  EXPECT_TRUE(io.RequestSense(0));
  auto log = rig.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].opcode, 0xE3);
  EXPECT_EQ(log[0].status, 2);
}

// ---- status phase and transfers ---------------------------------------------------------------

TEST(StatusPhase, ControllerIdAndStatusByteAreChecked) {
  struct Row {
    const char *name;
    sim::Fault fault;
    bool readNvm;  // else reserve unit
  };
  // These faults set no opcode, and the first command of the row meets them, be it a read or a
  // reserve.
  sim::Fault wrongStatus;
  wrongStatus.kind = sim::FaultKind::WrongStatusId;
  sim::Fault wrongData;
  wrongData.kind = sim::FaultKind::WrongDataId;
  sim::Fault badByte;
  badByte.kind = sim::FaultKind::BadStatusByte;
  badByte.statusByte = 8;
  const Row rows[] = {
      {"status id", wrongStatus, false},
      {"data id of a prefixed reply", wrongData, true},
      {"undefined status byte", badByte, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.p.faults.push_back(row.fault);
    SimTransport &io = rig.Start();
    std::vector<uint8_t> nvm(5, 0);
    // An NVM reply starts with the controller id, so it can carry a wrong one in its data. Reserve
    // unit has no data, which leaves the id and the status byte of the status phase to be wrong.
    bool ok = row.readNvm ? io.Read(nvm.data(), 5, KZ_DT_NVM) : io.ReserveUnit(0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(io.lLastStatus, KZ_SYSTEM_ERROR);
    auto log = rig.Log();
    ASSERT_EQ(log.size(), 1u);  // no sense request after a transfer failure
    EXPECT_GE(log[0].status, 0);  // the status was taken: the stream stays in step
    // The next exchange works.
    EXPECT_TRUE(io.Read(nvm.data(), 5, KZ_DT_NVM));
    EXPECT_EQ(GetBE16(nvm.data()), kCtrl);
  }
}

TEST(StatusPhase, ImageAndUnprefixedRepliesCarryNoId) {
  Rig rig;
  rig.p.records[0x9B] = std::vector<uint8_t>(16, 0xEE);
  sim::Fault wrongData;
  wrongData.kind = sim::FaultKind::WrongDataId;
  // The fault has to last through both reads. If the id were checked in these replies, the 0xEE
  // bytes of the background record would already fail as an id.
  wrongData.repeat = 100;
  rig.p.faults.push_back(wrongData);
  SimTransport &io = rig.Start();
  std::vector<uint8_t> buf(64);
  EXPECT_TRUE(io.Read(buf.data(), 16, KZ_DT_BACKGROUND));
  EXPECT_TRUE(io.Read(buf.data(), 64, KZ_DT_IMAGE));
}

TEST(StatusPhase, ShortDataPhaseEndsBeforeTheStatus) {
  // The device sends 600 bytes though its inquiry says 1157: the status is
  // still read as the status, and the missing data fail the exchange.
  Rig rig;
  // Cuts the record but leaves its length field alone, so after the 5-byte head the command layer
  // asks for 1157 bytes and gets 600. The transport must stop at that short packet: another
  // request would take the status bytes for data.
  rig.p.inquiry.resize(600);
  SimTransport &io = rig.Start();
  std::vector<uint8_t> buf(1157, 0xCC);
  uint8_t table[7] = {};
  EXPECT_FALSE(io.Inquiry(buf.data(), 1157, table, 7));
  EXPECT_EQ(io.lLastStatus, KZ_SYSTEM_ERROR);
  EXPECT_EQ(io.LastDataInLength(), 600u);
  // The buffer was filled with 0xCC, so a 0 here was written by the call, which clears the part
  // that no data reached.
  EXPECT_EQ(buf[600], 0);  // no stale bytes behind what arrived
  auto log = rig.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].transferred, 600u);
  EXPECT_EQ(log[1].status, 0);
  // Succeeds only if the status of the short exchange was consumed; a leftover would be read as
  // the answer to this command.
  EXPECT_TRUE(io.ReserveUnit(0));
}

TEST(StatusPhase, ShortPhaseWithCheckConditionReportsTheSense) {
  // A prefixed read the device refuses (no data, status 2) fails with the
  // sense status, not as an id mismatch; sense that names no error cannot
  // make up for missing data.
  {
    Rig rig;
    SimTransport &io = rig.Start();
    std::vector<uint8_t> buf(36, 0xCC);
    EXPECT_FALSE(io.Read(buf.data(), 36, 0x77));  // a data type the device does not know
    EXPECT_EQ(io.lLastStatus, KZ_PARAMETER_ERROR);
    EXPECT_EQ(io.LastDataInLength(), 0u);
    auto log = rig.Log();
    // The refused read and its sense request. The parameter error comes from that sense, whereas
    // an id check on the empty reply would have ended in a system error.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].status, 2);
    EXPECT_EQ(log[1].opcode, 0xE3);
    EXPECT_TRUE(io.ReserveUnit(0));  // the stream is still in step
  }
  {
    Rig rig;
    rig.p.inquiry.resize(600);
    // Occurrence 1 of 0xE2 is the 5-byte head, so the fault has to name occurrence 2 to reach the
    // full read. Its sense alone would map to success; the 557 missing bytes make the call fail.
    rig.p.faults.push_back(Check(0xE2, 0, 0x00, 0x00, 0, 2));  // the full read: status 2, no error
    SimTransport &io = rig.Start();
    std::vector<uint8_t> buf(1157);
    uint8_t table[7] = {};
    EXPECT_FALSE(io.Inquiry(buf.data(), 1157, table, 7));
    EXPECT_EQ(io.lLastStatus, KZ_SYSTEM_ERROR);
    EXPECT_EQ(io.LastDataInLength(), 600u);
  }
}

TEST(StatusPhase, StalledOrVanishedDeviceFailsWithinTheTimeout) {
  // The kind and phase say how and where the image read breaks. A row with recovers set expects
  // the device to answer again afterwards.
  struct Row {
    const char *name;
    sim::FaultKind kind;
    sim::Phase phase;
    bool recovers;
  };
  const Row rows[] = {
      {"no answer in data", sim::FaultKind::Hang, sim::Phase::Data, true},
      {"no answer in status", sim::FaultKind::Hang, sim::Phase::Status, true},
      {"no answer to the command", sim::FaultKind::Hang, sim::Phase::Command, true},
      {"halt in data", sim::FaultKind::Stall, sim::Phase::Data, true},
      {"halt in status", sim::FaultKind::Stall, sim::Phase::Status, true},
      {"unplugged in data", sim::FaultKind::Disconnect, sim::Phase::Data, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    sim::Fault f;
    f.kind = row.kind;
    f.phase = row.phase;
    f.opcode = 0xA8;
    rig.p.faults.push_back(f);
    SimTransport &io = rig.Start();
    // Set in seconds and kept low, because a phase that gets no answer uses up its whole time-out.
    io.SetIOTimeout(1);
    EXPECT_EQ(io.IoTimeoutMs(), 1000u);
    std::vector<uint8_t> buf(4096);
    // Starts at a value that cannot be the right answer, so the 0 expected below proves that
    // ReadImage writes the length on failure too.
    uint32_t out = 99;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(io.ReadImage(nullptr, buf.data(), nullptr, 4096, 0, &out));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(io.lLastStatus, KZ_SYSTEM_ERROR);
    EXPECT_EQ(out, 0u);
    // Far above the one-second time-out, since a failing read may wait in more than one phase and
    // a busy machine adds delay.
    EXPECT_LT(took, std::chrono::seconds(30));  // bounded, never a hang
    // Taking the lock also tells whether the device is there: after the unplug it fails with
    // KZ_NO_SCANNER. The matching IoLockEnd therefore belongs in the branch where the lock was
    // taken.
    EXPECT_EQ(io.IoLockStart(), row.recovers);
    if (row.recovers) {
      EXPECT_TRUE(io.ReserveUnit(0)) << io.lLastStatus;
      io.IoLockEnd();
    } else {
      EXPECT_EQ(io.lLastStatus, KZ_NO_SCANNER);
    }
  }
}

TEST(StatusPhase, DefaultTimeoutIsLong) {
  Rig rig;
  SimTransport &io = rig.Start();
  EXPECT_EQ(io.IoTimeoutMs(), KZ_IO_DEFAULT_TIMEOUT_S * 1000);
  // The setter takes seconds and the getter gives milliseconds, so 180 comes back as 180000.
  io.SetIOTimeout(180);
  EXPECT_EQ(io.IoTimeoutMs(), 180000u);
}

// ---- inquiry -------------------------------------------------------------------------------

TEST(Inquiry, ReadsWhatTheBufferHoldsAndAsksNoMore) {
  // The expected read is the smaller of record and buffer length. The expected table part is what
  // lies between extOffset and the end of that read, cut to tableLen.
  struct Row {
    const char *name;
    uint16_t recordLen;
    uint32_t bufLen;
    uint16_t extOffset;  // 0: no extended table
    uint16_t tableLen;
    uint32_t expectRead;
    uint32_t expectTable;
  };
  // For the partly read table, 1155 bytes are read and the table starts at 1150, so 5 of its 7
  // bytes arrive. A table at 1500 lies wholly behind a cut at 1157 and gives none.
  const Row rows[] = {
      {"short reply", 300, 1157, 200, 7, 300, 7},
      {"long reply cut", 2000, 1157, 1024, 7, 1157, 7},
      {"no extended table", 1157, 1157, 0, 7, 1157, 0},
      {"table beyond the cut", 2000, 1157, 1500, 7, 1157, 0},
      {"table partly read", 1157, 1155, 1150, 7, 1155, 5},
      {"caller's table shorter", 1157, 1157, 1024, 3, 1157, 3},
      {"reply without the flag byte", 125, 1157, 0, 7, 125, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.p.inquiry = sim::MakeInquiry(row.recordLen, "Lustrane", row.extOffset, 0x0258);
    // The length field in bytes 3 and 4 must agree with the cut record. Otherwise the command
    // layer would ask for more than the device holds and fail the read as too short.
    if (row.recordLen < 128) {  // a short record: the length field says so
      rig.p.inquiry.resize(row.recordLen);
      PutBE16(rig.p.inquiry.data() + 3, row.recordLen);
    }
    SimTransport &io = rig.Start();
    std::vector<uint8_t> buf(row.bufLen, 0);
    // One byte longer than the largest tableLen, and filled with 0xAB, so a write past the
    // expected part or past the caller's length becomes visible.
    uint8_t table[8];
    memset(table, 0xAB, sizeof table);
    ASSERT_TRUE(io.Inquiry(buf.data(), row.bufLen, table, row.tableLen)) << io.lLastStatus;
    auto log = rig.Log();
    // One exchange for the 5-byte head, which gives the record length, and one for the record
    // itself.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].length, 5u);
    EXPECT_EQ(log[1].length, row.expectRead);  // the allocation length asked
    EXPECT_EQ(log[1].transferred, row.expectRead);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + row.expectRead, rig.p.inquiry.begin()));
    // Bytes below expectTable must equal the record at extOffset; the rest must still hold the
    // fill value, since the call does not pad a partial table.
    for (uint32_t i = 0; i < 8; ++i) {
      uint8_t want = i < row.expectTable ? rig.p.inquiry[row.extOffset + i] : 0xAB;
      EXPECT_EQ(table[i], want) << "table byte " << i;
    }
    // The stream is in step after the cut.
    EXPECT_TRUE(io.ReserveUnit(0));
  }
}

TEST(Inquiry, OtherPagesCarryTheControllerId) {
  Rig rig;
  // The page is set up with zeros where the id belongs, so the id checked below cannot come from
  // the test's own data.
  rig.p.inquiryPages[0xF0] = std::vector<uint8_t>(40, 0);
  rig.p.inquiryPages[0xF0][4] = 40;
  PutBE16(rig.p.inquiryPages[0xF0].data() + 3, 40);
  SimTransport &io = rig.Start();
  std::vector<uint8_t> buf(64);
  ASSERT_TRUE(io.Inquiry(buf.data(), 64, nullptr, 0, 0xF0));
  EXPECT_EQ(GetBE16(buf.data()), kCtrl);
  auto log = rig.Log();
  EXPECT_EQ(log[1].qualifier, 0xF0);
  // The buffer would hold 64 bytes, but the page's length field says 40, and no more than that is
  // asked for.
  EXPECT_EQ(log[1].length, 40u);
}

// ---- image reads -----------------------------------------------------------------------------

namespace {

// One side's part of a duplex read. The other two fields count only when present is set; info is
// the byte count that the sense reports for that side.
struct SideReport {
  bool present;  // a check condition on this side's read
  uint8_t ascq;  // with ASC 0x80
  uint32_t info;
};

}  // namespace

TEST(ReadImage, MergesFrontAndRearReports) {
  constexpr uint32_t kLen = 512;
  struct Row {
    const char *name;
    SideReport front, rear;
    // Passed to Window and so to SetWindow, which decides whether a multifeed ends the read or
    // lets it go on.
    bool continueMf;
    bool ret;
    int32_t status;
    // ReadImage returns a single length for both sides. It follows the front side: ends at 100 and
    // 90 give 100, and a front side without a report gives the full 512.
    uint32_t outLen;
    size_t reads;  // image reads the device saw
  };
  const SideReport none{false, 0, 0};
  // An end on the front does not stop the rear read, but a jam does, and so does a multifeed when
  // the window says stop; those rows expect one read and length 0. An end on one side together
  // with a multifeed on the other merges into -60000. An end of scan on the rear alone counts as
  // an error with length 0, while on the front it is a normal end. A reported size of 5000 is
  // clamped to the 512 bytes asked for.
  const Row rows[] = {
      {"both clean", none, none, true, true, 0, kLen, 2},
      {"front end of page only", {true, 0x04, 100}, none, true, false, -2022, 100, 2},
      {"both end of page", {true, 0x04, 100}, {true, 0x04, 100}, true, false, -2022, 100, 2},
      {"different end sizes", {true, 0x04, 100}, {true, 0x04, 90}, true, false, -2022, 100, 2},
      {"front end of file", {true, 0x22, 50}, none, true, false, -2038, 50, 2},
      {"rear end of file", none, {true, 0x22, 60}, true, false, -2038, kLen, 2},
      {"front end of scan", {true, 0x26, 70}, {true, 0x04, 70}, true, false, -2045, 70, 2},
      {"rear end of scan is an error", none, {true, 0x26, 70}, true, false, -2045, 0, 2},
      {"front multifeed stops", {true, 0x05, 0}, none, false, false, -3101, 0, 1},
      {"front multifeed goes on", {true, 0x05, 0}, none, true, false, -3101, kLen, 2},
      {"rear multifeed stops", none, {true, 0x05, 0}, false, false, -3101, 0, 2},
      {"end of page with multifeed", {true, 0x16, 80}, {true, 0x04, 80}, true, false, -60000, 80, 2},
      {"end of page with multifeed stops", {true, 0x16, 80}, none, false, false, -60000, 0, 1},
      {"end and rear multifeed", {true, 0x04, 30}, {true, 0x05, 0}, true, false, -60000, 30, 2},
      {"oversized end clamped", {true, 0x04, 5000}, {true, 0x04, 5000}, true, false, -2022, kLen, 2},
      {"front jam", {true, 0x01, 0}, none, true, false, -2013, 0, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    // Front and rear reads take turns in this mode, so occurrence 1 of 0xA8 is the front side and
    // occurrence 2 the rear.
    rig.p.duplex = sim::DuplexTransfer::Alternating;
    rig.p.sheets = {sim::Sheet{}};
    // With 1000 lines a side holds more than 512 bytes at any line width, so the page cannot end
    // by itself and the reports come from the faults alone.
    rig.p.sheets[0].frontLines = rig.p.sheets[0].rearLines = 1000;
    if (row.front.present) {
      sim::Fault f = Check(0xA8, 0, 0x80, row.front.ascq, row.front.info, 1);
      rig.p.faults.push_back(f);
    }
    if (row.rear.present) {
      sim::Fault f = Check(0xA8, 0, 0x80, row.rear.ascq, row.rear.info, 2);
      rig.p.faults.push_back(f);
    }
    SimTransport &io = rig.Start();
    std::vector<uint8_t> win = Window(row.continueMf);
    ASSERT_TRUE(io.SetWindow(win.data(), 96));
    // Takes the SetWindow exchange out of the log before the reads under test.
    rig.dev->ClearExchanges();
    std::vector<uint8_t> front(kLen), rear(kLen);
    uint32_t out = 12345;
    EXPECT_EQ(io.ReadImage(nullptr, front.data(), rear.data(), kLen, 0, &out), row.ret);
    // The status is compared for failing rows only; the successful row is judged by its return
    // value, length and read count.
    if (!row.ret) {
      EXPECT_EQ(io.lLastStatus, row.status);
    }
    EXPECT_EQ(out, row.outLen);
    size_t reads = 0;
    // Adds 1 for each image read and 0 for anything else, so the sense requests between the reads
    // do not count.
    for (const auto &e : rig.Log()) reads += e.opcode == 0xA8;
    EXPECT_EQ(reads, row.reads);
  }
}

// A null pointer for one side leaves that side out. The remaining read is then the first 0xA8, so
// the same fault fits both turns, and the length comes from that side even when it is the rear.
TEST(ReadImage, OneSideReportsItsOwnSize) {
  for (int rearOnly = 0; rearOnly < 2; ++rearOnly) {
    Rig rig;
    rig.p.faults.push_back(Check(0xA8, 0, 0x80, 0x04, 77));
    SimTransport &io = rig.Start();
    std::vector<uint8_t> buf(256);
    uint32_t out = 0;
    EXPECT_FALSE(rearOnly ? io.ReadImage(nullptr, nullptr, buf.data(), 256, 0, &out)
                          : io.ReadImage(nullptr, buf.data(), nullptr, 256, 0, &out));
    EXPECT_EQ(io.lLastStatus, KZ_END_OF_PAGE);
    EXPECT_EQ(out, 77u);
  }
}

TEST(ReadImage, MultifeedBeforeTheFirstImageIsHeldBack) {
  Rig rig;
  SimTransport &io = rig.Start();
  std::vector<uint8_t> win = Window(true);
  ASSERT_TRUE(io.SetWindow(win.data(), 96));
  EXPECT_EQ(io.blNoImageReadYet, 1);
  bool seen = false;
  io.SetLastStatus(KZ_MULTIFEED);
  // Stands in for an exchange that has just ended in a multifeed. As no image has been read since
  // SetWindow, the filter clears the status, keeps the report in blMultifeedPending and tells the
  // caller through seen.
  io.FilterAfterIo(nullptr, nullptr, 0, 0, &seen);
  EXPECT_TRUE(seen);
  EXPECT_EQ(io.lLastStatus, 0);
  EXPECT_EQ(io.blMultifeedPending, 1);
  std::vector<uint8_t> buf(64);
  EXPECT_FALSE(io.Read(buf.data(), 64, 0));  // the data came; the multifeed is reported now
  EXPECT_EQ(io.lLastStatus, KZ_MULTIFEED);
  EXPECT_EQ(io.blMultifeedPending, 0);
  EXPECT_EQ(io.blNoImageReadYet, 0);
  // The held-back report is delivered once; the next image read succeeds again.
  EXPECT_TRUE(io.Read(buf.data(), 64, 0));
  ASSERT_TRUE(io.ReleaseUnit(0));
  // Releasing the unit sets the state back, so a multifeed before the next first image would be
  // held back too.
  EXPECT_EQ(io.blNoImageReadYet, 1);
}

// Reads whole pages the way the device read thread does, for each form of
// end report, and checks every byte against the page function.
TEST(ReadImage, EveryEndOfPageFormDeliversThePage) {
  constexpr uint32_t kBpl = 64;
  // The line count and block size together decide where the page ends. Ten lines of 64 bytes are
  // 640 bytes: blocks of 256 end 128 bytes into the third read, while blocks of 320 end exactly
  // with the second.
  struct Row {
    const char *name;
    sim::EndOfPageForm form;
    uint32_t lines;
    uint32_t block;
    int32_t lastStatus;  // of the last sheet's end
    int32_t status;      // of the other sheets' ends
  };
  // Builds one end form. Padded blocks are filled up behind the page, and those bytes must not
  // reach the caller's page.
  auto form = [](sim::EndCode c, sim::EndData d, bool extra) {
    sim::EndOfPageForm f;
    f.code = c;
    f.data = d;
    f.endOnExtraRead = extra;
    f.padByte = 0x5A;
    return f;
  };
  using C = sim::EndCode;
  using D = sim::EndData;
  // The 16-line row has 1024 bytes in a block of 1536, a whole number of 512-byte packets, so the
  // end cannot be told from a partly filled packet. The rows with an extra read deliver the page
  // in two full blocks and report the end on a third read that adds nothing.
  const Row rows[] = {
      {"end of page, padded", form(C::EndOfPage, D::Padded, false), 10, 256, -2022, -2022},
      {"end of page, short packet", form(C::EndOfPage, D::ShortPacket, false), 10, 256, -2022, -2022},
      {"short packet on a packet boundary", form(C::EndOfPage, D::ShortPacket, false), 16, 1536, -2022, -2022},
      {"end of file", form(C::EndOfFile, D::Padded, false), 10, 256, -2038, -2038},
      {"end of scan on the last sheet", form(C::EndOfScan, D::Padded, false), 10, 256, -2045, -2022},
      {"end with the last full block", form(C::EndOfPage, D::Padded, false), 10, 320, -2022, -2022},
      {"end on an extra read", form(C::EndOfPage, D::Padded, true), 10, 320, -2022, -2022},
      {"empty extra read, short packet", form(C::EndOfPage, D::ShortPacket, true), 10, 320, -2022, -2022},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.p.bytesPerLine = kBpl;
    rig.p.endOfPage = row.form;
    rig.p.sheets = {sim::Sheet{}, sim::Sheet{}};
    for (auto &s : rig.p.sheets) s.frontLines = row.lines;
    SimTransport &io = rig.Start();
    for (uint32_t sheet = 0; sheet < 2; ++sheet) {
      std::vector<uint8_t> page;
      std::vector<uint8_t> block(row.block);
      int32_t status = 0;
      // Bounds the loop, so a lost end report makes the test fail instead of running on.
      for (int guard = 0; guard < 100; ++guard) {
        uint32_t out = 0;
        bool ok = io.ReadImage(nullptr, block.data(), nullptr, row.block, 0, &out);
        // Appended before ok is looked at, because the read that reports the end also carries the
        // last bytes of the page.
        page.insert(page.end(), block.begin(), block.begin() + out);
        if (!ok) {
          status = io.lLastStatus;
          break;
        }
      }
      // End of scan is expected after the second sheet only; in that row the first sheet still
      // closes with a plain end of page.
      EXPECT_EQ(status, sheet == 1 ? row.lastStatus : row.status);
      ASSERT_EQ(page.size(), size_t(row.lines) * kBpl);
      for (size_t i = 0; i < page.size(); ++i)
        ASSERT_EQ(page[i], sim::PageByte(sheet, 0, uint32_t(i / kBpl), uint32_t(i % kBpl)))
            << "byte " << i;
      ASSERT_TRUE(io.ReleaseUnit(0));
    }
    // The feeder is empty now.
    uint8_t media[5] = {};
    ASSERT_TRUE(io.MediaCheck(media, 5, 0));
    // Bit 0 of byte 4 is clear once both sheets are gone, and a further image read then fails with
    // KZ_NO_PAPER.
    EXPECT_EQ(media[4] & 1, 0);
    std::vector<uint8_t> block(row.block);
    uint32_t out = 0;
    EXPECT_FALSE(io.ReadImage(nullptr, block.data(), nullptr, row.block, 0, &out));
    EXPECT_EQ(io.lLastStatus, KZ_NO_PAPER);
  }
}

TEST(ReadImage, DuplexSheetBothSides) {
  // A side has 48 * 21 = 1008 bytes, so blocks of 480 give 480, 480 and a last 48.
  constexpr uint32_t kBpl = 48, kLines = 21, kBlock = 480;
  Rig rig;
  rig.p.bytesPerLine = kBpl;
  rig.p.duplex = sim::DuplexTransfer::Alternating;
  rig.p.sheets = {sim::Sheet{}};
  rig.p.sheets[0].frontLines = rig.p.sheets[0].rearLines = kLines;
  SimTransport &io = rig.Start();
  std::vector<uint8_t> f(kBlock), r(kBlock), front, rear;
  for (int guard = 0; guard < 20; ++guard) {
    uint32_t out = 0;
    bool ok = io.ReadImage(nullptr, f.data(), r.data(), kBlock, 0, &out);
    // The one length applies to both buffers, which works because the two sides have the same
    // number of lines.
    front.insert(front.end(), f.begin(), f.begin() + out);
    rear.insert(rear.end(), r.begin(), r.begin() + out);
    if (!ok) {
      EXPECT_EQ(io.lLastStatus, KZ_END_OF_PAGE);
      break;
    }
  }
  ASSERT_EQ(front.size(), kBpl * kLines);
  ASSERT_EQ(rear.size(), kBpl * kLines);
  for (uint32_t i = 0; i < front.size(); ++i) {
    ASSERT_EQ(front[i], sim::PageByte(0, 0, i / kBpl, i % kBpl));
    ASSERT_EQ(rear[i], sim::PageByte(0, 1, i / kBpl, i % kBpl));
  }
}

TEST(ReadImage, DuplexAsConsecutiveFiles) {
  // Front, then rear, in one stream of front reads, each side closed by an
  // end of file.
  constexpr uint32_t kBpl = 40, kBlock = 300;
  // Different line counts, 17 and 9, make sure that the sides cannot be mixed up: they come to 680
  // and 360 bytes, read as 300, 300, 80 and 300, 60.
  Rig rig;
  rig.p.bytesPerLine = kBpl;
  rig.p.duplex = sim::DuplexTransfer::Consecutive;
  rig.p.duplexMode = 6;
  rig.p.endOfPage.code = sim::EndCode::EndOfFile;
  rig.p.sheets = {sim::Sheet{}};
  rig.p.sheets[0].frontLines = 17;
  rig.p.sheets[0].rearLines = 9;
  SimTransport &io = rig.Start();
  uint8_t info[7] = {};
  ASSERT_TRUE(io.Read(info, 7, KZ_DT_DUPLEX_INFO));
  // Byte 4 of the reply carries the duplex mode set in the profile.
  EXPECT_EQ(info[4], 6);
  for (uint32_t side = 0; side < 2; ++side) {
    std::vector<uint8_t> b(kBlock), got;
    for (int guard = 0; guard < 20; ++guard) {
      uint32_t out = 0;
      // The rear pointer stays null for both sides. Nothing in the call tells them apart; the end
      // of file closing the front is what marks the change.
      bool ok = io.ReadImage(nullptr, b.data(), nullptr, kBlock, 0, &out);
      got.insert(got.end(), b.begin(), b.begin() + out);
      if (!ok) {
        EXPECT_EQ(io.lLastStatus, KZ_END_OF_FILE);
        break;
      }
    }
    const uint32_t lines = side ? 9 : 17;
    ASSERT_EQ(got.size(), lines * kBpl);
    for (uint32_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], sim::PageByte(0, side, i / kBpl, i % kBpl));
  }
}

TEST(ReadImage, PaperJamAndMultifeedFromTheFeeder) {
  Rig rig;
  rig.p.bytesPerLine = 100;
  rig.p.sheets = {sim::Sheet{}, sim::Sheet{}};
  rig.p.sheets[0].jamAtLine = 30;
  rig.p.sheets[1].multiFeed = sim::MultiFeed::InPage;
  rig.p.sheets[1].multiFeedLine = 50;
  SimTransport &io = rig.Start();
  std::vector<uint8_t> win = Window(true);
  ASSERT_TRUE(io.SetWindow(win.data(), 96));
  std::vector<uint8_t> block(2000);
  uint32_t out = 0;
  EXPECT_TRUE(io.ReadImage(nullptr, block.data(), nullptr, 2000, 0, &out));
  EXPECT_FALSE(io.ReadImage(nullptr, block.data(), nullptr, 2000, 0, &out));
  EXPECT_EQ(io.lLastStatus, KZ_PAPER_JAM);
  ASSERT_TRUE(io.ReleaseUnit(0));  // the jammed sheet is taken out
  EXPECT_TRUE(io.ReadImage(nullptr, block.data(), nullptr, 2000, 0, &out));
  EXPECT_TRUE(io.ReadImage(nullptr, block.data(), nullptr, 2000, 0, &out));
  EXPECT_FALSE(io.ReadImage(nullptr, block.data(), nullptr, 2000, 0, &out));  // holds line 50
  EXPECT_EQ(io.lLastStatus, KZ_MULTIFEED);
  EXPECT_EQ(out, 2000u);
  EXPECT_EQ(block[0], sim::PageByte(1, 0, 40, 0));
}

// ---- conversation, pass-through, lock ---------------------------------------------------------

TEST(Conversation, TheDeviceSeesExactlyTheseExchanges) {
  Rig rig;
  rig.p.bytesPerLine = 64;
  rig.p.sheets = {sim::Sheet{}};
  rig.p.sheets[0].frontLines = 6;  // 384 bytes
  SimTransport &io = rig.Start();
  std::vector<uint8_t> inq(1157), win = Window(true), block(256);
  uint8_t table[7] = {};
  uint32_t out = 0;
  ASSERT_TRUE(io.IoLockStart());
  ASSERT_TRUE(io.Inquiry(inq.data(), 1157, table, 7));
  ASSERT_TRUE(io.ReserveUnit(0));
  ASSERT_TRUE(io.SetWindow(win.data(), 96));
  ASSERT_TRUE(io.ReadImage(nullptr, block.data(), nullptr, 256, 0, &out));
  ASSERT_FALSE(io.ReadImage(nullptr, block.data(), nullptr, 256, 0, &out));
  // The device fills the second block up to 256 bytes, but the sense says 128 of them belong to
  // the page: 384 - 256 = 128.
  ASSERT_EQ(out, 128u);
  ASSERT_TRUE(io.ReleaseUnit(0));
  ASSERT_TRUE(io.IoLockEnd());

  struct Want {
    uint8_t opcode;
    uint16_t type;
    uint8_t qualifier;
    uint32_t length;
    sim::Direction dir;
    uint32_t transferred;
    int status;
  };
  using D = sim::Direction;
  // Two inquiry exchanges come first. The only status 2 is on the last image read, and its sense
  // request must follow directly. Taking and freeing the lock adds no entry.
  const Want want[] = {
      {0xE2, 0, 0, 5, D::In, 5, 0},         {0xE2, 0, 0, 1157, D::In, 1157, 0},
      {0xE6, 0, 0, 0, D::None, 0, 0},       {0xE4, 0, 0, 96, D::Out, 96, 0},
      {0xA8, 0, 0, 256, D::In, 256, 0},     {0xA8, 0, 0, 256, D::In, 256, 2},
      {0xE3, 0, 0, 44, D::In, 44, 0},       {0xE7, 0, 0, 0, D::None, 0, 0},
  };
  auto log = rig.Log();
  // Checked with ASSERT because the loop below indexes want by the log's size.
  ASSERT_EQ(log.size(), sizeof want / sizeof want[0]);
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].opcode, want[i].opcode);
    EXPECT_EQ(log[i].dataType, want[i].type);
    EXPECT_EQ(log[i].qualifier, want[i].qualifier);
    EXPECT_EQ(log[i].length, want[i].length);
    EXPECT_EQ(log[i].direction, want[i].dir);
    EXPECT_EQ(log[i].transferred, want[i].transferred);
    EXPECT_EQ(log[i].status, want[i].status);
  }
  EXPECT_EQ(log[5].sense.asc, 0x80);
  EXPECT_EQ(log[5].sense.ascq, 0x04);
  EXPECT_EQ(log[5].sense.info, 128u);
  EXPECT_EQ(rig.dev->LastWindow(), win);
}

TEST(PassThrough, MovesTheBytesOverTheTransport) {
  Rig rig;
  SimTransport &io = rig.Start();
  // A reserve unit block built by hand, with unit 2 in byte 11. DoIoPass moves one phase per call,
  // so the test has to fetch the status itself.
  uint8_t cmd[12] = {0xE6, uint8_t(kCtrl >> 8), uint8_t(kCtrl), 0, 0, 0, 0, 0, 0, 0, 0, 2};
  uint8_t status[3] = {};
  EXPECT_TRUE(io.DoIoPass(KZUSBIO_CONTROL, cmd, 12, 30));
  EXPECT_TRUE(io.DoIoPass(KZUSBIO_BULK_IN, status, 3, 30));
  // The status phase is three bytes: the controller id, high byte first, and then the status byte.
  EXPECT_EQ(GetBE16(status), kCtrl);
  EXPECT_EQ(status[2], 0);
  auto log = rig.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].opcode, 0xE6);
  EXPECT_EQ(log[0].qualifier, 2);
  // Nothing owed: a bulk-in times out and fails; an unknown kind is refused.
  EXPECT_FALSE(io.DoIoPass(KZUSBIO_BULK_IN, status, 3, 1));
  // The transport's time-out reaches the caller as a system error. An unknown kind gives a
  // parameter error instead.
  EXPECT_EQ(io.lLastStatus, KZ_SYSTEM_ERROR);
  EXPECT_FALSE(io.DoIoPass(KZUSBIOTYPE(9), status, 3, 1));
  EXPECT_EQ(io.lLastStatus, KZ_PARAMETER_ERROR);
  // No pending report: the interrupt read succeeds and moves nothing.
  uint8_t report[8] = {1, 2, 3};
  EXPECT_TRUE(io.DoIoPass(KZUSBIO_INTERRUPT, report, 8, 1));
  // An interrupt read that times out counts as 0 bytes and so as success; the old 1 shows that the
  // buffer was not touched.
  EXPECT_EQ(report[0], 1);
}

TEST(AbortTransfers, RefusesEveryExchangeUntilResumed) {
  // A transport without a wake-up of its own: the exchange itself refuses.
  Rig rig;
  SimTransport &io = rig.Start();
  uint8_t buf[36] = {};
  uint8_t cmd[12] = {0xE6, uint8_t(kCtrl >> 8), uint8_t(kCtrl), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The abort is set before any exchange is under way and stays in force through all the rows,
  // until ResumeTransfers lifts it.
  io.AbortTransfers();
  struct Row {
    const char *name;
    std::function<bool()> call;
  } rows[] = {
      {"reserve", [&] { return io.ReserveUnit(0); }},
      {"read", [&] { return io.Read(buf, 5, KZ_DT_NVM); }},
      {"send", [&] { return io.Send(buf, 8, KZ_DT_CALIBRATION_INFO); }},
      {"inquiry", [&] { return io.Inquiry(buf, sizeof buf, nullptr, 0); }},
      {"pass-through", [&] { return io.DoIoPass(KZUSBIO_CONTROL, cmd, 12, 30); }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Reset in each row, so that KZ_READ_ABORT has to come from this call and not from the one
    // before.
    io.SetLastStatus(0);
    EXPECT_FALSE(row.call());
    EXPECT_EQ(io.lLastStatus, KZ_READ_ABORT);
  }
  EXPECT_TRUE(rig.Log().empty());  // nothing reached the device
  io.ResumeTransfers();
  EXPECT_TRUE(io.ReserveUnit(0)) << io.lLastStatus;
  EXPECT_EQ(rig.Log().size(), 1u);
}

TEST(DeviceLock, HeldConversationKeepsOtherThreadsOut) {
  Rig rig;
  SimTransport &io = rig.Start();
  ASSERT_TRUE(io.IoLockStart());
  ASSERT_TRUE(io.IoLockStart());  // re-entrant for the holder
  // 1 means that the other thread is about to ask for the lock, 2 that it has got it.
  std::atomic<int> stage{0};
  std::thread other([&] {
    stage = 1;
    io.IoLockStart();
    stage = 2;
    io.ReserveUnit(0);
    io.IoLockEnd();
  });
  for (int i = 0; i < 2000 && stage.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Time for a lock wrongly granted to show itself; stage 1 alone would only prove that the thread
  // had started.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stage.load(), 1);  // still waiting
  // The holder's own command goes through while the other thread waits, which puts 0xE7 ahead of
  // 0xE6 in the log.
  ASSERT_TRUE(io.ReleaseUnit(0));
  io.IoLockEnd();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stage.load(), 1);  // one level is still held
  // Two starts need two ends, so this second one lets the waiting thread in.
  io.IoLockEnd();
  other.join();
  EXPECT_EQ(stage.load(), 2);
  auto log = rig.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].opcode, 0xE7);
  EXPECT_EQ(log[1].opcode, 0xE6);
  EXPECT_TRUE(io.IoLockEnd());  // not held: nothing to give back
}

TEST(DeviceLock, JobHoldLetsTheReadThreadTalkAndEndsElsewhere) {
  Rig rig;
  rig.p.records[0x60] = std::vector<uint8_t>(36, 1);
  SimTransport &io = rig.Start();
  // The job start takes the lock on one thread (which lives on, so no
  // later thread reuses its id) ...
  std::atomic<bool> held{false}, finish{false};
  // Stays alive until finish is set. An ended holder would lose its claim to the lock, and the
  // wait checked below would prove nothing.
  std::thread start([&] {
    EXPECT_TRUE(io.IoLockStart());
    held = true;
    for (int i = 0; i < 10000 && !finish; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  for (int i = 0; i < 10000 && !held; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // ... the device read thread talks under that hold ...
  std::thread reader([&] {
    std::vector<uint8_t> buf(36);
    // Read is called without IoLockStart from a thread that does not own the lock; it has to pass
    // under the job's hold instead of waiting for it.
    EXPECT_TRUE(io.Read(buf.data(), 36, 0x60));
  });
  reader.join();
  // ... another caller waits, and the job end on a third thread frees it.
  std::atomic<bool> got{false};
  std::thread caller([&] {
    io.IoLockStart();
    got = true;
    io.IoLockEnd();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  // The lock is given back by a thread that did not take it, which rules out a plain mutex with
  // thread ownership.
  std::thread end([&] { io.IoLockEnd(); });
  end.join();
  caller.join();
  EXPECT_TRUE(got.load());
  finish = true;
  start.join();
}

TEST(DeviceLock, HoldOfAnEndedThreadDoesNotBlockTheDevice) {
  Rig rig;
  SimTransport &io = rig.Start();
  // A caller that ends without IoLockEnd, twice deep.
  std::thread lost([&] {
    EXPECT_TRUE(io.IoLockStart());
    EXPECT_TRUE(io.IoLockStart());
  });
  // The join makes certain that the holder has ended before the next caller asks for the lock.
  lost.join();
  std::atomic<bool> got{false};
  std::thread caller([&] {
    EXPECT_TRUE(io.IoLockStart());
    EXPECT_TRUE(io.ReserveUnit(0));
    got = true;
    io.IoLockEnd();
  });
  // Waits up to about ten seconds and leaves as soon as the caller has the lock.
  for (int i = 0; i < 10000 && !got; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(got.load()) << "the waiter never got the lock";
  for (int i = 0; i < 4 && !got; ++i) io.IoLockEnd();  // frees a stuck waiter, so the test ends
  caller.join();
  EXPECT_EQ(rig.Log().size(), 1u);
  ASSERT_TRUE(io.IoLockStart());  // free again
  io.IoLockEnd();
}

TEST(DeviceLock, ConcurrentConversationsNeverInterleave) {
  Rig rig;
  rig.p.records[0x60] = std::vector<uint8_t>(36, 1);
  rig.p.faults.push_back(Check(0xE6, 0, 0x80, 0x05, 0, 1));
  // More than the 200 reserves sent below, so each of them ends in status 2 and needs a sense
  // request.
  rig.p.faults.back().repeat = 1000;
  SimTransport &io = rig.Start();
  auto worker = [&](bool reserve) {
    std::vector<uint8_t> buf(36);
    // No IoLockStart: each exchange keeps its phases and its sense
    // request together on its own.
    for (int i = 0; i < 200; ++i) {
      if (reserve)
        io.ReserveUnit(0);  // status 2, then request sense
      else
        io.Read(buf.data(), 36, 0x60);
    }
  };
  std::thread a(worker, true), b(worker, false);
  a.join();
  b.join();
  auto log = rig.Log();
  // 200 reserves with a sense request each and 200 reads: 2 * 200 + 200 = 600.
  ASSERT_EQ(log.size(), 600u);
  for (size_t i = 0; i < log.size(); ++i) {
    // A read from the other thread between a reserve and its sense request would take this place
    // in the log and fail the check.
    if (log[i].opcode == 0xE6) {
      ASSERT_LT(i + 1, log.size());
      EXPECT_EQ(log[i + 1].opcode, 0xE3) << "at " << i;
    }
    EXPECT_GE(log[i].status, 0);
  }
}

TEST(TransportTable, ClosedUsbTransportRefusesExchanges) {
  // With no device open, a well-formed command ends as a system error, while a null command is a
  // parameter error.
  CUsbIO io;  // never opened
  uint8_t cmd[12] = {KZ_OP_RESERVE_UNIT};
  uint8_t out[8];
  EXPECT_FALSE(io.DoIo(cmd, nullptr, 0, 0));
  EXPECT_EQ(io.lLastStatus, KZ_SYSTEM_ERROR);
  EXPECT_FALSE(io.DoIo(nullptr, nullptr, 0, 0));
  EXPECT_EQ(io.lLastStatus, KZ_PARAMETER_ERROR);
  EXPECT_FALSE(io.GetButtonStatus(out));
  EXPECT_FALSE(io.GetButtonStatus(nullptr));
}

TEST(TransportTable, UsbThenDirectLinkThenTheEnd) {
  EXPECT_EQ(IoObjects[0].GetDeviceList, &CUsbIO::GetDeviceList);
  EXPECT_EQ(IoObjects[0].Create, &CUsbIO::Create);
  EXPECT_EQ(IoObjects[1].GetDeviceList, &CQNIO_DIRECTLINK::GetDeviceList);
  EXPECT_EQ(IoObjects[1].Create, &CQNIO_DIRECTLINK::Create);
  // A pair of null pointers closes the table, so a loop over it can stop there without knowing the
  // count.
  EXPECT_EQ(IoObjects[2].GetDeviceList, nullptr);
  EXPECT_EQ(IoObjects[2].Create, nullptr);
}
