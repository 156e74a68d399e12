/*
 * Builds the shading gains, the colour matrix and the gamma tables and sends them to the device.
 * Each sender takes its choices from gNewScanParameter and sends through pIo; when a command fails
 * it calls CarryDeviceStatus and returns false. DoCalibration is the one that reads first: the
 * calibration information, then the raw samples, which become one average per column, one gain per
 * average and one or three planes to send. The debug level adds dump files and changes nothing in
 * what is sent.
 */
#include "ClassicDownloads.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <vector>

#include "CScanner.h"
#include "IoObject.h"
#include "KzDrvState.h"
#include "dbg.h"
#include "engine/CalibrationMath.h"

namespace classic {

namespace {

// Skips the calibration only while bit 0x4000 of ExtScanParam is clear; with the bit set, just
// state 1 runs it.
constexpr uint8_t kNotNeeded = 3;
constexpr uint16_t kUnityGain = 0x4000;
// The READ length field holds 24 bits.
constexpr uint64_t kMaxReadLength = (uint64_t(1) << 24) - 1;

void SaveFile(const char *name, const void *data, size_t length) {
  kz::DebugSaveFileBin(name, data, unsigned(length), 0x101);
}

// The dump header of the calibration files, little-endian.
void DumpHeader(uint8_t *h, unsigned channels, unsigned bits, unsigned linesPerChannel, unsigned width,
                uint32_t samplesPerLine, unsigned bytesPerChannelLine, uint32_t dataBytes, uint32_t flags) {
  // Bytes that no field below writes stay zero. The caller's buffer must hold
  // kCalibrationDumpHeader bytes.
  memset(h, 0, kCalibrationDumpHeader);
  memcpy(h, "CALI", 4);
  auto le16 = [h](unsigned at, uint32_t v) { h[at] = uint8_t(v), h[at + 1] = uint8_t(v >> 8); };
  auto le32 = [h](unsigned at, uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) h[at + i] = uint8_t(v >> (8 * i));
  };
  le16(4, channels);
  le16(6, bits);
  le16(8, linesPerChannel);
  le16(10, width);
  // The sample count can pass 16 bits, so its low half goes here and bits 16 to 23 go to byte 33.
  // A count of 90000 (0x15F90) is stored as 0x5F90 at 12 and 1 at 33.
  le16(12, samplesPerLine & 0xFFFF);
  le16(14, bytesPerChannelLine);
  le32(16, dataBytes);
  le32(20, flags);
  h[33] = uint8_t(samplesPerLine >> 16);
}

void SaveRawDumps(const CALIBRATIONINFO &info, const uint8_t *raw, size_t rawBytes, bool colour) {
  char text[128];
  const int n = snprintf(text, sizeof text, "CaliRaw\nbyte per pixel = %i\nWidth = %i\nLength = %i\n",
                         int(info.BytesPerSample()), int(info.Width()), int(info.Lines()));
  // The longest possible text is well under 128 bytes, so n is the number of characters really in
  // the buffer; a negative n saves an empty file.
  SaveFile("CaliRaw.txt", text, n > 0 ? size_t(n) : 0);
  SaveFile("Cali.Raw", raw, rawBytes);
  const unsigned channels = colour ? 3 : 1;
  const unsigned w = info.Width(), bps = info.BytesPerSample();
  std::vector<uint8_t> out(kCalibrationDumpHeader + rawBytes * (colour ? 1 : 3));
  if (colour) {
    // In a colour scan Lines() counts the lines of all three channels together, so 48 lines are
    // written as 16 per channel.
    DumpHeader(out.data(), 3, bps == 2 ? 16 : 8, info.Lines() / channels, w, 3 * w, bps * w, uint32_t(rawBytes),
               info.Flags());
    memcpy(out.data() + kCalibrationDumpHeader, raw, rawBytes);
  } else {
    DumpHeader(out.data(), 3, bps == 2 ? 16 : 8, info.Lines(), w, 3 * w, bps * w, uint32_t(rawBytes * 3), 1);
    for (size_t i = 0; i < rawBytes; ++i)
      for (unsigned k = 0; k < 3; ++k) out[kCalibrationDumpHeader + 3 * i + k] = raw[i];
  }
  SaveFile("CaliH.Raw", out.data(), out.size());
}

// Expects the gains plane by plane, with plane p starting at p * width. Without three planes only
// the first one is meaningful for the dump, and it is repeated to fill the combined file.
void SaveGainDumps(const std::vector<uint16_t> &gains, unsigned width, uint32_t columns, bool threePlanes) {
  static const char *const kNames[3] = {"CaliR.Raw", "CaliG.Raw", "CaliB.Raw"};
  std::vector<uint8_t> plane(size_t(width) * 2);
  const unsigned planes = threePlanes ? 3 : 1;
  for (unsigned p = 0; p < planes; ++p) {
    for (unsigned i = 0; i < width; ++i) {
      plane[2 * i] = uint8_t(gains[size_t(p) * width + i]);
      plane[2 * i + 1] = uint8_t(gains[size_t(p) * width + i] >> 8);
    }
    SaveFile(kNames[p], plane.data(), plane.size());
  }
  const uint32_t dataBytes = threePlanes ? columns * 2 : width * 6;
  std::vector<uint8_t> out(kCalibrationDumpHeader + dataBytes);
  DumpHeader(out.data(), 3, 16, 1, width, threePlanes ? width * 3 : width * 6, width * 2, dataBytes, 0);
  uint8_t *d = out.data() + kCalibrationDumpHeader;
  for (uint32_t i = 0; i < dataBytes / 2; ++i) {
    // The modulo wraps the single plane: with a width of 4, sample 5 takes gain 1 again.
    const uint16_t g = threePlanes ? gains[i] : gains[i % width];
    d[2 * i] = uint8_t(g), d[2 * i + 1] = uint8_t(g >> 8);
  }
  SaveFile("CaliF.Raw", out.data(), out.size());
}

// Ends the paths that got past the checks and the raw read. The endorser data is processed only
// after a success and for scan methods below 11, and its result then becomes the result of the
// whole calibration.
bool Finish(bool ok, const tagScanParameter *parameter) {
  if (ok && parameter && parameter->ScanMethod < 11) ok = pIo->ProcessEndoserData();
  DbgPrintf(1, "<=DoCalibration ret=%d", ok ? 1 : 0);
  return ok;
}

}  // namespace

bool DoCalibration(const tagScanParameter *parameter) {
  DbgPrintf(1, "=>DoCalibration");
  CALIBRATIONINFO info;
  memset(&info, 0, sizeof info);
  if (!pIo->Read(info.bytes, sizeof info.bytes, DT_CALIBRATION, 0)) {
    CarryDeviceStatus();
    DbgPrintf(1, "<=DoCalibration ret=%d", 0);
    return false;
  }
  const tagScanParameter &n = gNewScanParameter;
  // State 0, for example, runs the calibration in an ordinary job but not in one with bit 0x4000
  // set.
  const bool runs = (n.ExtScanParam & 0x4000) ? info.State() == 1 : info.State() != kNotNeeded;
  if (!runs) {
    DbgPrintf(1, "=>Calibration is not need");
    return Finish(true, parameter);
  }
  const uint32_t width = info.Width();
  const uint32_t bps = info.BytesPerSample();
  const uint32_t lines = info.Lines();
  // Modes from 3 up are colour. A lower mode is calibrated as colour only with no colour filter,
  // and then only if the model has feature 27, or feature 26 together with flag 0x08 of the
  // information.
  bool colour = n.ScanMode >= 3;
  if (!colour) {
    if (pScanner->GetFeature(27))
      colour = n.ColorFilter == 0;
    else
      colour = pScanner->GetFeature(26) && n.ColorFilter == 0 && (info.Flags() & 0x08);
  }
  // A colour row holds width * 3 interleaved samples. Width 5000, 2 bytes and 48 lines give 15000
  // columns, 16 rows and 480000 raw bytes. Fewer than three colour lines give no row at all and
  // are refused below.
  const uint32_t columns = colour ? width * 3 : width;
  const uint32_t rows = colour ? lines / 3 : lines;
  const uint64_t rawBytes = uint64_t(width) * bps * lines;
  // Data that one READ cannot carry, or none at all, cannot be calibrated.
  if (rows == 0 || rawBytes == 0 || rawBytes > kMaxReadLength || (bps != 1 && bps != 2)) {
    DbgPrintf(1, "Calibration information refused: width %u, bytes %u, lines %u", unsigned(width), unsigned(bps),
              unsigned(lines));
    // No device command failed here, so the status pair is set directly instead of being taken
    // from the device.
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
    DbgPrintf(1, "<=DoCalibration ret=%d", 0);
    return false;
  }
  std::vector<uint16_t> average, samples, gains;
  std::vector<uint8_t> raw;
  try {
    average.assign(columns + 100, 0);
    raw.assign(size_t(rawBytes), 0);
    samples.assign(rows + 100, 0);
    // Unity gains, so that no column is ever sent undefined.
    gains.assign(columns + 100, kUnityGain);
  } catch (const std::bad_alloc &) {
    SetStatusWords(KZ_S_NO_MEMORY, KZ_L_NO_MEMORY);
    DbgPrintf(1, "<=DoCalibration ret=%d", 0);
    return false;
  }
  DbgPrintf(1, "Calibration data");
  if (!pIo->Read(raw.data(), uint32_t(rawBytes), colour ? DT_CALIBRATION_COLOUR : DT_CALIBRATION_GREY, 0)) {
    CarryDeviceStatus();
    DbgPrintf(1, "<=DoCalibration ret=%d", 0);
    return false;
  }
  if (kz::gdwDebugLevel >= 2) SaveRawDumps(info, raw.data(), raw.size(), colour);
  // Lines() is a single byte, so rows is at most 255 and this cap drops no sample.
  const uint8_t count = uint8_t(rows > 255 ? 255 : rows);
  for (uint32_t c = 0; c < columns; ++c) {
    for (uint32_t r = 0; r < rows; ++r) {
      // Rows lie one after another. With 15000 columns of 2 bytes, column 2 of row 1 starts at 4 +
      // 30000 = 30004. One-byte samples move to the high byte, so 0x80 counts as 0x8000 and both
      // sizes share one scale; two-byte samples are little-endian.
      const size_t at = bps == 1 ? c + size_t(r) * columns : 2 * size_t(c) + size_t(r) * 2 * columns;
      samples[r] = bps == 1 ? uint16_t(raw[at] << 8) : uint16_t(raw[at] | raw[at + 1] << 8);
    }
    const uint16_t a = kz::BubbleSort(samples.data(), count);
    // A column that averages to zero is stored as 1, so CalibrationGain is not handed a zero
    // average.
    average[c] = a ? a : 1;
  }
  if (!colour) {
    // The filter comes from gSaveScanParameter here, not from the normalised record used above.
    // Filter 1 takes target 0, filter 3 takes target 2 and the others take target 1.
    const uint8_t f = gSaveScanParameter.ColorFilter;
    const uint16_t target = info.Target(f == 1 ? 0 : f == 3 ? 2 : 1);
    for (uint32_t c = 0; c < columns; ++c) gains[c] = kz::CalibrationGain(target, average[c]);
  } else if (info.Target(0) != 0) {
    // Turns the interleaved averages into planes: with width 5000, average 7 is column 2 of plane
    // 1 and lands in gains[5002]. When target 0 is zero this is skipped and the unity gains are
    // sent.
    for (uint32_t j = 0; j < columns; ++j)
      gains[j / 3 + size_t(width) * (j % 3)] = kz::CalibrationGain(info.Target(j % 3), average[j]);
  }
  DbgPrintf(1, "Calibration send");
  std::vector<uint8_t> wire(size_t(width) * 2);
  // The planes share one wire buffer, so each must be sent before the next is built. Gains go out
  // low byte first.
  auto sendPlane = [&](unsigned plane, uint16_t qualifier) {
    for (uint32_t i = 0; i < width; ++i) {
      const uint16_t g = gains[size_t(plane) * width + i];
      wire[2 * i] = uint8_t(g);
      wire[2 * i + 1] = uint8_t(g >> 8);
    }
    return pIo->Send(wire.data(), uint32_t(wire.size()), DT_CALIBRATION_GAIN, qualifier);
  };
  // Without flag 0x01 only plane 0 is sent, under qualifier 2.
  const bool threePlanes = colour && (info.Flags() & 0x01);
  bool ok;
  if (threePlanes)
    ok = sendPlane(0, 0) && sendPlane(1, 1) && sendPlane(2, 2);
  else
    ok = sendPlane(0, 2);
  if (!ok) CarryDeviceStatus();
  if (kz::gdwDebugLevel >= 1) SaveGainDumps(gains, width, columns, threePlanes);
  return Finish(ok, parameter);
}

void YCCMatrixRecord(uint8_t out[18]) {
  const tagScanParameter &n = gNewScanParameter;
  const double yr = fYCCComponents[0], yg = fYCCComponents[1], yb = fYCCComponents[2];
  double m[9];
  if (n.ScanMode == 6) {
    // The second row is (R - Y) / 1.402 and the third (B - Y) / 1.772. With weights 0.299, 0.587
    // and 0.114 the factors of R and B there come to 0.5, and both rows sum to zero, so a neutral
    // grey gives no colour difference.
    const double r[9] = {yr, yg, yb, (1 - yr) / 1.402, -yg / 1.402, -yb / 1.402, -yr / 1.772, -yg / 1.772, (1 - yb) / 1.772};
    memcpy(m, r, sizeof m);
  } else if (n.ScanMode < 3 && n.ColorFilter == 0) {
    // All three rows are the luminance row, so each output channel carries the same grey value.
    const double r[9] = {yr, yg, yb, yr, yg, yb, yr, yg, yb};
    memcpy(m, r, sizeof m);
  } else {
    const double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(m, r, sizeof m);
  }
  for (unsigned i = 0; i < 9; ++i) {
    const uint16_t w = kz::ConvertDoubleToColorMatrixWord(m[i]);
    memcpy(out + 2 * i, &w, 2);
  }
}

bool DoSendYCCMatrix() {
  DbgPrintf(1, "=>DoSendYCCMatrix");
  uint8_t record[18];
  YCCMatrixRecord(record);
  const bool ok = pIo->Send(record, sizeof record, DT_COLOUR_MATRIX, 0);
  if (!ok) CarryDeviceStatus();
  DbgPrintf(1, "<=DoSendYCCMatrix ret=%d", ok ? 1 : 0);
  return ok;
}

// First chooses which table goes to which qualifier, then builds and sends the tables one by one.
// The first failed send stops the loop, and the remaining tables are not sent.
bool DoSendGammaTable() {
  DbgPrintf(1, "=>DoSendGammaTable");
  const tagScanParameter &n = gNewScanParameter;
  const uint8_t m = n.ScanMode;
  // The identity index stands in for a filter the store has no table for.
  constexpr uint8_t kIdentity = 4;
  const uint8_t f = n.ColorFilter <= 3 ? n.ColorFilter : kIdentity;
  struct Pair {
    uint8_t index;
    uint16_t qualifier;
  } pairs[3];
  unsigned count = 3;
  if (m == 6 && pScanner->GetFeature(6)) {
    pairs[0] = {kIdentity, 0}, pairs[1] = {kIdentity, 1}, pairs[2] = {kIdentity, 2};
  } else if (pScanner->GetFeature(44) && (m == 2 || m == 4)) {
    if (m == 4 || f == 0) {
      pairs[0] = {kIdentity, 0}, pairs[1] = {kIdentity, 1}, pairs[2] = {kIdentity, 2};
    } else {
      // ColorFilter is not zero on this path, so the subtraction cannot wrap: filters 1 to 3 give
      // qualifiers 0 to 2.
      pairs[0] = {kIdentity, uint16_t(n.ColorFilter - 1)};
      count = 1;
    }
  } else if (m == 3 || m == 4 || (m >= 6 && m <= 12) || f == 0) {
    pairs[0] = {1, 0}, pairs[1] = {2, 1}, pairs[2] = {3, 2};
  } else if (pScanner->GetFeature(28)) {
    pairs[0] = {f, 0}, pairs[1] = {f, 1}, pairs[2] = {f, 2};
  } else {
    pairs[0] = {f, uint16_t(n.ColorFilter - 1)};
    count = 1;
  }
  // Only modes 0 and 1 are inverted, on models without feature 34.
  const bool invert = m < 2 && !pScanner->GetFeature(34);
  const uint8_t form = InquiryData[91];
  const bool oneByte = form == 0x80 || form == 0x81;
  const uint32_t length = oneByte ? 256 : 512;
  bool ok = true;
  for (unsigned i = 0; i < count && ok; ++i) {
    uint8_t table[256];
    if (pairs[i].index < kIdentity)
      memcpy(table, bGammaTable[pairs[i].index], sizeof table);
    else
      for (unsigned v = 0; v < 256; ++v) table[v] = uint8_t(v);
    // Works on the local copy, so bGammaTable keeps its values, and runs before widening and
    // inversion, so it sees plain 8-bit entries.
    pScanner->AdjustSendingGammaTable(table, pairs[i].index, &gSaveScanParameter);
    uint8_t wire[512];
    for (unsigned v = 0; v < 256; ++v) {
      if (oneByte) {
        wire[v] = table[v];
      } else {
        // The two-byte form repeats the value, so 0xAB becomes 0xAB 0xAB; form 8 puts a zero first
        // instead. The inversion below runs over all bytes, so that zero then turns into 0xFF.
        wire[2 * v] = form == 8 ? 0 : table[v];
        wire[2 * v + 1] = table[v];
      }
    }
    if (invert)
      for (uint32_t b = 0; b < length; ++b) wire[b] = uint8_t(~wire[b]);
    ok = pIo->Send(wire, length, DT_GAMMA, pairs[i].qualifier);
  }
  if (!ok) CarryDeviceStatus();
  DbgPrintf(1, "<=DoSendGammaTable ret=%d", ok ? 1 : 0);
  return ok;
}

}  // namespace classic
