// Names of the scan parameter values and inquiry positions that the model
// classes test.
#ifndef CLASSIC_MODELCONSTANTS_H
#define CLASSIC_MODELCONSTANTS_H

#include <stdint.h>

namespace classic {
namespace model {

// tagScanParameter::ScanMode
constexpr uint8_t kLineart = 0;
constexpr uint8_t kHalftone = 1;
constexpr uint8_t kGray = 2;
constexpr uint8_t kColor = 4;
constexpr uint8_t kYcc420 = 6;
constexpr uint8_t kFirstJpegMode = 7;
constexpr uint8_t kLastJpegMode = 11;
constexpr uint8_t kYcc422 = 12;
inline bool IsJpegMode(uint8_t mode) { return mode >= kFirstJpegMode && mode <= kLastJpegMode; }

// tagScanParameter::ScanMethod
constexpr uint8_t kFlatbed = 0;
constexpr uint8_t kFeeder = 1;
constexpr uint8_t kDuplex = 4;
constexpr uint8_t kRearOnly = 5;
inline bool IsFeederMethod(uint8_t method) { return method == kFeeder || method == kDuplex || method == kRearOnly; }

// tagScanParameter::ExtScanParam bits
constexpr uint16_t kExtRearByDuplex = 0x0800;
constexpr uint16_t kExtContinuous = 0x2000;
constexpr uint16_t kExtNearestScale = 0x4000;

// Duplex modes of GetDuplexMode
constexpr uint32_t kDuplexNone = 0;
constexpr uint32_t kDuplexEdgeInterleaved = 1;
constexpr uint32_t kDuplexBlocks = 3;
constexpr uint32_t kDuplexPages = 4;
constexpr uint32_t kDuplexJpegPages = 5;

// Read type of the flash RAM data of the interleaving duplex models.
constexpr uint32_t kFlashRamCcdType = 3;
// RELEASE UNIT control after an endorser error.
constexpr uint8_t kEndorserCancelDefault = 1;
constexpr uint8_t kEndorserCancelReadRest = 3;

// Inquiry positions (big-endian words start at the named byte).
constexpr unsigned kInqDuplexFlag = 91;       // 8: duplex line interleave word in use
constexpr unsigned kInqInterlaceWord = 142;   // lines of one side's chunk
constexpr unsigned kInqBackgroundFlags = 95;  // bit 2: background lines available
constexpr uint8_t kInqBackgroundLinesBit = 0x04;
constexpr unsigned kInqMaxLengthWord = 87;    // longest scan, 1/300 inch

// Background lines: the most a job asks for.
constexpr uint8_t kMaxBackgroundLines = 100;
// Plausible NVM edge offsets, 1/600 inch.
constexpr int32_t kMaxLeadingEdge = 1800;
constexpr int32_t kMaxSideEdge = 600;

// Multi-feed style of the duplex models with feature 62.
constexpr uint32_t kMultiFeedStyleStatus = 2;
constexpr uint32_t kFeatureMultiFeedStatus = 62;

}  // namespace model
}  // namespace classic

#endif
