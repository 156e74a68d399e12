// The simulated scanner on its own: descriptors and inquiry from the
// profile, the page function, and the wire phases as a front end sees them.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "sim/ScannerModel.h"

namespace {

// Descriptors store 16-bit fields low byte first, while inquiry records and replies store them
// high byte first, hence the two readers. Neither checks bounds, so the caller must know that two
// bytes are there.
uint16_t Le16(const std::vector<uint8_t> &v, size_t off) { return uint16_t(v[off] | (v[off + 1] << 8)); }
uint16_t Be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }

// Packs the 12-byte command block with its fields high byte first; bytes 5, 6 and 11 stay zero.
// Command(0xA8, 0x0102, 0x60, 36) gives A8 01 02 00 60 00 00 00 00 00 24 00.
std::vector<uint8_t> Command(uint8_t opcode, uint16_t ctrl, uint16_t type, uint32_t len) {
  std::vector<uint8_t> c(12, 0);
  c[0] = opcode;
  c[1] = uint8_t(ctrl >> 8);
  c[2] = uint8_t(ctrl);
  c[3] = uint8_t(type >> 8);
  c[4] = uint8_t(type);
  c[7] = uint8_t(len >> 24);
  c[8] = uint8_t(len >> 16);
  c[9] = uint8_t(len >> 8);
  c[10] = uint8_t(len);
  return c;
}

// Interfaces of a configuration descriptor: (class, endpoint addresses).
struct Iface {
  uint8_t cls;
  std::vector<std::pair<uint8_t, uint8_t>> endpoints;  // address, attributes
};
std::vector<Iface> Walk(const std::vector<uint8_t> &cfg) {
  std::vector<Iface> out;
  // Each descriptor begins with its own length, which is the step to the next one. A length below
  // 2 ends the walk, since a zero would otherwise loop forever.
  for (size_t i = 0; i + 2 <= cfg.size() && cfg[i] >= 2; i += cfg[i]) {
    if (cfg[i + 1] == 4) out.push_back(Iface{cfg[i + 5], {}});
    // An endpoint belongs to the interface descriptor before it; one that precedes every interface
    // is dropped.
    if (cfg[i + 1] == 5 && !out.empty()) out.back().endpoints.push_back({cfg[i + 2], cfg[i + 3]});
  }
  return out;
}

}  // namespace

TEST(Profile, DescriptorsFollowTheProfile) {
  struct Row {
    bool printerFirst, interrupt;
    std::string serial;
  };
  // The four rows cover both flags in every combination, with one empty serial among them.
  const Row rows[] = {{false, true, "SIM0001"}, {true, true, "A2"}, {false, false, ""}, {true, false, "X"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << row.printerFirst << row.interrupt << row.serial);
    sim::Profile p = sim::Profile::Reference();
    p.printerInterfaceFirst = row.printerFirst;
    p.interruptEndpoint = row.interrupt;
    p.serial = row.serial;
    p.vendorId = 0x1234;
    p.productId = 0x00AB;
    sim::UsbScanner dev(p);
    const sim::UsbDescriptors &d = dev.Descriptors();
    ASSERT_EQ(d.device.size(), 18u);
    EXPECT_EQ(d.device[1], 1);
    EXPECT_EQ(Le16(d.device, 8), 0x1234);
    EXPECT_EQ(Le16(d.device, 10), 0x00AB);
    // Index 0 is how USB says that a device has no serial string, so an empty serial must not
    // leave a 3 here.
    EXPECT_EQ(d.device[16], row.serial.empty() ? 0 : 3);
    if (!row.serial.empty()) {
      EXPECT_EQ(d.strings.at(3), row.serial);
    }
    EXPECT_EQ(d.strings.at(2), "Lustrane");
    // The total length has to cover the interface and endpoint descriptors as well, because a host
    // uses it to fetch the whole set.
    EXPECT_EQ(Le16(d.configuration, 2), d.configuration.size());
    auto ifs = Walk(d.configuration);
    ASSERT_EQ(ifs.size(), row.printerFirst ? 2u : 1u);
    EXPECT_EQ(d.configuration[4], ifs.size());
    if (row.printerFirst) {
      EXPECT_EQ(ifs[0].cls, 7);
    }
    // The scanner comes last in either layout: index 1 behind a printer interface, index 0 when
    // alone.
    const Iface &scanner = ifs.back();
    EXPECT_EQ(scanner.cls, 0xFF);
    // Bit 7 of an address marks the device-to-host direction; attribute 2 is bulk and 3 is
    // interrupt. The comparison also fixes the order of the endpoints.
    std::vector<std::pair<uint8_t, uint8_t>> want = {{0x81, 2}, {0x02, 2}};
    if (row.interrupt) want.push_back({0x83, 3});
    EXPECT_EQ(scanner.endpoints, want);
  }
}

TEST(Profile, ReferenceInquiryRecord) {
  sim::Profile p = sim::Profile::Reference();
  const std::vector<uint8_t> &q = p.inquiry;
  ASSERT_EQ(q.size(), 1157u);
  EXPECT_EQ(q[2], 2);
  // The record states its full size, these header bytes included.
  EXPECT_EQ(Be16(&q[3]), 1157);
  // The text is found through an offset held in the record, so the offset is checked before it is
  // followed.
  const uint16_t text = Be16(&q[10]);
  ASSERT_LT(text, q.size());
  EXPECT_STREQ(reinterpret_cast<const char *>(&q[text]), "Lustrane");
  for (int i = 70; i <= 75; ++i) EXPECT_NE(q[i], 0) << "pixel unit " << i;
  EXPECT_TRUE(q[125] & 0x80);
  const uint16_t ext = Be16(&q[126]);
  // Bounds the table before the reads at ext to ext + 3.
  ASSERT_LE(ext + 7u, q.size());
  EXPECT_EQ(q[ext], 7);
  EXPECT_EQ(q[ext + 1], 0);
  EXPECT_EQ(Be16(&q[ext + 2]), 600);
  // Without a table the flag stays clear; a record is never under 128 bytes.
  std::vector<uint8_t> plain = sim::MakeInquiry(20, "X", 0, 0);
  EXPECT_EQ(plain.size(), 128u);
  EXPECT_FALSE(plain[125] & 0x80);
}

TEST(PageContent, PureAndDependsOnEveryCoordinate) {
  EXPECT_EQ(sim::PageByte(3, 1, 77, 5), sim::PageByte(3, 1, 77, 5));
  // Moving any one coordinate changes most bytes of a line.
  auto differ = [](auto f) {
    int n = 0;
    for (uint32_t x = 0; x < 256; ++x) n += f(x);
    return n;
  };
  EXPECT_GT(differ([](uint32_t x) { return sim::PageByte(0, 0, 9, x) != sim::PageByte(1, 0, 9, x); }), 240);
  EXPECT_GT(differ([](uint32_t x) { return sim::PageByte(0, 0, 9, x) != sim::PageByte(0, 1, 9, x); }), 240);
  EXPECT_GT(differ([](uint32_t x) { return sim::PageByte(0, 0, 9, x) != sim::PageByte(0, 0, 10, x); }), 240);
  std::set<uint8_t> values;
  for (uint32_t x = 0; x < 4096; ++x) values.insert(sim::PageByte(0, 0, 0, x));
  EXPECT_GT(values.size(), 250u);
}

// ---- the wire -------------------------------------------------------------------------

class Wire : public testing::Test {
 protected:
  // Builds the device from p as it stands, so a test edits the profile first; until this call dev
  // is null.
  void Make() { dev.reset(new sim::UsbScanner(p)); }
  int Cmd(const std::vector<uint8_t> &c) { return dev->ControlOut(0x40, 4, 0, 0, c.data(), c.size()); }
  // Trims the buffer to what arrived. An error and a zero-length packet both come back empty, so
  // last keeps the raw result to tell them apart.
  std::vector<uint8_t> In(size_t n) {
    std::vector<uint8_t> b(n);
    int r = dev->BulkIn(0x81, b.data(), n);
    b.resize(r < 0 ? 0 : size_t(r));
    last = r;
    return b;
  }
  sim::Profile p = sim::Profile::Reference();
  std::unique_ptr<sim::UsbScanner> dev;
  int last = 0;
};

TEST_F(Wire, CommandTransferAndPhases) {
  p.records[0x60] = std::vector<uint8_t>(36, 0x11);
  Make();
  auto read = Command(0xA8, 0x0102, 0x60, 36);
  // Only the vendor transfer 0x40/4/0/0 of 12 bytes is a command.
  EXPECT_EQ(dev->ControlOut(0x40, 4, 0, 0, read.data(), 11), sim::kUsbStall);
  EXPECT_EQ(dev->ControlOut(0x40, 5, 0, 0, read.data(), 12), sim::kUsbStall);
  EXPECT_EQ(dev->ControlOut(0x41, 4, 0, 0, read.data(), 12), sim::kUsbStall);
  // Refused transfers must leave no entry in the log.
  EXPECT_TRUE(dev->Exchanges().empty());
  uint8_t b[8];
  EXPECT_EQ(dev->BulkIn(0x81, b, 8), sim::kUsbPending);  // nothing owed yet
  ASSERT_EQ(Cmd(read), 12);
  // The data phase in pieces of any size, never merged with the status.
  auto d1 = In(10);
  // Asks for 512 with 26 of the 36 bytes left: the three status bytes must not fill the spare
  // room.
  auto d2 = In(512);
  ASSERT_EQ(d1.size(), 10u);
  ASSERT_EQ(d2.size(), 26u);
  EXPECT_EQ(Be16(d1.data()), 0x0102);  // the reply carries the controller id
  EXPECT_EQ(d2[0], 0x11);
  auto st = In(512);
  // A status is the command's controller id, high byte first, then the status code.
  EXPECT_EQ(st, (std::vector<uint8_t>{0x01, 0x02, 0x00}));
  EXPECT_EQ(dev->BulkIn(0x81, b, 8), sim::kUsbPending);
  auto log = dev->Exchanges();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].transferred, 36u);
  EXPECT_EQ(log[0].status, 0);
  // Data out, then the status; a stray bulk-out when none is expected waits.
  auto send = Command(0xAA, 0x0102, 0x83, 18);
  ASSERT_EQ(Cmd(send), 12);
  // The device still expects 18 bytes here, so no status is ready until both pieces, 10 and 8,
  // have gone out.
  EXPECT_EQ(dev->BulkIn(0x81, b, 8), sim::kUsbPending);
  std::vector<uint8_t> matrix(18, 7);
  EXPECT_EQ(dev->BulkOut(0x02, matrix.data(), 10), 10);
  EXPECT_EQ(dev->BulkOut(0x02, matrix.data() + 10, 8), 8);
  EXPECT_EQ(In(3), (std::vector<uint8_t>{0x01, 0x02, 0x00}));
  EXPECT_EQ(dev->BulkOut(0x02, matrix.data(), 4), sim::kUsbPending);
  // The two pieces are joined and filed under the type from the command.
  EXPECT_EQ(dev->SentRecords().at(0x83), matrix);
  // Wrong endpoints stall.
  EXPECT_EQ(dev->BulkIn(0x82, b, 8), sim::kUsbStall);
  EXPECT_EQ(dev->BulkOut(0x01, b, 8), sim::kUsbStall);
}

TEST_F(Wire, ShortPhaseOnAPacketBoundaryEndsWithAZeroLengthPacket) {
  p.inquiry = sim::MakeInquiry(1024, "X", 0, 0);  // two full packets of 512
  Make();
  auto inq = Command(0xE2, 0x0102, 0, 0);
  // Overwrites the zero length with 0x0800. The host allows 2048 but the record has 1024, so the
  // phase is short, and its last packet is full and cannot mark the end by itself.
  inq[9] = 0x08;  // allocation 2048
  inq[10] = 0x00;
  ASSERT_EQ(Cmd(inq), 12);
  EXPECT_EQ(In(1024).size(), 1024u);
  EXPECT_EQ(In(1024).size(), 0u);  // the zero-length packet ends the phase
  // A result of 0 shows a real empty packet, where an error code would also have left the vector
  // empty.
  EXPECT_EQ(last, 0);
  EXPECT_EQ(In(3).size(), 3u);
  // A short transfer that leaves the host's request open needs none.
  ASSERT_EQ(Cmd(inq), 12);
  EXPECT_EQ(In(2048).size(), 1024u);
  EXPECT_EQ(In(3).size(), 3u);
  EXPECT_EQ(dev->Exchanges()[1].transferred, 1024u);
}

TEST_F(Wire, FaultsOnTheWire) {
  sim::Fault stall;
  stall.kind = sim::FaultKind::Stall;
  stall.opcode = 0xE6;
  // The fault strikes only in the status phase, so the command itself is still accepted with 12.
  stall.phase = sim::Phase::Status;
  p.faults.push_back(stall);
  sim::Fault busy;
  busy.kind = sim::FaultKind::Busy;
  busy.opcode = 0xE7;
  p.faults.push_back(busy);
  Make();
  uint8_t b[8];
  // A halted endpoint stays halted until the host clears it.
  ASSERT_EQ(Cmd(Command(0xE6, 1, 0, 0)), 12);
  EXPECT_EQ(dev->BulkIn(0x81, b, 3), sim::kUsbStall);
  EXPECT_EQ(dev->BulkIn(0x81, b, 3), sim::kUsbStall);
  // This is the standard request that clears an endpoint halt, with the endpoint address as its
  // index. The status survives the stall and is read next.
  EXPECT_EQ(dev->ControlOut(0x02, 1, 0, 0x81, nullptr, 0), 0);
  EXPECT_EQ(dev->BulkIn(0x81, b, 3), 3);
  // Busy: status 2 and the sense 0x9000.
  ASSERT_EQ(Cmd(Command(0xE7, 1, 0, 0)), 12);
  EXPECT_EQ(In(3), (std::vector<uint8_t>{0, 1, 2}));
  auto sense = Command(0xE3, 1, 0, 0);
  sense[10] = 44;
  ASSERT_EQ(Cmd(sense), 12);
  auto s = In(44);
  ASSERT_EQ(s.size(), 44u);
  EXPECT_EQ(s[4], 0x70);
  EXPECT_EQ(s[5], 2);
  EXPECT_EQ(s[7], 0x90);
  EXPECT_EQ(s[8], 0x00);
  In(3);
  // The sense is given once.
  ASSERT_EQ(Cmd(sense), 12);
  EXPECT_EQ(In(44)[7], 0);
  In(3);
  // Unplugged: every call answers no device.
  dev->Unplug();
  EXPECT_TRUE(dev->Unplugged());
  EXPECT_EQ(Cmd(sense), sim::kUsbNoDevice);
  EXPECT_EQ(dev->BulkIn(0x81, b, 3), sim::kUsbNoDevice);
  EXPECT_EQ(dev->BulkOut(0x02, b, 3), sim::kUsbNoDevice);
  EXPECT_EQ(dev->InterruptIn(0x83, b, 8), sim::kUsbNoDevice);
}

TEST_F(Wire, MediaCheckInterruptAndRecords) {
  // One sheet with a single 16-byte line makes the page exactly one block, so the first read also
  // finishes it.
  p.sheets = {sim::Sheet{}};
  p.sheets[0].frontLines = 1;
  p.bytesPerLine = 16;
  Make();
  auto media = Command(0xE8, 1, 0, 0);
  media[10] = 5;
  ASSERT_EQ(Cmd(media), 12);
  // Bit 0 of byte 4 is set while a sheet waits and clears once the page has been read.
  EXPECT_EQ(In(5)[4] & 1, 1);
  In(3);
  auto read = Command(0xA8, 1, 0, 16);
  ASSERT_EQ(Cmd(read), 12);
  EXPECT_EQ(In(16).size(), 16u);
  EXPECT_EQ(In(3)[2], 2);  // end of page with the only block
  ASSERT_EQ(Cmd(media), 12);
  EXPECT_EQ(In(5)[4] & 1, 0);  // the feeder is empty
  In(3);
  // NVM record with the controller id; duplex information.
  auto nvm = Command(0xA8, 0x0A0B, 0x69, 5);
  ASSERT_EQ(Cmd(nvm), 12);
  auto head = In(5);
  EXPECT_EQ(Be16(head.data()), 0x0A0B);
  EXPECT_EQ(head[2], 2);
  EXPECT_EQ(Be16(&head[3]), 256);
  In(3);
  // Interrupt reports queue up; none pending waits.
  uint8_t b[8];
  EXPECT_EQ(dev->InterruptIn(0x83, b, 8), sim::kUsbPending);
  dev->QueueInterruptReport({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(dev->InterruptIn(0x83, b, 8), 8);
  EXPECT_EQ(b[6], 7);
}

TEST_F(Wire, FrontEndsMayCallFromTheirOwnThreads) {
  p.records[0x60] = std::vector<uint8_t>(36, 0);
  Make();
  // Written by the test thread while the watcher polls it, so it must be atomic.
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    while (!stop) {
      (void)dev->Exchanges();
      (void)dev->CurrentSheet();
      (void)dev->Unplugged();
    }
  });
  std::thread host([&] {
    auto read = Command(0xA8, 1, 0x60, 36);
    // Each round completes command, data and status before the next begins. Only this thread
    // drives the wire; the watcher just queries state.
    for (int i = 0; i < 300; ++i) {
      Cmd(read);
      In(36);
      In(3);
    }
  });
  host.join();
  // Set only after the host is done, so polling can overlap the traffic, and before the join,
  // which would otherwise never return.
  stop = true;
  watcher.join();
  // One log entry for each of the 300 commands shows that none was lost or doubled.
  EXPECT_EQ(dev->Exchanges().size(), 300u);
}
