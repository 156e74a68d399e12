// The drop-out colour gamma rule of the models that reshape the gamma table
// before it is sent: a chosen input range stretched to the full output,
// a brightness offset and a gamma, with per-model constants.
#ifndef CLASSIC_SPECIALGAMMA_H
#define CLASSIC_SPECIALGAMMA_H

#include <stdint.h>

#include "kzdrv.h"

namespace classic {

// target[i] := source[map[i]] with the stretch map of margin, white and
// black, the offset and the gamma applied to the map. source and target are
// 256-byte tables and may not overlap.
void MakeSpecialGamma(const uint8_t *source, uint8_t *target, double gamma, int32_t offset, int32_t margin,
                      int32_t white, int32_t black);

// One rule: the constants given to MakeSpecialGamma, or none (no change).
struct SpecialGammaRule {
  bool blApplies;
  double fGamma;
  int32_t iOffset;
  int32_t iWhite;
};

// A model's constants by application scan mode group and colour filter
// 1 to 3: one row for line art and halftone (modes 0 and 1), one for grey
// (mode 2). Every other mode or filter leaves the table unchanged.
struct SpecialGammaConstants {
  SpecialGammaRule BelowGrey[3];
  SpecialGammaRule Grey[3];
};

// The rule of the application's record, or null when the table stays.
const SpecialGammaRule *ChooseSpecialGamma(const SpecialGammaConstants &constants, const tagScanParameter *application);

// The slot-13 form: rewrites table in place by the record's rule.
void AdjustSpecialGamma(const SpecialGammaConstants &constants, uint8_t *table, const tagScanParameter *application);

// The constants of the carrying models.
extern const SpecialGammaConstants kGolventGamma;    // also CRalvenne, CJorundex
extern const SpecialGammaConstants kQuastrelGamma;
extern const SpecialGammaConstants kTulmericGamma;   // also CJorunde, CMurvelle
extern const SpecialGammaConstants kLorbestGamma;
extern const SpecialGammaConstants kHastrickGamma;
extern const SpecialGammaConstants kIlvaroGamma;
extern const SpecialGammaConstants kKalvitteGamma;
extern const SpecialGammaConstants kNostrabeGamma;
extern const SpecialGammaConstants kPerwindeGamma;
extern const SpecialGammaConstants kPerwindarGamma;

}  // namespace classic

#endif
