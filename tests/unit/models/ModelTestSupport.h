// Inquiry profiles and scan parameters for the model and parameter-check
// tests.
#ifndef KZ_TEST_MODELTESTSUPPORT_H
#define KZ_TEST_MODELTESTSUPPORT_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/KZ_InquiryData.h"
#include "kzlld.h"
#include "log/DbgPrint.h"
#include "platform/KzPlatform.h"

namespace kztest {

// A version-2 inquiry reply with a capable default device: every plain image
// kind, all scan methods, 75 to 600 dpi, units 1, X/Y may differ.
struct InquiryProfile {
  std::vector<uint8_t> b;
  std::vector<uint8_t> eat;

  InquiryProfile() : b(kz::KZ_INQUIRY_DATA_SIZE, 0), eat(7, 0) {
    b[2] = 2;
    Be16(3, kz::KZ_INQUIRY_DATA_SIZE);
    Be24(51, 0x000FBF);             // line art, halftone, ED, grey, colour, dyn. line art
    Be16(54, 0x00FC);               // every scan method
    Be16(58, 600);
    Be16(60, 600);
    Be16(62, 600);
    Be16(94, 75);
    for (int i = 70; i <= 75; ++i) b[i] = 1;
    for (int i = 112; i <= 119; ++i) b[i] = 1;
    b[88] = 0x04;
    eat[0] = 7;
  }
  InquiryProfile &Set(size_t off, uint8_t v) {
    b[off] = v;
    return *this;
  }
  InquiryProfile &Be16(size_t off, uint16_t v) {
    PutBE16(&b[off], v);
    return *this;
  }
  InquiryProfile &Be24(size_t off, uint32_t v) {
    PutBE24(&b[off], v);
    return *this;
  }
  InquiryProfile &Or(size_t off, uint8_t v) {
    b[off] |= v;
    return *this;
  }
  InquiryProfile &Clear(size_t off, uint8_t v) {
    b[off] &= uint8_t(~v);
    return *this;
  }
};

// A scan parameter of pixels x lines at xres x yres (window in 300 dpi).
inline SCANPARAMETER_UNION Param(uint32_t mode, uint8_t bits, uint16_t xres, uint16_t yres, uint32_t pixels,
                                 uint32_t lines) {
  SCANPARAMETER_UNION p;
  memset(&p, 0, sizeof p);
  p.Version = 200;
  p.Size = sizeof p;
  p.BaseRes = 300;
  p.XRes = xres;
  p.YRes = yres;
  p.PixelNum = pixels;
  p.LineNum = lines;
  p.Width = int32_t(uint64_t(pixels) * 300 / xres);
  p.Length = uint32_t(uint64_t(lines) * 300 / yres);
  p.BytesPerLine = uint32_t(uint64_t(pixels) * bits / 8);
  p.ScanMode = mode;
  p.BitsPerPixel = bits;
  p.ScanMethod = 1;
  return p;
}

// A configuration file of its own for the model keys.
class ModelConfigFile {
 public:
  ModelConfigFile() {
    char tmpl[] = "/tmp/kzmodelXXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "";
    path_ = dir_ + "/Debug.conf";
    snprintf(kz::CONFIG_FILE, sizeof kz::CONFIG_FILE, "%s", path_.c_str());
  }
  ~ModelConfigFile() {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
    kz::CONFIG_FILE[0] = 0;
  }
  void Write(const char *text) {
    FILE *f = fopen(path_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
  }
  void Remove() { unlink(path_.c_str()); }

 private:
  std::string dir_, path_;
};

}  // namespace kztest

#endif
