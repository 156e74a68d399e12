// Builders for the model class tables: inquiry bytes, NVM edges, scan
// parameter records, the debug configuration file, and access to the
// model object's protected records.
#ifndef TESTS_UNIT_CLASSIC_MODELFIXTURES_H
#define TESTS_UNIT_CLASSIC_MODELFIXTURES_H

#include <ctype.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "CScanner.h"
#include "KzDrvState.h"

namespace modeltest {

// Cached inquiry record: byte and big-endian word setters by position.
struct InquiryBuilder {
  InquiryBuilder() {
    memset(classic::InquiryData, 0, sizeof classic::InquiryData);
    // Pixel alignments of every mode 1 (positions 54 to 59).
    for (unsigned i = 54; i <= 59; ++i) classic::InquiryData[i] = 1;
  }
  InquiryBuilder &Byte(unsigned at, uint8_t v) {
    classic::InquiryData[at] = v;
    return *this;
  }
  InquiryBuilder &Word(unsigned at, uint16_t v) {
    classic::InquiryData[at] = uint8_t(v >> 8);
    classic::InquiryData[at + 1] = uint8_t(v);
    return *this;
  }
};

// A scan parameter record: 300 dpi colour, letter width, flatbed.
struct SParam {
  tagScanParameter r;
  SParam() {
    memset(&r, 0, sizeof r);
    r.XRes = r.YRes = 300;
    r.ScanMode = 4;
    r.BitPerPixel = 24;
    r.Width = 2550;
    r.Length = 3300;
    r.PixelNum = 2550;
    r.LineNum = 3300;
  }
  SParam &Mode(uint8_t mode, uint8_t bits) {
    r.ScanMode = mode;
    r.BitPerPixel = bits;
    return *this;
  }
  SParam &Method(uint8_t m) {
    r.ScanMethod = m;
    return *this;
  }
  SParam &Res(uint16_t x, uint16_t y) {
    r.XRes = x;
    r.YRes = y;
    return *this;
  }
  SParam &Pixels(uint16_t p) {
    r.PixelNum = p;
    return *this;
  }
  operator const tagScanParameter *() const { return &r; }
};

// The model object's protected records, read and written from tests.
struct ModelAccess : classic::CScanner {
  static tagScanParameter &New(classic::CScanner *s) { return s->*(&ModelAccess::NewScanParameter); }
  static tagScanParameter &Save(classic::CScanner *s) { return s->*(&ModelAccess::SaveScanParameter); }
  static uint8_t &Quality(classic::CScanner *s) { return s->*(&ModelAccess::bQualityMode); }
  static uint32_t &MultiFeed(classic::CScanner *s) { return s->*(&ModelAccess::dwDuplexMultiFeedStyle); }
  static int32_t &LeadingEdgeDifference(classic::CScanner *s) { return s->*(&ModelAccess::iLeadingEdgeDifference); }
  static int32_t &SideEdgeDifference(classic::CScanner *s) { return s->*(&ModelAccess::iSideEdgeDifference); }
};

// The debug configuration at its fixed path (each test has a private /tmp).
inline const char *kConfPath = "/tmp/DrvLog/Debug.conf";
inline void WriteConf(const std::string &text, mode_t mode = 0600) {
  mkdir("/tmp/DrvLog", 0700);
  unlink(kConfPath);
  std::ofstream(kConfPath) << text;
  chmod(kConfPath, mode);
}
inline void RemoveConf() { unlink(kConfPath); }

// A table row's test name from its name text.
template <class Row>
std::string RowName(const ::testing::TestParamInfo<Row> &info) {
  std::string n = info.param.name;
  for (char &c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

// Rows leave the values they do not check negative.
inline void ExpectIfSet(const char *what, long want, long got) {
  if (want >= 0) {
    EXPECT_EQ(got, want) << what;
  }
}

}  // namespace modeltest

#endif
