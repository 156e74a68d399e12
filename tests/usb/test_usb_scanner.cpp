// The driver's USB transport and command layer against the simulated
// scanner, through the real libusb-1.0 on the umockdev bus, with the build's
// device table deciding which listed devices get their texts read. The
// scanner's exchange record shows the conversation.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <deque>
#include <memory>
#include <thread>

#include "models/CDeviceDescription.h"
#include "IoObject.h"
#include "ScannerModel.h"
#include "UmockdevBus.h"
#include "UsbIOLibUsb_10.h"

namespace {

using namespace kz;
using Clock = std::chrono::steady_clock;

// The driver's transport is opened on simulated scanners and checked from both ends: results and
// lLastStatus on the driver's side, recorded exchanges on the device's. A test adds a scanner from
// a profile, creates the transport from a record with the same ids and serial, and may queue
// faults that make a chosen command hang, fail or disconnect. The controller id is set before any
// transport exists, since it goes into the commands and is compared with the replies. At the end
// the transport is closed first; then no libusb user and no URB may remain.
constexpr uint16_t kCtrlId = 0x0A0B;

// Zeroing the whole record leaves the unset text fields as empty strings. A serial too long for
// its field is cut by snprintf and still ends in a zero.
KzDrvDeviceInformation Record(uint16_t vid, uint16_t pid, const char *serial) {
  KzDrvDeviceInformation r;
  memset(&r, 0, sizeof r);
  r.dwInterfaceKind = KZ_IF_USB;
  r.Address.usb.wVendorId = vid;
  r.Address.usb.wProductId = pid;
  snprintf(r.szSerialNumber, sizeof r.szSerialNumber, "%s", serial);
  return r;
}

class UsbScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Valid());
    // The id is set through a static call, not on one transport, so it is in place before Create.
    IoObject::SetDriverCtrlID(kCtrlId);
    ASSERT_EQ(CUsbIO::LibusbAttachCount(), 0);
  }
  void TearDown() override {
    // An open transport still counts as a libusb user, so it must be closed before the two checks.
    io.reset();
    EXPECT_EQ(CUsbIO::LibusbAttachCount(), 0);
    EXPECT_EQ(bus.OutstandingUrbs(), 0u);
  }
  sim::UsbScanner &Add(const sim::Profile &p) {
    // The scanner lives on the heap and its address stays fixed, so the returned reference holds
    // while more scanners are added.
    scanners.push_back(std::make_unique<sim::UsbScanner>(p));
    EXPECT_FALSE(bus.AddDevice(*scanners.back()).empty());
    return *scanners.back();
  }
  // The reference scanner, opened.
  sim::UsbScanner &AddAndOpen(sim::Profile p = sim::Profile::Reference()) {
    sim::UsbScanner &s = Add(p);
    KzDrvDeviceInformation rec = Record(p.vendorId, p.productId, p.serial.c_str());
    // Create runs before reset drops the old pointer, so a transport still held in io would be
    // open at the same time. Loops therefore close theirs at the end of a round.
    io.reset(static_cast<CUsbIO *>(CUsbIO::Create(&rec)));
    // Only records the failure, because the function returns a reference. Callers check io again
    // with ASSERT before using it.
    EXPECT_NE(io, nullptr);
    return s;
  }

  // Destruction runs from the bottom up: transport, bus, scanners. Reordering these members would
  // break that.
  std::deque<std::unique_ptr<sim::UsbScanner>> scanners;  // outlive the bus
  sim::UmockdevBus bus;
  std::unique_ptr<CUsbIO> io;
};

TEST_F(UsbScannerTest, ListingMatchesTheTableAndOpeningFindsTheSerial) {
  sim::Profile a = sim::Profile::Reference();
  a.serial = "A1";
  // Both scanners share vendor and product id, so only the serial can tell them apart when one is
  // opened.
  sim::Profile b = a;
  b.serial = "B2";
  b.devnum = "003";
  sim::Profile foreign = a;
  foreign.vendorId = 0x0BDA;
  foreign.serial = "F3";
  foreign.devnum = "004";
  sim::UsbScanner &sa = Add(a);
  sim::UsbScanner &sb = Add(b);
  Add(foreign);

  KzDrvDeviceInformation probe = Record(0x1234, 0x00AB, "");
  // Checked first because the text expectations below depend on this row; without it they would
  // fail for a reason unrelated to listing.
  ASSERT_TRUE(MatchDefaultDeviceArray(&probe));  // the reference build's row

  KzDrvDeviceInformation *list = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(CUsbIO::GetDeviceList(&list, &count, MatchDefaultDeviceArray));
  ASSERT_EQ(count, 3u);
  std::map<std::string, KzDrvDeviceInformation> bySerial;
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(list[i].dwInterfaceKind, KZ_IF_USB);
    if (list[i].Address.usb.wVendorId == 0x0BDA) {
      EXPECT_STREQ(list[i].szSerialNumber, "");  // not this build's device: ids only
      EXPECT_STREQ(list[i].szVendorName, "");
    } else {
      // The record is copied whole, as the array is deleted before B2's record is used to open it.
      bySerial[list[i].szSerialNumber] = list[i];
      EXPECT_EQ(list[i].Address.usb.wProductId, 0x00AB);
      EXPECT_STREQ(list[i].szVendorName, "Velmora");
      EXPECT_STREQ(list[i].szModelName, "Lustrane");
    }
  }
  // GetDeviceList leaves the array to its caller, to be freed with delete[].
  delete[] list;
  ASSERT_EQ(bySerial.count("A1") + bySerial.count("B2"), 2u);
  EXPECT_EQ(CUsbIO::LibusbAttachCount(), 0);
  EXPECT_TRUE(sa.Exchanges().empty());  // listing sends no command

  // Open the listed record of B2: the commands reach B2.
  io.reset(static_cast<CUsbIO *>(CUsbIO::Create(&bySerial["B2"])));
  ASSERT_NE(io, nullptr);
  EXPECT_TRUE(io->ReserveUnit(0));
  EXPECT_TRUE(sa.Exchanges().empty());
  ASSERT_EQ(sb.Exchanges().size(), 1u);
  EXPECT_EQ(sb.Exchanges()[0].opcode, KZ_OP_RESERVE_UNIT);
}

TEST_F(UsbScannerTest, InterfaceChoiceAndMissingInterruptPipe) {
  struct Row {
    const char *name;
    bool printerFirst, interrupt;
    int iface, interruptIn;
  } rows[] = {
      {"scanner interface only", false, true, 0, 0x83},
      {"printer interface first (MFP)", true, true, 1, 0x83},
      {"no interrupt endpoint", false, false, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    sim::Profile p = sim::Profile::Reference();
    p.printerInterfaceFirst = row.printerFirst;
    p.interruptEndpoint = row.interrupt;
    // Scanners of earlier rows stay on the bus until the test ends. The row index gives product
    // ids 0x0200 to 0x0202 and device numbers 10 to 12, so opening by ids finds the new one.
    p.productId = uint16_t(0x0200 + (&row - rows));  // a device of its own
    p.devnum = std::to_string(10 + (&row - rows));
    sim::UsbScanner &s = AddAndOpen(p);
    ASSERT_NE(io, nullptr);
    const LibUsbIoHandleStructure *h = io->Handle();
    EXPECT_EQ(h->iInterface, row.iface);
    EXPECT_EQ(h->iBulkInPipe, 0x81);
    EXPECT_EQ(h->iBulkOutPipe, 0x02);
    // 0 stands for a missing interrupt pipe, as in the last row.
    EXPECT_EQ(h->iInterruptInPipe, row.interruptIn);
    EXPECT_TRUE(io->ReserveUnit(0));  // the chosen pipes carry the protocol
    EXPECT_EQ(s.Exchanges().size(), 1u);
    uint8_t buttons[7];
    if (row.interrupt) {
      // The report has 8 bytes but GetButtonStatus gives 7: the first is 9, the seventh 3, and the
      // final 2 is not passed on.
      s.QueueInterruptReport({9, 8, 7, 6, 5, 4, 3, 2});
      ASSERT_TRUE(io->GetButtonStatus(buttons));
      EXPECT_EQ(buttons[0], 9);
      EXPECT_EQ(buttons[6], 3);
    } else {
      EXPECT_FALSE(io->GetButtonStatus(buttons));
    }
    io.reset();
  }
}

TEST_F(UsbScannerTest, ConversationOnTheWire) {
  sim::UsbScanner &s = AddAndOpen();
  ASSERT_NE(io, nullptr);
  std::vector<uint8_t> inquiry(1157);
  uint8_t table[16] = {7, 0};
  // One Inquiry call makes two exchanges, a 5-byte one and then the full 1157 bytes. With the NVM
  // read that makes the three counted below.
  ASSERT_TRUE(io->Inquiry(inquiry.data(), uint32_t(inquiry.size()), table, sizeof table));
  uint8_t nvm[5];
  ASSERT_TRUE(io->Read(nvm, sizeof nvm, KZ_DT_NVM));
  // The NVM reply begins with the controller id, high byte first: 0x0A, 0x0B.
  EXPECT_EQ(GetBE16(nvm), kCtrlId);

  std::vector<sim::Exchange> ex = s.Exchanges();
  ASSERT_EQ(ex.size(), 3u);
  // Each command block arrived as the command layer built it.
  EXPECT_EQ(ex[0].opcode, KZ_OP_INQUIRY);
  EXPECT_EQ(ex[0].length, 5u);
  EXPECT_EQ(ex[1].length, 1157u);
  EXPECT_EQ(ex[1].transferred, 1157u);
  EXPECT_EQ(0, memcmp(ex[1].command, io->CommandBlock(KZ_OP_INQUIRY).b, 12));
  EXPECT_EQ(ex[2].opcode, KZ_OP_READ);
  EXPECT_EQ(ex[2].dataType, KZ_DT_NVM);
  EXPECT_EQ(ex[2].direction, sim::Direction::In);
  for (const sim::Exchange &e : ex) {
    // Bytes 1 and 2 of a command block carry the id, high byte first, and the loop checks this for
    // all three exchanges.
    EXPECT_EQ(GetBE16(e.command + 1), kCtrlId);
    EXPECT_EQ(e.status, 0);
  }
}

TEST_F(UsbScannerTest, MultiMegabyteImageBlocksAndTheEndOfPage) {
  const sim::EndData forms[] = {sim::EndData::Padded, sim::EndData::ShortPacket};
  for (sim::EndData form : forms) {
    SCOPED_TRACE(form == sim::EndData::Padded ? "padded end block" : "short packet at the end");
    sim::Profile p = sim::Profile::Reference();
    // The scanner of the first round is still on the bus, so the second form gets its own product
    // id and device number.
    p.productId = form == sim::EndData::Padded ? 0x00AB : 0x0300;
    p.devnum = form == sim::EndData::Padded ? "020" : "021";
    p.sheets = {sim::Sheet{}};
    p.sheets[0].frontLines = 100000;  // 64 bytes a line: 6.4 MB
    p.endOfPage.data = form;
    sim::UsbScanner &s = AddAndOpen(p);
    ASSERT_NE(io, nullptr);
    // The page has 6,400,000 bytes and a block 4,194,304, so the second read reaches the end of
    // the page with 2,205,696 bytes left.
    const uint32_t block = 4u << 20, total = 100000u * 64u;
    std::vector<uint8_t> buf(block);
    uint32_t outLen = 0;
    uint64_t pos = 0;
    auto check = [&](uint32_t n) {
      for (uint32_t i = 0; i < n; ++i, ++pos) {
        if (buf[i] != sim::PageByte(0, 0, uint32_t(pos / 64), uint32_t(pos % 64))) {
          ADD_FAILURE() << "byte " << pos;
          return;
        }
      }
    };
    ASSERT_TRUE(io->ReadImage(nullptr, buf.data(), nullptr, block, KZ_DT_IMAGE, &outLen));
    EXPECT_EQ(outLen, block);
    check(outLen);
    // A false result does not mean lost data here: the end of the page arrives as a check
    // condition, and outLen still tells how many bytes of the buffer are image.
    EXPECT_FALSE(io->ReadImage(nullptr, buf.data(), nullptr, block, KZ_DT_IMAGE, &outLen));
    EXPECT_EQ(io->lLastStatus, KZ_END_OF_PAGE);
    EXPECT_EQ(outLen, total - block);
    check(outLen);
    std::vector<sim::Exchange> ex = s.Exchanges();
    ASSERT_EQ(ex.size(), 3u);  // read, read (check condition), request sense
    EXPECT_EQ(ex[1].status, 2);
    // With padding the device sends the full 4,194,304 bytes, yet outLen above must be 2,205,696.
    // The transferred count alone therefore cannot give the length of the image.
    EXPECT_EQ(ex[1].transferred, form == sim::EndData::Padded ? block : total - block);
    EXPECT_EQ(ex[2].opcode, KZ_OP_REQUEST_SENSE);
    io.reset();
  }
}

TEST_F(UsbScannerTest, ControllerIdMismatchAndSenseAfterCheckCondition) {
  sim::UsbScanner &s = AddAndOpen();
  ASSERT_NE(io, nullptr);
  sim::Fault wrongStatus;
  wrongStatus.kind = sim::FaultKind::WrongStatusId;
  wrongStatus.opcode = KZ_OP_RESERVE_UNIT;
  // A fault applies to one matching command and is then used up, which is why the second NVM read
  // below succeeds without removing anything.
  s.AddFault(wrongStatus);
  EXPECT_FALSE(io->ReserveUnit(0));
  EXPECT_EQ(io->lLastStatus, KZ_SYSTEM_ERROR);

  sim::Fault wrongData;
  wrongData.kind = sim::FaultKind::WrongDataId;
  wrongData.opcode = KZ_OP_READ;
  // The data type narrows the fault to NVM reads, where the reply carries an id that can be wrong.
  wrongData.dataType = KZ_DT_NVM;
  s.AddFault(wrongData);
  uint8_t nvm[5];
  EXPECT_FALSE(io->Read(nvm, sizeof nvm, KZ_DT_NVM));
  EXPECT_EQ(io->lLastStatus, KZ_SYSTEM_ERROR);
  EXPECT_TRUE(io->Read(nvm, sizeof nvm, KZ_DT_NVM));  // the stream is still in step

  sim::Fault noPaper;
  noPaper.kind = sim::FaultKind::CheckCondition;
  noPaper.opcode = KZ_OP_MEDIA_CHECK;
  // Sense key 2 with codes 0x80 and 0x03 is what the driver must turn into KZ_NO_PAPER.
  noPaper.sense.key = 2;
  noPaper.sense.asc = 0x80;
  noPaper.sense.ascq = 0x03;
  s.AddFault(noPaper);
  // Drops the record of the earlier commands so that the count below covers only the media check
  // and its sense request.
  s.ClearExchanges();
  uint8_t media[5];
  EXPECT_FALSE(io->MediaCheck(media, sizeof media, 0));
  EXPECT_EQ(io->lLastStatus, KZ_NO_PAPER);
  std::vector<sim::Exchange> ex = s.Exchanges();
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_EQ(ex[0].opcode, KZ_OP_MEDIA_CHECK);
  EXPECT_EQ(ex[0].status, 2);
  EXPECT_EQ(ex[1].opcode, KZ_OP_REQUEST_SENSE);
  EXPECT_EQ(ex[1].transferred, 44u);
}

TEST_F(UsbScannerTest, HungDeviceEndsInTransferFailureAndRecovers) {
  sim::UsbScanner &s = AddAndOpen();
  ASSERT_NE(io, nullptr);
  // The time-out is in seconds; one second keeps the three hanging rounds short.
  io->SetIOTimeout(1);
  const sim::Phase phases[] = {sim::Phase::Command, sim::Phase::Data, sim::Phase::Status};
  for (sim::Phase phase : phases) {
    SCOPED_TRACE(int(phase));
    sim::Fault hang;
    hang.kind = sim::FaultKind::Hang;
    hang.opcode = KZ_OP_READ;
    hang.phase = phase;
    s.AddFault(hang);
    uint8_t nvm[5];
    auto t0 = Clock::now();
    EXPECT_FALSE(io->Read(nvm, sizeof nvm, KZ_DT_NVM));
    auto waited = Clock::now() - t0;
    EXPECT_EQ(io->lLastStatus, KZ_SYSTEM_ERROR);
    // The lower bound, a little under the 1 s time-out, shows that the driver really waited. The
    // wide upper bound leaves room for recovery and slow machines.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_EQ(bus.OutstandingUrbs(), 0u);
    EXPECT_TRUE(io->ReserveUnit(0));  // the next command is answered
  }
}

TEST_F(UsbScannerTest, AbortWakesAHungTransferAndResumeLetsTheNextCommandThrough) {
  sim::UsbScanner &s = AddAndOpen();
  ASSERT_NE(io, nullptr);
  io->SetIOTimeout(120);  // far beyond the bound below: only the abort can end the wait
  const sim::Phase phases[] = {sim::Phase::Command, sim::Phase::Data, sim::Phase::Status};
  for (sim::Phase phase : phases) {
    SCOPED_TRACE(int(phase));
    sim::Fault hang;
    hang.kind = sim::FaultKind::Hang;
    hang.opcode = KZ_OP_READ;
    hang.phase = phase;
    s.AddFault(hang);
    // ok and status start with values opposite to the expected ones, so a reader that never stored
    // its result fails the checks.
    bool ok = true;
    int32_t status = 0;
    uint8_t nvm[5];
    std::thread reader([&] {
      ok = io->Read(nvm, sizeof nvm, KZ_DT_NVM);
      // Copied in the reader thread right after the read, before a later command can replace it.
      status = io->lLastStatus;
    });
    // The device holds a transfer of the read: a URB waits on the bus.
    auto t0 = Clock::now();
    while (bus.OutstandingUrbs() == 0 && Clock::now() - t0 < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Aborting before a URB is pending would only refuse a command, not wake a waiting one. The
    // loop above gives up after 10 s.
    ASSERT_GT(bus.OutstandingUrbs(), 0u);
    // Taken before the abort and compared after the refused commands, to show that none of them
    // reached the scanner.
    const size_t seen = s.Exchanges().size();
    auto aborted = Clock::now();
    // Called from this thread while the reader is blocked inside Read.
    io->AbortTransfers();
    reader.join();
    EXPECT_LT(Clock::now() - aborted, std::chrono::seconds(5));
    EXPECT_FALSE(ok);
    EXPECT_EQ(status, KZ_READ_ABORT);
    EXPECT_EQ(bus.OutstandingUrbs(), 0u);  // the cancelled transfer was withdrawn
    // Until resumed, commands fail at once and never reach the device.
    EXPECT_TRUE(io->TransfersAborted());
    EXPECT_FALSE(io->ReserveUnit(0));
    EXPECT_EQ(io->lLastStatus, KZ_READ_ABORT);
    // The interrupt pass is called directly, so that the refusal is also checked below the command
    // layer.
    EXPECT_FALSE(io->DoIoPass(KZUSBIO_INTERRUPT, nvm, sizeof nvm, 1));
    EXPECT_EQ(io->lLastStatus, KZ_READ_ABORT);
    EXPECT_EQ(s.Exchanges().size(), seen);
    // The aborted state lasts until this call, so the next round of the loop depends on it as
    // well.
    io->ResumeTransfers();
    EXPECT_FALSE(io->TransfersAborted());
    EXPECT_TRUE(io->ReserveUnit(0)) << io->lLastStatus;  // the next command is answered
  }
}

TEST_F(UsbScannerTest, UnplugMidTransfer) {
  sim::UsbScanner &s = AddAndOpen();
  ASSERT_NE(io, nullptr);
  io->SetIOTimeout(60);
  sim::Fault hang;
  hang.kind = sim::FaultKind::Hang;
  hang.opcode = KZ_OP_READ;
  hang.phase = sim::Phase::Data;
  s.AddFault(hang);
  bool ok = true;
  std::vector<uint8_t> buf(64 * 1024);
  // Starts at 1 so that the 0 checked below must have been set by ReadImage.
  uint32_t outLen = 1;
  auto t0 = Clock::now();
  std::thread reader([&] { ok = io->ReadImage(nullptr, buf.data(), nullptr, uint32_t(buf.size()), 0, &outLen); });
  // The recorded exchange is awaited first, so that the command's own URB is not taken for that of
  // the data phase.
  while (s.Exchanges().empty() && Clock::now() - t0 < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The device holds the data phase: its URB waits on the bus.
  while (bus.OutstandingUrbs() == 0 && Clock::now() - t0 < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  s.Unplug();
  reader.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(io->lLastStatus, KZ_SYSTEM_ERROR);
  EXPECT_EQ(outLen, 0u);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30));  // not the 60 s time-out
  // With the device gone, a new command must fail too, not only the one that was running.
  EXPECT_FALSE(io->ReserveUnit(0));

  // A device that goes away in the status phase of an exchange.
  io.reset();
  sim::Profile p = sim::Profile::Reference();
  // The unplugged scanner is still held by the fixture, so this one gets ids of its own.
  p.productId = 0x0301;
  p.devnum = "030";
  sim::Fault gone;
  gone.kind = sim::FaultKind::Disconnect;
  gone.opcode = KZ_OP_RESERVE_UNIT;
  gone.phase = sim::Phase::Status;
  // Placed in the profile, the fault is there from the moment the scanner is created. The command
  // is accepted and only its status never arrives, so the failure must come from the last phase.
  p.faults = {gone};
  AddAndOpen(p);
  ASSERT_NE(io, nullptr);
  EXPECT_FALSE(io->ReserveUnit(0));
  EXPECT_EQ(io->lLastStatus, KZ_SYSTEM_ERROR);
}

}  // namespace
