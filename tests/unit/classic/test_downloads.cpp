// The calibration, colour matrix and gamma downloads against a stand-in
// transport: what goes to the device for a small calibration fixture and
// for each gamma rule.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "ClassicDownloads.h"
#include "ClassicModelSupport.h"
#include "StandInIo.h"

namespace {

using namespace classic;
using classictest::Answer;
using classictest::StandInIo;

// Runs the download functions against a scripted transport and checks the bytes they send. A
// Device points the globals pIo and pScanner at its own transport and model, so it must exist
// before a download function is called and stay alive until its record has been read. Each test
// fills the global scan records or tables, makes one call per case, then picks the SENDs of one
// data type out of the transport's log and compares qualifier and payload with values worked out
// here.
struct Device {
  StandInIo io;
  CScanner model;
  explicit Device(const Device_Features *f) : model(f) {
    pIo = &io;
    pScanner = &model;
    dwStatus = dwStatusLong = 0;
  }
  ~Device() {
    pIo = nullptr;
    pScanner = nullptr;
  }
  // The SENDs of one data type: (qualifier, payload).
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> Sends(uint8_t type) const {
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> v;
    for (const auto &s : io.sent)
      if (s.block[0] == CMD_SEND && s.block[2] == type) v.push_back({uint16_t(s.block[4] << 8 | s.block[5]), s.out});
    return v;
  }
  bool ReadOf(uint8_t type) const {
    for (const auto &s : io.sent)
      if (s.block[0] == CMD_READ && s.block[2] == type) return true;
    return false;
  }
};

// Feature lists end with 0, so this one holds no feature at all.
const Device_Features kNone[] = {0};

// An empty payload serves for commands that bring no data back, such as the gain SENDs.
Answer A(std::vector<uint8_t> data = {}) {
  Answer a;
  a.data = std::move(data);
  return a;
}

// Width 8, 3 lines, one byte per sample; every sample of column c is
// (c + 1) * 16 (a single-channel fixture) so the trimmed mean is
// (c + 1) * 16 << 8.
std::vector<uint8_t> Info(uint8_t state, uint8_t flags, uint16_t r, uint16_t g, uint16_t b, uint8_t lines = 3,
                          uint16_t width = 8, uint8_t bps = 1) {
  std::vector<uint8_t> i(32, 0);
  // Words in this block are high byte first, so width 8 is stored as 00 08.
  i[0] = uint8_t(width >> 8), i[1] = uint8_t(width), i[2] = bps, i[3] = lines, i[4] = state, i[5] = flags;
  i[9] = uint8_t(r >> 8), i[10] = uint8_t(r), i[11] = uint8_t(g >> 8), i[12] = uint8_t(g);
  i[13] = uint8_t(b >> 8), i[14] = uint8_t(b);
  return i;
}

std::vector<uint8_t> Raw(uint32_t columns, uint32_t rows, std::function<uint8_t(uint32_t)> sample) {
  std::vector<uint8_t> v(size_t(columns) * rows);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < columns; ++c) v[size_t(r) * columns + c] = sample(c);
  return v;
}

// Works in 64 bits because target << 22 leaves 32 bits from target 1024 on (1024 << 22 is 2^32). A
// mean of 0 divides by 1 instead. The result is held to 0x4000..0xFFFF: target 300 with mean 128
// << 8 gives 38400, while mean 16 << 8 gives 307200 and is cut to 0xFFFF.
uint16_t Gain(uint64_t target, uint64_t mean) {
  uint64_t g = (target << 22) / (mean ? mean : 1);
  return uint16_t(g < 0x4000 ? 0x4000 : g > 0xFFFF ? 0xFFFF : g);
}

// Gains travel low byte first, unlike the words of the info block and the colour matrix.
std::vector<uint8_t> LE(const std::vector<uint16_t> &g) {
  std::vector<uint8_t> v;
  for (uint16_t x : g) v.push_back(uint8_t(x)), v.push_back(uint8_t(x >> 8));
  return v;
}

TEST(ClassicCalibration, SingleChannelGains) {
  classictest::OpenInquiry();
  Device d(kNone);
  gNewScanParameter = classictest::Colour300();
  gNewScanParameter.ScanMode = 2, gNewScanParameter.BitPerPixel = 8;
  gSaveScanParameter = gNewScanParameter;
  // The three targets in the info block differ (300, 200, 100), so the gains show which one the
  // filter picked. The filter is set after the records were copied, so only the saved record
  // carries it here.
  gSaveScanParameter.ColorFilter = 1;  // the red target
  // The answers follow the order of the commands: info block, raw data, gain SEND.
  d.io.script = {A(Info(1, 0, 300, 200, 100)), A(Raw(8, 3, [](uint32_t c) { return uint8_t((c + 1) * 16); })),
                 A()};
  ASSERT_TRUE(DoCalibration(&gNewScanParameter));
  auto sends = d.Sends(DT_CALIBRATION_GAIN);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].first, 2);
  std::vector<uint16_t> expected;
  // Target 300 gives 307200 / (c + 1), so columns 0 to 3 end at the upper limit and columns 4 to 7
  // fall from 61440 to 38400.
  for (uint32_t c = 0; c < 8; ++c) expected.push_back(Gain(300, ((c + 1) * 16) << 8));
  EXPECT_EQ(sends[0].second, LE(expected));
  EXPECT_TRUE(+d.ReadOf(DT_CALIBRATION_GREY));
}

// With flag bit 0 set, the gains go out as three SENDs with qualifiers 0, 1 and 2. With it clear
// there is a single SEND with qualifier 2, and it carries the gains of plane 0.
TEST(ClassicCalibration, ColourPlanesWithAndWithoutFlagBit0) {
  for (uint8_t flags : {uint8_t(0x01), uint8_t(0x00)}) {
    SCOPED_TRACE(testing::Message() << "flags " << int(flags));
    classictest::OpenInquiry();
    Device d(kNone);
    gNewScanParameter = gSaveScanParameter = classictest::Colour300();
    // Width 8, 6 lines of 24 columns: rows 2; column j holds j + 1.
    d.io.script = {A(Info(1, flags, 1000, 2000, 3000, 6)),
                   A(Raw(24, 2, [](uint32_t c) { return uint8_t(c + 1); })), A(), A(), A()};
    ASSERT_TRUE(DoCalibration(&gNewScanParameter));
    EXPECT_TRUE(+d.ReadOf(DT_CALIBRATION_COLOUR));
    auto sends = d.Sends(DT_CALIBRATION_GAIN);
    std::vector<std::vector<uint16_t>> planes(3);
    const uint16_t targets[3] = {1000, 2000, 3000};
    // The 24 columns are 8 pixels of three interleaved samples, so column 4 belongs to plane 1 and
    // is measured against target 2000.
    for (uint32_t j = 0; j < 24; ++j) planes[j % 3].push_back(Gain(targets[j % 3], (j + 1) << 8));
    if (flags & 1) {
      ASSERT_EQ(sends.size(), 3u);
      for (unsigned p = 0; p < 3; ++p) {
        EXPECT_EQ(sends[p].first, p);
        EXPECT_EQ(sends[p].second, LE(planes[p]));
      }
    } else {
      ASSERT_EQ(sends.size(), 1u);
      EXPECT_EQ(sends[0].first, 2);
      EXPECT_EQ(sends[0].second, LE(planes[0]));
    }
  }
}

TEST(ClassicCalibration, EdgeRows) {
  struct Row {
    const char *name;
    std::vector<uint8_t> info;
    uint16_t ext;
    bool reads;        // the raw data is read
    bool ok;
    uint16_t gain0;    // first gain sent (0: none sent)
    uint32_t status;   // long status after the call
  } rows[] = {
      {"state 3, bit 14 clear: not needed", Info(3, 0, 300, 300, 300), 0, false, true, 0, 0},
      {"state 2, bit 14 set: not needed", Info(2, 0, 300, 300, 300), 0x4000, false, true, 0, 0},
      {"state 1, bit 14 set: runs", Info(1, 0, 300, 300, 300), 0x4000, true, true, Gain(300, 1), 0},
      {"average 0 gives the highest gain", Info(1, 0, 5, 5, 5), 0, true, true, 0xFFFF, 0},
      {"target 1024 does not wrap", Info(1, 0, 1024, 1024, 1024), 0, true, true, 0xFFFF, 0},
      {"red target 0 sends unity gains", Info(1, 0x01, 0, 300, 300, 6), 0, true, true, 0x4000, 0},
      {"flag bits 4 and 0 as 1 and 0 still sends gains", Info(1, 0x10, 300, 300, 300), 0, true, true, 0xFFFF, 0},
      {"0 lines refused", Info(1, 0, 300, 300, 300, 0), 0, false, false, 0, KZ_L_PARAMETER},
      {"raw data beyond one READ refused", Info(1, 0, 300, 300, 300, 255, 0xFFFF, 2), 0, false, false, 0,
       KZ_L_PARAMETER},
      {"3 bytes per sample refused", Info(1, 0, 300, 300, 300, 3, 8, 3), 0, false, false, 0, KZ_L_PARAMETER},
  };
  // Rows share the global records, so each iteration sets up the inquiry, the device and both
  // records afresh.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    classictest::OpenInquiry();
    Device d(kNone);
    gNewScanParameter = gSaveScanParameter = classictest::Colour300();
    // The row's name selects the mode: a row with "red target" in its name stays in colour, the
    // others become grey. Renaming a row can therefore change what it tests.
    const bool colour = std::string(r.name).find("red target") != std::string::npos;
    if (!colour) gNewScanParameter.ScanMode = gSaveScanParameter.ScanMode = 2;
    gNewScanParameter.ExtScanParam = r.ext;
    // The raw data answer is empty, which stands for an average of 0. Five answers cover the
    // longest run: info, raw data and three gain SENDs. A refused row gets no further than the
    // info block.
    d.io.script = {A(r.info), A(), A(), A(), A()};
    EXPECT_EQ(DoCalibration(&gNewScanParameter), r.ok);
    // Either raw data type counts, since the colour row reads a different one from the grey rows.
    EXPECT_EQ(+d.ReadOf(DT_CALIBRATION_GREY) || d.ReadOf(DT_CALIBRATION_COLOUR), r.reads);
    auto sends = d.Sends(DT_CALIBRATION_GAIN);
    // Gains are never below 0x4000, so 0 is free to mean that nothing may be sent.
    if (r.gain0) {
      ASSERT_FALSE(sends.empty());
      EXPECT_EQ(uint16_t(sends[0].second[0] | sends[0].second[1] << 8), r.gain0);
    } else {
      EXPECT_TRUE(sends.empty());
    }
    // Device cleared the status when it was built, so a value found here comes from this row's
    // call.
    EXPECT_EQ(dwStatusLong, r.status);
  }
}

TEST(ClassicColourMatrix, Words) {
  struct Row {
    uint8_t mode, filter;
    // Nine words in row order. Mode 6 has its own three rows, mode 2 without a filter repeats the
    // first of them three times, and filter 4 or mode 4 gives a diagonal matrix.
    std::vector<uint16_t> words;  // device words, big-endian
  } rows[] = {
      {6, 0, {0x012B, 0x024B, 0x0072, 0x01F4, 0x11A2, 0x1051, 0x10A8, 0x114B, 0x01F4}},
      {2, 0, {0x012B, 0x024B, 0x0072, 0x012B, 0x024B, 0x0072, 0x012B, 0x024B, 0x0072}},
      {2, 4, {0x0400, 0, 0, 0, 0x0400, 0, 0, 0, 0x0400}},
      {4, 0, {0x0400, 0, 0, 0, 0x0400, 0, 0, 0, 0x0400}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << int(r.mode) << " filter " << int(r.filter));
    Device d(kNone);
    gNewScanParameter.ScanMode = r.mode, gNewScanParameter.ColorFilter = r.filter;
    ASSERT_TRUE(DoSendYCCMatrix());
    auto sends = d.Sends(DT_COLOUR_MATRIX);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].first, 0);
    std::vector<uint8_t> expected;
    // 0x012B goes out as 01 2B.
    for (uint16_t w : r.words) expected.push_back(uint8_t(w >> 8)), expected.push_back(uint8_t(w));
    EXPECT_EQ(sends[0].second, expected);
  }
}

TEST(ClassicGamma, WireFormsAndTableChoice) {
  static const Device_Features f44[] = {44, 0}, f28[] = {28, 0}, f6[] = {6, 0}, f34[] = {34, 0};
  struct Row {
    const char *name;
    const Device_Features *features;
    uint8_t inquiry91, mode, filter;
    // The qualifier of a single grey table is the filter less one: filter 2 sends table 2 with
    // qualifier 1, and filter 9, which has no table, sends the identity with qualifier 8. Feature
    // 28 repeats the grey table for qualifiers 0 to 2.
    std::vector<std::pair<uint8_t, uint16_t>> tables;  // (store index or 4 identity, qualifier)
    uint32_t length;
    bool inverted;
  } rows[] = {
      {"colour, one byte", kNone, 0x80, 4, 0, {{1, 0}, {2, 1}, {3, 2}}, 256, false},
      {"colour, 16 bits with a zero byte", kNone, 8, 4, 0, {{1, 0}, {2, 1}, {3, 2}}, 512, false},
      {"colour, 16 bits doubled", kNone, 16, 4, 0, {{1, 0}, {2, 1}, {3, 2}}, 512, false},
      {"line art inverted", kNone, 0x80, 0, 0, {{1, 0}, {2, 1}, {3, 2}}, 256, true},
      {"line art with feature 34", f34, 0x80, 0, 0, {{1, 0}, {2, 1}, {3, 2}}, 256, false},
      {"grey filter 2", kNone, 0x80, 2, 2, {{2, 1}}, 256, false},
      {"grey filter 2, feature 28", f28, 0x80, 2, 2, {{2, 0}, {2, 1}, {2, 2}}, 256, false},
      {"YCC, feature 6", f6, 0x80, 6, 0, {{4, 0}, {4, 1}, {4, 2}}, 256, false},
      {"grey filter 2, feature 44", f44, 0x80, 2, 2, {{4, 1}}, 256, false},
      {"colour, feature 44", f44, 0x80, 4, 0, {{4, 0}, {4, 1}, {4, 2}}, 256, false},
      {"filter outside the store", kNone, 0x80, 2, 9, {{4, 8}}, 256, false},
  };
  // Gives the tables the rows use different contents, so a wrong choice shows: entry 10 is 21 in
  // table 1, 32 in table 2 and 43 in table 3, against 10 in the identity.
  for (unsigned t = 0; t < 8; ++t)
    for (unsigned i = 0; i < 256; ++i) bGammaTable[t][i] = uint8_t(i * (t + 1) + t);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    classictest::OpenInquiry();
    // Set after OpenInquiry so that the row's value stands whatever the helper writes. It decides
    // the wire form: 0x80 one byte per entry, 8 and 16 two bytes.
    InquiryData[91] = r.inquiry91;
    Device d(r.features);
    gNewScanParameter.ScanMode = r.mode, gNewScanParameter.ColorFilter = r.filter;
    ASSERT_TRUE(DoSendGammaTable());
    auto sends = d.Sends(DT_GAMMA);
    ASSERT_EQ(sends.size(), r.tables.size());
    for (size_t k = 0; k < sends.size(); ++k) {
      EXPECT_EQ(sends[k].first, r.tables[k].second);
      ASSERT_EQ(sends[k].second.size(), r.length);
      std::vector<uint8_t> expected;
      for (unsigned i = 0; i < 256; ++i) {
        const uint8_t v = r.tables[k].first < 4 ? bGammaTable[r.tables[k].first][i] : uint8_t(i);
        if (r.length == 256) {
          expected.push_back(v);
        } else {
          // An entry of 0x35 travels as 00 35 when byte 91 is 8 and as 35 35 when it is 16.
          expected.push_back(r.inquiry91 == 8 ? 0 : v);
          expected.push_back(v);
        }
      }
      // Inversion is the bitwise complement of each byte sent, so 0x01 becomes 0xFE. Feature 34
      // turns it off for line art.
      if (r.inverted)
        for (auto &b : expected) b = uint8_t(~b);
      EXPECT_EQ(sends[k].second, expected) << "table " << k;
    }
  }
  // The tables are global, so they are left as the identity for whatever test runs next.
  for (auto &table : bGammaTable)
    for (unsigned i = 0; i < 256; ++i) table[i] = uint8_t(i);
}

}  // namespace
