// Tables and table builders shared by the own codec's encoder and decoder.
#include "JPGCommon.h"
#include "JPGStdTables.h"

#include <string.h>

#include "JPGMemory.h"

namespace pictova {

// Prepares the quantiser and Huffman records that drive both coding directions, and empties a
// context record at its end. A table takes two steps: its source fields (byQuant, or byBits,
// byValues and lCount) are filled first, for instance by the jpgInitBaseline functions, and a
// jpgBuild function then derives divisors, codes and look-ups from them. After a change to the
// source fields the build must run again, or the derived fields no longer match. jpgResetJpeg
// frees the tables together with the segment list and buffers.
const char kJPGLogUnit[] = "./JPGJpegLib";

// Zigzag position -> natural position; 16 spare entries so that a damaged
// position past 63 still reads inside the table.
const uint8_t pZz2Org[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

namespace {

// The standard tables (natural order, counts and symbol values).
const uint8_t *const kBaseLuma = kStdLumaQuant;
const uint8_t *const kBaseChroma = kStdChromaQuant;
const uint8_t *const kDCLumaBits = kStdDCLumaBits;
const uint8_t *const kDCChromaBits = kStdDCChromaBits;
const uint8_t *const kDCValues = kStdDCValues;
const uint8_t *const kACLumaBits = kStdACLumaBits;
const uint8_t *const kACLumaValues = kStdACLumaValues;
const uint8_t *const kACChromaBits = kStdACChromaBits;
const uint8_t *const kACChromaValues = kStdACChromaValues;

// Scale factors of the fast DCT: round(16384 * f(u) * f(v)), f(0) = 1,
// f(k) = sqrt(2) * cos(k * pi / 16).
const int32_t kAANScales[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  22725, 31521, 29692, 26722, 22725,
    17855, 12299, 6270,  21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,  19266, 26722,
    25172, 22654, 19266, 15137, 10426, 5315,  16384, 22725, 21407, 19266, 16384, 12873, 8867,
    4520,  12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,  8867,  12299, 11585, 10426,
    8867,  6967,  4799,  2446,  4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247};

// Clearing the whole record leaves the derived fields at zero until jpgBuildHuffTb runs. count
// must equal the sum of bits, since that function refuses a record where they differ.
void fillHuff(JPGHuffTb *t, const uint8_t bits[16], const uint8_t *values, int count) {
  memset(t, 0, sizeof(*t));
  memcpy(t->byBits, bits, 16);
  memcpy(t->byValues, values, count);
  t->lCount = count;
}

}  // namespace

// A size of 0 and one above kMaxAllocation both give null, so callers have a single failure value
// to test.
void *jpgAlloc(size_t size, bool zero) {
  if (size == 0 || size > kMaxAllocation) return nullptr;
  return AllocateMemoryInternal(nullptr, size, zero ? kAllocZero : 0);
}

void jpgFree(void *block) { FreeMemoryInternal(block); }

// Each row of kPos gives the byte offsets of red, green, blue and the fourth byte. Code 5, for
// example, puts red at 1, green at 2, blue at 3 and the fourth byte at 0. In the three-byte rows
// the last entry is only a filler. One-byte pixels read every channel from byte 0, whatever the
// valid code.
int32_t jpgGetRGBChannelSequence(long bytesPerPixel, long code, int positions[4]) {
  static const int kPos[6][4] = {{0, 1, 2, 0}, {0, 1, 2, 0}, {0, 1, 2, 3},
                                 {2, 1, 0, 0}, {2, 1, 0, 3}, {1, 2, 3, 0}};
  if (!positions || code < 0 || code > 5 || (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4)) {
    PV_MDBG(kJPGLogUnit, 0x80000001, "Error!! Wrong parameters.");
    return JPGMsg_BadArg;
  }
  if (bytesPerPixel == 1) {
    positions[0] = positions[1] = positions[2] = positions[3] = 0;
    return JPGMsg_Ok;
  }
  for (int i = 0; i < 4; ++i) positions[i] = kPos[code][i];
  return JPGMsg_Ok;
}

// Turns the quality into a divisor d by a curve in four pieces; a larger d gives finer quantisers.
// At quality 49, a is 50, t is 1.05 and d is 1.1025, so a base value of 16 at index 0 becomes 14
// and, after the 0.9 step, 13.
int32_t jpgInitBaselineDCTQuantTb(JPGQuantTb *tables[2], long lQuality) {
  if (!tables) {
    PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!MSGOut: %d", JPGMsg_BadArg);
    return JPGMsg_BadArg;
  }
  // Single precision throughout, as the quality scale has always been
  // computed.
  const float q = static_cast<float>(lQuality);
  const long a = lQuality + 1;
  float d;
  if (a <= 50) {
    float t = static_cast<float>(a) * 0.021f / 50.0f * 50.0f;
    d = t * t;
  } else if (a <= 75) {
    d = (q - 49.0f) * 0.045f / 25.0f * 32.0f + 1.0f;
  } else if (a <= 90) {
    d = (q - 74.0f) * 1.5f / 15.0f * 20.0f + 1.44f;
  } else {
    d = (q - 89.0f) * 6.0f / 10.0f * 12.0f + 31.44f;
  }
  const float c = 1.0f / d;
  // Added before the truncating division, b lifts small quotients much as a ceiling division does.
  // At quality 89, d is 31.44 and b is 30, so a base of 16 gives 46 / 31.44 and ends as 1 instead
  // of 0.
  const int b = d > 1.0f ? static_cast<int>(d) - 1 : 0;
  for (int t = 0; t < 2; ++t) {
    JPGQuantTb *rec = tables[t];
    if (!rec) continue;
    const uint8_t *base = t == 0 ? kBaseLuma : kBaseChroma;
    for (int i = 0; i < 64; ++i) {
      float e = static_cast<float>(static_cast<int>(static_cast<float>(base[i] + b) * c));
      const int z = pZz2Org[i];
      if (z <= 6)
        e = static_cast<float>(static_cast<int>(e * 0.9f + 0.5f));
      else if (z <= 15)
        e = static_cast<float>(static_cast<int>(e * 0.95f + 0.5f));
      int v = e > 255.0f ? 255 : static_cast<int>(e);
      // A quantiser of 0 would leave the encoder without a usable divisor, so 1 is the floor.
      if (v <= 0) v = 1;
      rec->byQuant[i] = static_cast<uint8_t>(v);
    }
  }
  return JPGMsg_Ok;
}

// Null entries are skipped, so a caller can fill just some of the four records. Codes and look-ups
// still need jpgBuildHuffTb.
int32_t jpgInitBaselineDCTHuffmanTb(JPGHuffTb *dcTables[2], JPGHuffTb *acTables[2]) {
  if (!dcTables || !acTables) {
    PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!MSGOut: %d", JPGMsg_BadArg);
    return JPGMsg_BadArg;
  }
  if (dcTables[0]) fillHuff(dcTables[0], kDCLumaBits, kDCValues, 12);
  if (dcTables[1]) fillHuff(dcTables[1], kDCChromaBits, kDCValues, 12);
  if (acTables[0]) fillHuff(acTables[0], kACLumaBits, kACLumaValues, 162);
  if (acTables[1]) fillHuff(acTables[1], kACChromaBits, kACChromaValues, 162);
  return JPGMsg_Ok;
}

// Folds the fast DCT's scale factors into the quantisers. The factors carry 14 fraction bits, so
// shift 11 leaves the result times 8 and shift 12 times 4: a quantiser of 13 at index 0 becomes
// 104 or 52.
int32_t jpgBuildQuantTb(int /*flag*/, JPGQuantTb *record, int shift) {
  if (!record || shift < 1 || shift > 20) return JPGMsg_BadArg;
  for (int i = 0; i < 64; ++i) {
    const int32_t v = (static_cast<int32_t>(record->byQuant[i]) * kAANScales[i] + (1 << (shift - 1))) >> shift;
    record->lScaled[i] = v;
    // Reciprocal for division by v of magnitudes below 2^16: floor(x / v) ==
    // (x * ceil(2^31 / v)) >> 31, exact since the rounding error (below v <
    // 2^12) times x stays below 2^31.
    record->ulRecip[i] = v > 0 ? static_cast<uint32_t>(((uint64_t(1) << 31) + v - 1) / v) : 0;
    // 16-bit form (see JPGQuantTb): exact for a < 2^15 since
    // 2^(15 + s) <= m * d < 2^(15 + s) + 2^s.
    int s = 0;
    while (s < 16 && (1 << s) < v) ++s;
    // For v = 104, s is 7 and m is 40330. Dividing 1000 then gives 1000 * m >> 15 = 1230, and 1230
    // >> 7 = 9, the same as 1000 / 104 rounded down.
    const uint32_t m = v > 0 && s < 16 ? ((uint32_t(1) << (15 + s)) + v - 1) / v : 0;
    record->wRecip[i] = static_cast<uint16_t>(m < 0x10000 ? m : 0);
    // With v = 1, s is 0 and the multiplier 2^16 would not fit 16 bits, so 0 is stored and wKeep
    // marks the entry instead.
    record->wShiftMul[i] = static_cast<uint16_t>(s > 0 && s < 16 ? 1u << (16 - s) : 0);
    record->wKeep[i] = static_cast<uint16_t>(v == 1 ? 0xFFFF : 0);
    record->sShift[i] = static_cast<int16_t>(-s);
  }
  return JPGMsg_Ok;
}

int32_t jpgBuildHuffTb(JPGHuffTb *t) {
  if (!t) {
    PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!MSGOut: %d", JPGMsg_BadArg);
    return JPGMsg_Ok;
  }
  int count = 0;
  for (int l = 0; l < 16; ++l) count += t->byBits[l];
  // This check must precede the loops below: they write one entry per code into arrays of 256.
  if (count > 256 || count != t->lCount) return JPGMsg_DamagedData;
  memset(t->wCode, 0, sizeof(t->wCode));
  memset(t->bySize, 0, sizeof(t->bySize));
  memset(t->byIndex, 0, sizeof(t->byIndex));
  memset(t->byFast, 255, sizeof(t->byFast));
  memset(t->wLook, 0, sizeof(t->wLook));
  memset(t->lFastAC, 0, sizeof(t->lFastAC));
  memset(t->wEnCode, 0, sizeof(t->wEnCode));
  memset(t->byEnSize, 0, sizeof(t->byEnSize));
  memset(t->ulEnPacked, 0, sizeof(t->ulEnPacked));
  // Entries start one past the last position, capped to fit a byte, and keep that value where no
  // code begins with that many ones.
  for (int k = 0; k < 17; ++k) t->byOnesStart[k] = static_cast<uint8_t>(count > 255 ? 255 : count);
  t->byOnesStart[0] = 0;
  t->lShortCount = 0;
  // Canonical codes: each one above the previous, shifted left at each
  // length step. A code that no longer fits its length over-fills the code
  // space (damaged table).
  uint32_t code = 0;
  int pos = 0;
  for (int len = 1; len <= 16; ++len) {
    // Makes position = code + lValOffset[len]. With one 2-bit code and five 3-bit codes, the first
    // 3-bit code is 2 at position 1, so the offset is -1.
    t->lValOffset[len] = pos - static_cast<int>(code);
    for (int n = 0; n < t->byBits[len - 1]; ++n) {
      if (code >= (1u << len)) return JPGMsg_DamagedData;
      t->wCode[pos] = static_cast<uint16_t>(code);
      t->bySize[pos] = static_cast<uint8_t>(len);
      ++pos;
      ++code;
    }
    t->lMaxCode[len] = t->byBits[len - 1] ? static_cast<int32_t>(code) - 1 : -1;
    code <<= 1;
  }
  // A sentinel above every code, so a search through rising lengths stops here at the latest.
  t->lMaxCode[17] = 0x7fffffff;
  // An all-ones code of full length cannot be told from fill bytes.
  if (count > 0 && t->bySize[count - 1] == 16 && t->wCode[count - 1] == 0xFFFF) return JPGMsg_DamagedData;
  int prevOnes = 0;
  for (int p = 0; p < count; ++p) {
    const int len = t->bySize[p];
    const uint32_t c = t->wCode[p];
    int ones = 0;
    while (ones < len && (c >> (len - 1 - ones)) & 1) ++ones;
    // Canonical codes rise when aligned to the left, so the count of leading ones never falls and
    // each change marks a first position.
    if (p > 0 && ones != prevOnes) t->byOnesStart[ones] = static_cast<uint8_t>(p);
    prevOnes = ones;
    const uint8_t sym = t->byValues[p];
    // If a symbol occurs twice, the later position wins in the arrays indexed by symbol, while
    // those indexed by position or prefix keep both codes.
    t->byIndex[sym] = static_cast<uint8_t>(p);
    t->wEnCode[sym] = static_cast<uint16_t>(c);
    t->byEnSize[sym] = static_cast<uint8_t>(len);
    // Symbol 0x02 with the 2-bit code 01 packs as 1 << 2 with 4 in the top bits. Code length plus
    // low nibble must not exceed 27, or the code would run into the length field.
    t->ulEnPacked[sym] = (static_cast<uint32_t>(c) << (sym & 15)) | static_cast<uint32_t>(len + (sym & 15)) << 27;
    if (len <= 8) {
      // A short code owns every prefix that starts with it: the 3-bit code 010 fills the 32
      // entries from 64 to 95.
      const int from = static_cast<int>(c << (8 - len));
      for (int k = 0; k < (1 << (8 - len)); ++k) t->byFast[from + k] = static_cast<uint8_t>(p);
      t->lShortCount = p + 1;
    }
    if (len <= 9) {
      const int from = static_cast<int>(c << (9 - len));
      for (int k = 0; k < (1 << (9 - len)); ++k) t->wLook[from + k] = static_cast<uint16_t>(len << 8 | sym);
    }
    const int size = sym & 15, run = sym >> 4, fb = kJPGFastACBits;
    // Symbols without additional bits, such as end of block, keep a 0 entry here and have to be
    // decoded through the other tables.
    if (size && len + size <= fb) {
      const int from = static_cast<int>(c << (fb - len));
      for (int k = 0; k < (1 << (fb - len)); ++k) {
        const int extra = (k >> (fb - len - size)) & ((1 << size) - 1);
        // JPEG stores negative values with a leading 0 bit: for size 3, the bits 101 mean 5 and
        // 010 mean 2 - 8 + 1 = -5.
        const int value = extra < (1 << (size - 1)) ? extra - (1 << size) + 1 : extra;
        // The shift goes through an unsigned type because value may be negative.
        t->lFastAC[from + k] = static_cast<int32_t>(static_cast<uint32_t>(value) << 16) | run << 8 | (len + size);
      }
    }
  }
  return JPGMsg_Ok;
}

// The link is read before its record is freed. Borrowed data lies inside the context's scan
// buffer, which jpgResetJpeg frees as one block, so it must not be freed here.
void jpgFreeECS(JPGECS *head) {
  while (head) {
    JPGECS *next = head->pNext;
    if (!head->bBorrowed) jpgFree(head->pData);
    jpgFree(head);
    head = next;
  }
}

void jpgResetJpeg(JPGImage *image) {
  if (!image) return;
  jpgFree(image->pJFIF);
  jpgFreeECS(image->pECSHead);
  for (int i = 0; i < 4; ++i) {
    jpgFree(image->pQuant[i]);
    jpgFree(image->pDCTable[i]);
    jpgFree(image->pACTable[i]);
  }
  jpgFree(image->pLeadingOnes);
  jpgFree(image->pScanData);
  jpgFree(image->pRowBuf);
  // Dropping the freed pointers lets the record be reset again or reused without a double free.
  // The record itself stays allocated.
  memset(image, 0, sizeof(*image));
  image->lMCUWidth = 8;
  image->lMCUHeight = 8;
  // 255 lies outside the four table slots, so an index not yet set cannot pass for slot 0.
  memset(image->byQuantIndex, 255, 4);
  memset(image->byDCIndex, 255, 4);
  memset(image->byACIndex, 255, 4);
}

}  // namespace pictova
