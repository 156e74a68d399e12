/*
 * Reshapes a 256-entry gamma table for scans with a drop-out colour. AdjustSpecialGamma picks a
 * rule by scan mode and colour filter, copies the table and lets MakeSpecialGamma rebuild it
 * through an index map. The map is stretched first, then shifted by the offset, then bent by the
 * gamma, and the old table is looked up last. Changing that order changes the result, since the
 * offset clamps.
 */
#include "SpecialGamma.h"

#include <math.h>
#include <string.h>

#include "ModelConstants.h"

namespace classic {

namespace {

constexpr int kEntries = 256;
constexpr int kTop = 255;

// Signed 32-bit arithmetic of the rule, without overflow on odd constants.
int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
// A zero divisor gives 0, so a stretch range without width cannot trap.
int32_t Quotient(int64_t a, int32_t d) { return d == 0 ? 0 : Wrap(a / d); }

void Fill(uint8_t *map, int from, int to, uint8_t value) {
  if (from < 0) from = 0;
  for (int i = from; i <= to && i < kEntries; ++i) map[i] = value;
}

}  // namespace

void MakeSpecialGamma(const uint8_t *source, uint8_t *target, double gamma, int32_t offset, int32_t margin,
                      int32_t white, int32_t black) {
  uint8_t map[kEntries];
  for (int i = 0; i < kEntries; ++i) map[i] = uint8_t(i);
  // With margin and black 0, as AdjustSpecialGamma passes them, low is 0, high is 255 - white and
  // d is white. White 105 gives high 150 and d 105.
  const int32_t span = Wrap(int64_t(kTop) - 2 * int64_t(margin));
  const int32_t high = Wrap(margin + int64_t(Quotient(int64_t(span) * uint16_t(kTop - white), kTop)));
  const int32_t low = Wrap(margin + int64_t(Quotient(int64_t(span) * uint16_t(black), kTop)));
  const int32_t d = Wrap(int64_t(kTop) - low - high);
  // Indexes below low map to 0 and those from 255 - high up to 255; the rest is stretched between.
  // For white 105, index 52 maps to 52 * 255 / 105 = 126, and 105 and above to 255.
  if (low >= 0) {
    Fill(map, 0, low - 1, 0);
    const int64_t last = high >= 0 ? int64_t(kTop - 1) - high : kTop;
    if (high >= 0) Fill(map, int(kTop - int64_t(high) < 0 ? 0 : kTop - high), kTop, uint8_t(kTop));
    for (int64_t i = low; i <= last && i < kEntries; ++i) map[i] = uint8_t(Quotient((i - low) * kTop, d));
  } else {
    int64_t last = kTop;
    if (high >= 0) {
      Fill(map, int(kTop - int64_t(high) < 0 ? 0 : kTop - high), kTop, uint8_t(kTop));
      last = int64_t(kTop - 1) - high;
    }
    // A negative low lifts the bottom instead of cutting it. Margin -10 with white 255 and black 0
    // gives low and high -10 and d 275, so 0 maps to 10 and 255 to 246.
    for (int64_t j = 0; j <= last && j < kEntries; ++j) map[j] = uint8_t(Wrap(Quotient(j * kTop, d) - int64_t(low)));
  }
  if (offset != 0) {
    for (int i = 0; i < kEntries; ++i) {
      // The sum is clamped before it goes back into a byte: with offset 31, 126 becomes 157 and
      // 240 becomes 255.
      int64_t v = int64_t(map[i]) + offset;
      map[i] = uint8_t(v < 0 ? 0 : v > kTop ? kTop : v);
    }
  }
  // A gamma above 1 brightens the middle: 1.1 turns 128 into 136, while 0 and 255 stay. Gamma 0 is
  // treated as 1 to avoid the division.
  const double exponent = gamma != 0 ? 1.0 / gamma : 1.0;
  for (int i = 0; i < kEntries; ++i) {
    float q = float(map[i]) / 255.0f;
    float scaled = float(pow(double(q), exponent)) * 255.0f;
    double v = double(scaled) + 0.5;
    map[i] = uint8_t(v >= kTop ? kTop : v <= 0 ? 0 : int(v));
  }
  // The map picks the entry of the old table, so the curve already in it is kept and applied after
  // the reshaping.
  for (int i = 0; i < kEntries; ++i) target[i] = source[map[i]];
}

const SpecialGammaRule *ChooseSpecialGamma(const SpecialGammaConstants &constants,
                                           const tagScanParameter *application) {
  // The range test also guards the index below, where filters 1 to 3 select columns 0 to 2.
  if (!application || application->ColorFilter < 1 || application->ColorFilter > 3) return nullptr;
  const SpecialGammaRule *row = nullptr;
  if (application->ScanMode < model::kGray)
    row = constants.BelowGrey;
  else if (application->ScanMode == model::kGray)
    row = constants.Grey;
  else
    return nullptr;
  const SpecialGammaRule *rule = &row[application->ColorFilter - 1];
  return rule->blApplies ? rule : nullptr;
}

void AdjustSpecialGamma(const SpecialGammaConstants &constants, uint8_t *table, const tagScanParameter *application) {
  const SpecialGammaRule *rule = ChooseSpecialGamma(constants, application);
  if (!rule || !table) return;
  // The copy is needed because the map reads entries out of order while the table is being
  // overwritten.
  uint8_t source[kEntries];
  memcpy(source, table, sizeof source);
  MakeSpecialGamma(source, table, rule->fGamma, rule->iOffset, 0, rule->iWhite, 0);
}

namespace {
constexpr SpecialGammaRule G(double gamma, int32_t offset, int32_t white) { return {true, gamma, offset, white}; }
// blApplies keeps this entry from being used; its constants would give an unchanged map anyway.
constexpr SpecialGammaRule kNone = {false, 1.0, 0, 255};
}  // namespace

// Rows: line art and halftone, then grey; columns: colour filter 1, 2, 3.
const SpecialGammaConstants kGolventGamma = {{G(1.0, 0, 255), G(1.0, 0, 255), G(1.0, 0, 255)},
                                             {G(1.0, 31, 105), G(1.0, 21, 71), G(1.0, 15, 75)}};
// The grey row equals that of kGolventGamma; the other row differs.
const SpecialGammaConstants kQuastrelGamma = {{G(1.0, 47, 255), G(1.0, 13, 127), G(1.0, 16, 127)},
                                              {G(1.0, 31, 105), G(1.0, 21, 71), G(1.0, 15, 75)}};
const SpecialGammaConstants kTulmericGamma = {{kNone, G(1.0, 10, 100), G(1.0, 10, 100)},
                                              {G(1.0, 35, 195), G(1.1, 35, 60), G(1.0, 20, 60)}};
// Only the line art and halftone row differs from kTulmericGamma.
const SpecialGammaConstants kLorbestGamma = {{kNone, G(1.0, 0, 120), G(1.0, 0, 120)},
                                             {G(1.0, 35, 195), G(1.1, 35, 60), G(1.0, 20, 60)}};
// White 49 for grey with filter 2 sends index 49 and above to 255; index 24 gives 124, plus 3 is
// 127.
const SpecialGammaConstants kHastrickGamma = {{kNone, G(1.0, 0, 74), G(1.0, 0, 84)},
                                              {G(1.0, 5, 162), G(1.0, 3, 49), G(1.0, 3, 52)}};
const SpecialGammaConstants kIlvaroGamma = {{G(1.0, 35, 205), G(1.1, 15, 83), G(1.0, 20, 82)},
                                            {G(1.0, 35, 205), G(1.1, 17, 73), G(1.0, 20, 82)}};
const SpecialGammaConstants kKalvitteGamma = {{kNone, G(1.0, 10, 108), G(1.0, 10, 103)},
                                              {G(1.0, 20, 207), G(1.0, 20, 78), G(1.0, 20, 74)}};
// Both rows are equal, so the scan mode makes no difference here.
const SpecialGammaConstants kNostrabeGamma = {{G(1.0, 35, 195), G(1.1, 20, 60), G(1.0, 15, 70)},
                                              {G(1.0, 35, 195), G(1.1, 20, 60), G(1.0, 15, 70)}};
// Offset 67 for filter 2 below grey means index 0 already reads entry 67.
const SpecialGammaConstants kPerwindeGamma = {{G(1.0, 40, 255), G(1.0, 67, 224), G(1.0, 68, 225)},
                                              {G(1.0, 17, 111), G(1.0, 18, 63), G(1.0, 30, 79)}};
const SpecialGammaConstants kPerwindarGamma = {{G(1.0, 10, 175), G(1.1, 10, 59), G(1.0, 10, 74)},
                                               {G(1.0, 10, 175), G(1.1, 10, 59), G(1.0, 10, 74)}};

}  // namespace classic
