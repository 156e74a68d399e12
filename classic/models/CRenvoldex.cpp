/*
 * Specialises CBrovenka with its own feature list, quality mode 1 and a fixed endorser cancel
 * level of kEndorserCancelReadRest.
 */
#include "CRenvoldex.h"

#include "ModelConstants.h"

namespace classic {

const Device_Features RenvoldexFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 47, 48, 0};

CRenvoldex::CRenvoldex() : CBrovenka(RenvoldexFeatures) { bQualityMode = 1; }

CScanner *CRenvoldex::Create() { return new CRenvoldex; }

uint8_t CRenvoldex::GetEndorserErrorCancelLevel() { return model::kEndorserCancelReadRest; }

}  // namespace classic
