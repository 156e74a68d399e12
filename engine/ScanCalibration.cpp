/*
 * Prepares the scanner for a page and derives the colours used to pad it. Calibration reads
 * reference samples from the device, averages each column, turns the averages into gains and sends
 * those back; the gamma and matrix senders build their blocks from the item's tables and weights
 * and the device-side scan parameters. The background capture fills the item's background buffer,
 * which the padding code then averages, so the capture has to run first. When no usable background
 * exists, the padding colours come from the gamma tables instead. Results travel through fields of
 * the item, apart from the calibration refusal code, which is kept per thread.
 */
#include "ScanCalibration.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "device/IoObject.h"
#include "engine/CImageProcess.h"
#include "engine/KZ_InquiryData.h"
#include "log/DbgPrint.h"
#include "models/CScanner.h"
#include "models/CScannerManagerScannerItem.h"

namespace kz {

namespace {

constexpr uint32_t kCalibrationInfoSize = 36;
constexpr uint8_t kCalibrationNotNeeded = 3;

// Written only when DoCalibration refuses the reference layout. A later success does not reset it,
// so a code stays until TakeCalibrationStatus is called on the same thread.
thread_local int32_t tlCalibrationStatus = 0;

bool IsBiLevel(uint32_t scanMode) { return scanMode == 0 || scanMode == 1 || scanMode == 3 || scanMode == 5; }

void SaveDebugFile(const char *name, const void *data, unsigned length) {
  DebugSaveFileBin(name, data, length, 0x101);
}

// A 44-byte picture header in front of RGB samples (the diagnostic files).
void SavePicture(const char *name, const uint8_t *rgb, uint32_t width, uint32_t height) {
  // The size_t cast comes before the multiplication, so a large picture does not wrap in 32 bits.
  std::vector<uint8_t> out(44 + size_t(width) * height * 3, 0);
  PutBE32(out.data() + 0, 44);
  PutBE32(out.data() + 4, width);
  PutBE32(out.data() + 8, height);
  out[12] = 24;
  memcpy(out.data() + 44, rgb, size_t(width) * height * 3);
  SaveDebugFile(name, out.data(), unsigned(out.size()));
}

}  // namespace

int32_t TakeCalibrationStatus() {
  int32_t s = tlCalibrationStatus;
  tlCalibrationStatus = 0;
  return s;
}

// Returns 1 when the gains were sent or the device needs none, and 0 on a failed transfer or a
// refusal. Only the refusal sets tlCalibrationStatus; after a failed Read or Send the caller has
// to look at the IoObject for the cause.
unsigned DoCalibration(CScannerManagerScannerItem *item, const SCANPARAMETER_UNION *parameter) {
  DbgPrintf(1, "=>DoCalibration");
  IoObject *io = item->pIoObject;
  CScanner *model = item->pScanner;
  uint8_t info[kCalibrationInfoSize] = {};
  if (!io->Read(info, sizeof(info), KZ_DT_CALIBRATION_INFO)) {
    DbgPrintf(1, "<=DoCalibration ret=%d", 0);
    return 0;
  }
  if (info[8] == kCalibrationNotNeeded) {
    DbgPrintf(1, "=>There is no need to do calibration.");
    return 1;
  }
  const SCANPARAMETER_UNION &d = *parameter;
  const uint32_t spl = GetBE16(info + 4);
  const uint32_t bps = info[6];
  const uint32_t lines = info[7];
  const uint8_t flags = info[9];
  const uint16_t target[3] = {GetBE16(info + 13), GetBE16(info + 15), GetBE16(info + 17)};
  // Scan mode 4 is calibrated in colour regardless of the model. Other modes need colour filter 0
  // and a model feature, and the second feature also needs bit 0x08 of the device's flags.
  bool colour = d.ScanMode == 4;
  if (!colour)
    colour = (model->GetFeature(KZ_FEATURE_COLOUR_CALIBRATION) && d.ColorFilter == 0) ||
             (model->GetFeature(KZ_FEATURE_COLOUR_CALIBRATION_BY_FLAG) && d.ColorFilter == 0 && (flags & 0x08));
  // In colour, three reference lines make up one row of interleaved samples, so the total stays
  // the same: 5000 samples and 24 lines give 15000 columns by 8 rows. Fewer than three lines in
  // colour give 0 rows and are refused below.
  const uint32_t cols = colour ? 3 * spl : spl;
  const uint32_t rows = colour ? lines / 3 : lines;
  // A device that reports no usable reference row or an odd sample size is
  // refused: the column walk would read outside the reference data.
  if (spl == 0 || rows == 0 || (bps != 1 && bps != 2)) {
    DbgPrintf(1, "Calibration information refused: samples %u, bytes %u, lines %u", spl, bps, lines);
    tlCalibrationStatus = KZ_PARAMETER_ERROR;
    DbgPrintf(1, "<=DoCalibration ret=%d", 0);
    return 0;
  }
  const size_t refBytes = size_t(lines) * bps * spl;
  // The device puts 5 bytes ahead of the samples in the same transfer, so buffer and read length
  // both include them.
  std::vector<uint8_t> ref(refBytes + 5, 0);
  DbgPrintf(1, "Calibration data");
  if (!io->Read(ref.data(), uint32_t(refBytes + 5), colour ? KZ_DT_CALIBRATION_COLOR : KZ_DT_CALIBRATION_GRAY)) {
    DbgPrintf(1, "<=DoCalibration ret=%d", 0);
    return 0;
  }
  const uint8_t *samples = ref.data() + 5;
  if (gdwDebugLevel >= 2) {
    char text[128];
    int n = snprintf(text, sizeof(text), "CaliRaw\nbyte per pixel = %i\nWidth = %i\nLength = %i\n", int(bps),
                     int(spl), int(lines));
    SaveDebugFile("CaliRaw.txt", text, unsigned(n > 0 ? n : 0));
    SaveDebugFile("Cali.Raw", samples, unsigned(refBytes));
  }

  // Column means over the rows (each a trimmed mean).
  std::vector<uint16_t> column(rows + 100, 0);
  std::vector<uint16_t> mean(cols + 100, 0);
  for (uint32_t c = 0; c < cols; ++c) {
    for (uint32_t r = 0; r < rows; ++r) {
      size_t at = (size_t(r) * cols + c) * bps;
      // One-byte samples move to the high byte, so both sample sizes share the 16-bit scale (0x80
      // becomes 0x8000). Two-byte samples arrive low byte first.
      column[r] = bps == 1 ? uint16_t(samples[at] << 8) : uint16_t(samples[at] | (samples[at + 1] << 8));
    }
    // The row count comes from a single byte, so it fits the uint8_t argument. The first `rows`
    // entries of the column are refilled before each call, so nothing carries over from the column
    // before.
    uint16_t m = BubbleSort(column.data(), uint8_t(rows > 255 ? 255 : rows));
    // A mean of 0 is raised to 1, so CalibrationGain is never handed a zero mean.
    mean[c] = m ? m : 1;
  }

  // Gain planes: red, green, blue (colour) or one plane (grey).
  std::vector<uint16_t> gains(size_t(spl) * 3, 0);
  if (colour) {
    // Interleaved columns are sorted into planes: with 5000 samples per line, column 7 is channel
    // 1, pixel 2, and lands at gains[5002]. A red target of 0 skips the calculation and leaves all
    // three planes at zero.
    if (target[0] != 0)
      for (uint32_t c = 0; c < cols; ++c) gains[size_t(c % 3) * spl + c / 3] = CalibrationGain(target[c % 3], mean[c]);
  } else {
    // Filter 1 uses the red target and filter 3 the blue one; any other value, including no
    // filter, uses green.
    uint16_t t = d.ColorFilter == 1 ? target[0] : d.ColorFilter == 3 ? target[2] : target[1];
    for (uint32_t c = 0; c < cols; ++c) gains[c] = CalibrationGain(t, mean[c]);
  }

  DbgPrintf(1, "Calibration send");
  const uint32_t blockLength = 7 + 2 * spl;
  std::vector<uint8_t> block(blockLength, 0);
  // Three blocks go out only for colour with bit 0x01 of the flags set; otherwise just the first
  // plane is sent. The block head holds no plane number, so the order red, green, blue matters.
  const unsigned planes = (colour && (flags & 0x01)) ? 3 : 1;
  bool ok = true;
  for (unsigned p = 0; p < planes && ok; ++p) {
    memset(block.data(), 0, 7);
    block[6] = uint8_t(blockLength >> 8);
    for (uint32_t i = 0; i < spl; ++i) {
      uint16_t g = gains[size_t(p) * spl + i];
      // Gains go out low byte first, whatever the byte order of the host.
      block[7 + 2 * i] = uint8_t(g);
      block[8 + 2 * i] = uint8_t(g >> 8);
    }
    ok = io->Send(block.data(), blockLength, KZ_DT_CALIBRATION_GAIN);
  }
  if (gdwDebugLevel >= 1) {
    static const char *const names[3] = {"CaliR.Raw", "CaliG.Raw", "CaliB.Raw"};
    for (unsigned p = 0; p < planes; ++p) SaveDebugFile(names[p], gains.data() + size_t(p) * spl, spl * 2);
    std::vector<uint8_t> rgb(size_t(spl) * 3, 0);
    // The picture shows the high byte of each gain. With a single plane all three channels repeat
    // it, which gives a grey line.
    for (uint32_t i = 0; i < spl; ++i)
      for (unsigned ch = 0; ch < 3; ++ch) rgb[size_t(i) * 3 + ch] = uint8_t(gains[size_t(planes == 3 ? ch : 0) * spl + i] >> 8);
    SavePicture("CaliF.Raw", rgb.data(), spl, 1);
  }
  DbgPrintf(1, "<=DoCalibration ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

// First picks which stored tables go to which device channels, then sends one block per pick and
// stops at the first failed Send. Without a gamma table nothing is sent and the result is 0.
unsigned DoSendGammaTable(CScannerManagerScannerItem *item) {
  IoObject *io = item->pIoObject;
  CScanner *model = item->pScanner;
  SCANPARAMETER_UNION d;
  model->GetNewScanParameter(&d);
  const uint32_t variant = KZ_SCANMODE_VARIANT(d.ScanMode);
  const bool ycc = variant == 1 || variant == 2;
  struct Pick {
    uint32_t store;
    uint8_t channel;
  } picks[3];
  unsigned n = 0;
  const uint32_t f = d.ColorFilter;
  // Filter 0 counts as the colour case in every scan mode, so the branches that compute f - 1 see
  // a filter of at least 1 and cannot wrap.
  const bool colourCase = d.ScanMode == 4 || d.ScanMode == 0x4000004 || ycc || d.ScanMode == 0x3000004 ||
                          d.ScanMode == 0x5000004 || f == 0;
  if (ycc && model->GetFeature(KZ_FEATURE_GAMMA_YCC_COLOUR_TABLES)) {
    picks[n++] = {4, 0};
    picks[n++] = {4, 1};
    picks[n++] = {4, 2};
  } else if (!model->GetFeature(KZ_FEATURE_GAMMA_BY_CHANNEL)) {
    if (colourCase) {
      picks[n++] = {1, 0};
      picks[n++] = {2, 1};
      picks[n++] = {3, 2};
    } else if (!model->GetFeature(KZ_FEATURE_GAMMA_FILTER_THREE_TABLES)) {
      picks[n++] = {f, uint8_t(f - 1)};
    } else {
      // The filter's own table is repeated for all three channels.
      picks[n++] = {f, 0};
      picks[n++] = {f, 1};
      picks[n++] = {f, 2};
    }
  } else if (colourCase) {
    picks[n++] = {4, 0};
    picks[n++] = {4, 1};
    picks[n++] = {4, 2};
  } else {
    picks[n++] = {4, uint8_t(f - 1)};
  }
  // The front set holds four tables, so a rear offset of 4096 means 1024 bytes per table, with
  // table 4 starting at 4096.
  const uint32_t tableSize = item->wGammaRearOffset / 4u;
  if (!item->pbyGammaTable || tableSize == 0) return 0;
  std::vector<uint8_t> block(8 + tableSize, 0);
  unsigned ok = 1;
  for (unsigned i = 0; i < n && ok; ++i) {
    // Store tables 0 to 3 are the front set; index 4 stands for the first
    // rear table (the one that follows the front set).
    const uint32_t store = picks[i].store;
    const size_t offset = size_t(store) * tableSize;
    // Front and rear sets together span twice the rear offset. Tables 0 to 7 fit in that; the
    // check stops a large filter value from reading past it.
    if (offset + tableSize > size_t(item->wGammaRearOffset) * 2u) return 0;
    memset(block.data(), 0, 8);
    block[2] = 1;
    // The length includes the 8-byte head: a table of 1024 bytes gives 1032, sent as 0x04 0x08.
    PutBE16(block.data() + 3, uint16_t(8 + tableSize));
    block[6] = picks[i].channel;
    block[7] = 8;
    memcpy(block.data() + 8, item->pbyGammaTable + offset, tableSize);
    // The model adjusts the copy in the block, so the item's stored table stays as it was for the
    // next page. Inversion follows, so the adjustment works on the uninverted values.
    model->AdjustSendingGammaTable(block.data() + 8, uint8_t(store), tableSize, &d);
    if (model->GetFeature(KZ_FEATURE_GAMMA_INVERTED))
      for (uint32_t b = 0; b < tableSize; ++b) block[8 + b] = uint8_t(~block[8 + b]);
    ok = io->Send(block.data(), uint32_t(block.size()), KZ_DT_GAMMA) ? 1 : 0;
  }
  return ok;
}

// Sends nine coefficients, row by row: luma and chroma rows for the YCC variants, the identity for
// colour or a chosen filter, and otherwise the luma weights in all three rows.
unsigned DoSendYCCMatrix(CScannerManagerScannerItem *item) {
  SCANPARAMETER_UNION d;
  item->pScanner->GetNewScanParameter(&d);
  const double wr = item->dRedWeight, wg = item->dGreenWeight, wb = item->dBlueWeight;
  double m[9];
  const uint32_t variant = KZ_SCANMODE_VARIANT(d.ScanMode);
  if (variant == 1 || variant == 2) {
    // The second row is (R - Y) / 1.402 and the third (B - Y) / 1.772. With a red weight of 0.299,
    // the first chroma coefficient is 0.701 / 1.402 = 0.5. If the weights add up to 1, both chroma
    // rows sum to 0, so grey input has no chroma.
    const double r[9] = {wr, wg, wb, (1 - wr) / 1.402, -wg / 1.402, -wb / 1.402, -wr / 1.772, -wg / 1.772,
                         (1 - wb) / 1.772};
    memcpy(m, r, sizeof(m));
  } else if (d.ScanMode == 4 || d.ColorFilter != 0) {
    const double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(m, r, sizeof(m));
  } else {
    const double r[9] = {wr, wg, wb, wr, wg, wb, wr, wg, wb};
    memcpy(m, r, sizeof(m));
  }
  uint8_t block[18];
  for (unsigned i = 0; i < 9; ++i) {
    uint16_t w = ConvertDoubleToColorMatrixWord(m[i]);
    memcpy(block + 2 * i, &w, 2);
  }
  return item->pIoObject->Send(block, sizeof(block), KZ_DT_COLOR_MATRIX) ? 1 : 0;
}

// ---- background ---------------------------------------------------------------

unsigned ScanBackgroundToBuffer(CScannerManagerScannerItem *) { return 1; }

void DoClearBackground(CScannerManagerScannerItem *item) { ClearItemBackground(item); }

namespace {

// The set flag stays up, so a thread that starts waiting after the signal still sees it; the job
// start clears it again. The condition is signalled only when a waiter has registered, and both
// flags change under the mutex.
void SignalBackgroundEvent(CScannerManagerScannerItem *item) {
  LockKzMutex(&item->mtxBackground);
  item->blBackgroundEventSet = 1;
  if (item->blBackgroundEventWait) {
    item->blBackgroundEventWait = 0;
    SignalKzCondition(&item->condBackground);
  }
  UnlockKzMutex(&item->mtxBackground);
}

}  // namespace

// Returns 1 even when the capture fails; failure shows in blBackgroundFailed and a zero-filled
// buffer. Every break leaves the one-pass loop for the common tail, which records the settings and
// signals the event, so a waiter is released on those paths too.
unsigned GetBackgroundToBuffer(CScannerManagerScannerItem *item) {
  CScanner *model = item->pScanner;
  SCANPARAMETER_UNION a, d;
  model->GetAPScanParameter(&a);
  model->GetNewScanParameter(&d);
  KZ_InquiryData_UNION inq;
  model->GetInquiryData(&inq);
  const uint32_t lines = d.byBackgroundLines;
  uint32_t u = model->GetPixelBoundaryFWSide(item, &d);
  if (u == 0) u = 1;
  uint32_t w;
  if (model->GetFeature(KZ_FEATURE_BACKGROUND_WIDTH_FROM_DEVICE)) {
    w = d.PixelNum;
  } else {
    // Converts the device's maximum width to pixels: 10200 units at 1200 per inch and 300 dpi give
    // 2550. A reported resolution of 0 gives width 0, which later counts as a failed read.
    uint32_t area = inq.AreaResolution();
    w = area ? uint32_t(uint64_t(inq.MaxAreaValue(2)) * d.XRes / area) : 0;
  }
  // Rounds down to the model's pixel boundary: 2550 with a boundary of 16 becomes 2544. The
  // boundary was raised from 0 to 1 above to keep this division valid.
  w -= w % u;
  const uint64_t deviceSide = uint64_t(w) * d.BitsPerPixel / 8 * lines;
  const uint64_t appSide = uint64_t(a.BitsPerPixel) * a.PixelNum / 8 * lines;
  CImageProcess *front = nullptr;
  std::vector<uint8_t> work;
  do {
    // The limit also makes the later casts of both sizes to uint32_t lossless.
    if (appSide > 0x10000000u || deviceSide > 0x10000000u) {  // far beyond any background
      item->dwBackgroundSize = 0;
      break;
    }
    item->dwBackgroundSize = uint32_t(appSide);
    // The buffer is reused only while resolution, mode, method, line count and width all match. A
    // cleared or failed capture does not qualify, so it is read again on the next call.
    const bool same = item->pBackgroundBuffer && item->dwBackgroundState[0] == a.XRes &&
                      item->dwBackgroundState[1] == a.ScanMode && item->dwBackgroundState[2] == a.ScanMethod &&
                      item->dwBackgroundState[3] == a.byBackgroundLines && item->dwBackgroundWidth == a.PixelNum &&
                      !item->blBackgroundCleared && !item->blBackgroundFailed;
    if (same) break;
    item->dwBackgroundWidth = a.PixelNum;
    if (item->dwBackgroundSize == 0 || IsBiLevel(a.ScanMode)) break;
    free(item->pBackgroundBuffer);
    free(item->pBackgroundBufferRear);  // a rear side is a block of its own
    item->pBackgroundBufferRear = nullptr;
    // Zero fill covers the tail when the processed image is shorter than the buffer. Assigning the
    // result directly also replaces the freed pointer with null if the allocation fails.
    item->pBackgroundBuffer = static_cast<uint8_t *>(calloc(1, item->dwBackgroundSize));
    if (!item->pBackgroundBuffer) {
      item->dwBackgroundSize = 0;
      break;
    }
    uint32_t count = 0;
    CImageProcess_InitializeParameter *list = nullptr;
    model->GetImageProcessVariable(2, &count, &list);
    bool failed = false;
    if (count && list) {
      DbgPrintf(1, "Background Front Page Image Process Count = %i", int(count));
      DumpImageProcessVariables(1, count, list);
      front = new (std::nothrow) CImageProcess();
      if (!front || !front->Initialize(count, list)) failed = true;
    }
    if (!failed) {
      work.assign(size_t(deviceSide), 0);
      failed = deviceSide == 0 || !item->pIoObject->Read(work.data(), uint32_t(deviceSide), KZ_DT_BACKGROUND);
    }
    if (!failed) {
      if (gdwDebugLevel >= 3) {
        SaveDebugFile("ReadBackground_Front.raw", work.data(), unsigned(work.size()));
        char text[32];
        int n = snprintf(text, sizeof(text), "%d x %d", int(w), int(lines));
        SaveDebugFile("ReadBackground.txt", text, unsigned(n > 0 ? n : 0));
      }
      // Without a pipeline the raw device bytes are copied as they are.
      const uint8_t *out = work.data();
      uint32_t outLength = uint32_t(work.size());
      if (front && !front->Process(work.data(), uint32_t(work.size()), out, outLength)) failed = true;
      if (!failed) {
        memcpy(item->pBackgroundBuffer, out, outLength < item->dwBackgroundSize ? outLength : item->dwBackgroundSize);
        if (gdwDebugLevel >= 3) SaveDebugFile("ReadBackgroundOut_Front.raw", item->pBackgroundBuffer, item->dwBackgroundSize);
      }
    }
    // Wipes the buffer so that no partial image remains; the flag set next makes
    // CountingPaddingValues ignore it.
    if (failed) memset(item->pBackgroundBuffer, 0, item->dwBackgroundSize);
    item->blBackgroundFailed = failed ? 1 : 0;
  } while (false);
  item->dwBackgroundState[0] = a.XRes;
  item->dwBackgroundState[1] = a.ScanMode;
  item->dwBackgroundState[2] = a.ScanMethod;
  item->dwBackgroundState[3] = a.byBackgroundLines;
  item->blBackgroundCleared = 0;
  delete front;
  // Signalled last, after buffer, sizes and state are written, so a woken thread finds them
  // complete.
  SignalBackgroundEvent(item);
  return 1;
}

// Sets the padding colours of both sides, from the captured background if it is usable and
// otherwise from one entry of the gamma tables. Bi-level and compressed scans take the gamma route
// even when a background exists.
void CountingPaddingValues(CScannerManagerScannerItem *item) {
  CScanner *model = item->pScanner;
  SCANPARAMETER_UNION a, d;
  model->GetAPScanParameter(&a);
  model->GetNewScanParameter(&d);
  const uint32_t variant = KZ_SCANMODE_VARIANT(a.ScanMode);
  // A background whose read failed is zero fill, not what the sensor saw:
  // the colours then come from the gamma tables.
  if (!IsBiLevel(a.ScanMode) && a.Compression == 0 && item->pBackgroundBuffer && item->dwBackgroundSize &&
      !item->blBackgroundFailed) {
    const uint32_t w = item->dwBackgroundWidth;
    const unsigned sides = a.ScanMethod == 4 ? 2 : 1;
    const unsigned channels = (KZ_SCANMODE_KIND(a.ScanMode) == 2 || variant == 1 || variant == 2) ? 1 : 3;
    for (unsigned s = 0; s < sides; ++s) {
      const uint8_t *bg = s == 0 ? item->pBackgroundBuffer : item->pBackgroundBufferRear;
      uint8_t *colour = s == 0 ? item->byPaddingColorFront : item->byPaddingColorRear;
      if (!bg) continue;
      for (unsigned c = 0; c < channels; ++c) {
        // Averages the middle half of the first line, leaving out the edges. Channels lie one
        // after another, each w bytes long: with w = 1000, channel 1 sums bytes 1250 to 1749 and
        // divides by 500.
        uint64_t first = uint64_t(w) * c + w / 4;
        uint64_t end = uint64_t(w) * c + w - w / 4;  // one past the last byte
        uint64_t sum = 0;
        if (end > item->dwBackgroundSize) end = item->dwBackgroundSize;
        for (uint64_t i = first; i < end; ++i) sum += bg[i];
        colour[c] = (w / 2 == 0 || end <= first) ? 0 : uint8_t(sum / (w / 2));
      }
    }
    // The application wants the rear side alone while the device scans both. The loop handled one
    // side and stored it as front, so the result is copied to the rear.
    if (d.ScanMethod == 4 && a.ScanMethod == 5) memcpy(item->byPaddingColorRear, item->byPaddingColorFront, 3);
    return;
  }
  const uint32_t t = item->wGammaRearOffset / 4u;
  uint8_t *front = item->byPaddingColorFront;
  if (!item->pbyGammaTable || t == 0) return;
  // Entry 220 of a 256-entry table and entry 440 of a 512-entry one sit at the same relative
  // height, a light tone.
  const uint32_t e = t >= 512 ? 440 : 220;
  const uint8_t *g = item->pbyGammaTable;
  // A table index above 3 yields 0 instead of reading beyond the front set.
  auto entry = [&](uint32_t table) { return table < 4 ? g[size_t(table) * t + e] : uint8_t(0); };
  // Without a filter, red, green and blue are weighted 1:3:2. Entries 200, 210 and 220 give 1270 /
  // 6 = 211 after truncation.
  uint32_t value = a.ColorFilter == 0 ? (entry(1) + 3u * entry(2) + 2u * entry(3)) / 6u : entry(a.ColorFilter);
  const uint32_t kind = KZ_SCANMODE_KIND(a.ScanMode);
  if (IsBiLevel(a.ScanMode)) {
    front[0] = value < 129 ? 0xFF : 0;
    if (model->GetFeature(KZ_FEATURE_PADDING_INVERTED)) front[0] = uint8_t(~front[0]);
  } else if (kind == 2) {
    front[0] = uint8_t(value);
  } else if (kind == 4) {
    front[0] = entry(1);
    front[1] = entry(2);
    front[2] = entry(3);
  } else if (kind == 6) {
    // In this kind the first byte carries the brightness, and 0x80 in the other two is neutral
    // chroma.
    front[0] = uint8_t(value);
    front[1] = front[2] = 0x80;
  } else if (kind >= 7) {
    front[0] = front[1] = front[2] = 0;
  }
  // The gamma route does not tell the sides apart, so the rear gets the front's colour.
  memcpy(item->byPaddingColorRear, front, 3);
}

}  // namespace kz
