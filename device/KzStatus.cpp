// Code-to-text table and combined codes of the KZ driver.
#include "KzStatus.h"

namespace kz {

// Searched from the top, so the first of the two rows for 172 wins and gives "Read data time out".
// The 65535 row has to stay last because it ends the search.
const KZObj::ErrorRow KZObj::ErrorTable[] = {
    {0, "OK"},
    {-2000, "Driver Busy"},
    {-2001, "Scanner Busy"},
    {-2003, "HandShake Time Out"},
    {-2005, "Parameter Check Error"},
    {-2006, "Allocate Memory Failed"},
    {-2008, "Scanner locked"},
    {-2009, "Scanner Warm up"},
    {-2010, "Read Abort"},
    {-2013, "Paper Jam"},
    {-2044, "Staple detected"},
    {-2014, "ADF Cover Open"},
    {-2033, "Occur skew"},
    {-3101, "Multiple feed"},
    {-2018, "not find winaspi"},
    {-2019, "not find scanner"},
    {-2021, "Back to Home Position Failed"},
    {-2022, "end of page"},
    {-2023, "System error"},
    {-2024, "Write NVRAM error"},
    {-2999, "unknow error"},
    {-3003, "Flatbed DRAM Error"},
    {-3004, "ADF DRAM Error"},
    {-3005, "Flatbed Lamp Error"},
    {-3006, "ADF Lamp Error"},
    {172, "Read data time out"},
    {172, "Send data time out"},
    {-3007, "Flatbed cover open"},
    {-2015, "No paper in ADF"},
    {-60000, "EOP+Multifeed"},
    {-60001, "EOP+Blank peper"},
    {65535, ""},
};

// The zeros after the first count parts are filler.
const MultipleErrorRow MultipleErrorTable[] = {
    {-60000, 2, {-2022, -3101, 0, 0, 0, 0}},
    {-60001, 2, {-2022, -2039, 0, 0, 0, 0}},
    {0, 0, {0, 0, 0, 0, 0, 0}},
};

const char *KzStatusText(int32_t code) {
  for (const KZObj::ErrorRow *r = KZObj::ErrorTable; r->code != 65535; ++r)
    if (r->code == code) return r->text;
  return nullptr;
}

// With -60000 and room for four parts this writes -2022 and -3101 and returns 2; with room for one
// it writes just -2022 and returns 1. A code without a row, 0 included, comes back as its own
// single part.
unsigned KzExpandStatus(int64_t code, int64_t *parts, unsigned maxParts) {
  if (!parts || maxParts == 0) return 0;
  for (const MultipleErrorRow *r = MultipleErrorTable; r->combined != 0; ++r) {
    if (r->combined != code) continue;
    // Capped at 6, the size of the row's parts array.
    unsigned n = r->count < 6 ? r->count : 6;
    if (n > maxParts) n = maxParts;
    for (unsigned i = 0; i < n; ++i) parts[i] = r->parts[i];
    return n;
  }
  parts[0] = code;
  return 1;
}

}  // namespace kz
