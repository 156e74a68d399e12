/*
 * Turns the long status code held by an object into the short code and the text that callers see.
 * Both come from one constant table, searched from the top row by row, so row order decides when a
 * long code stands twice. The object's own getters first test for the range of numbered jams,
 * which has no rows, and only then search the table. A code without a row still gives a defined
 * answer, short code 123 and "Unknown".
 */
#include "KzDrvStatus.h"

namespace classic {

// The first row with a long code wins (3004 stands twice).
const ErrorTableRow KZObj::ErrorTable[] = {
    {0, 0, "OK"},
    {150, 2000, "Driver Busy"},
    {162, 2001, "Scanner Busy"},
    {162, 2002, "IO Port busy"},
    {131, 2003, "HandShake Time Out"},
    {155, 2004, "Scanner Connect Failed"},
    {151, 2005, "Parameter Check Error"},
    {127, 2006, "Allocate Memory Failed"},
    {178, 2007, "Lamp Error"},
    {179, 2008, "Scanner locked"},
    {164, 2009, "Scanner Warm up"},
    {159, 2010, "Read Abort"},
    {2, 2011, "Register R/W Verify Failed"},
    {2, 2012, "Memory RW Verify Failed"},
    {103, 2013, "Paper Jam"},
    {104, 2014, "ADF Cover Open"},
    {105, 2015, "No paper in ADF"},
    {107, 2016, "no Transparancy kit"},
    {108, 2017, "Transparancy Kit power off"},
    {125, 2018, "not find winaspi"},
    {129, 2019, "not find scanner"},
    {7, 2020, "calibration fail"},
    {176, 2021, "Back to Home Position Failed"},
    {184, 2022, "end of page"},
    {109, 2024, "Write NVRAM error"},
    {250, 2023, "System error"},
    {123, 2999, "unknow error"},
    {5, 3004, "RAM error"},
    {189, 2027, "EOP+Multifeed"},
    {173, 173, "Read data time out"},
    {172, 172, "Send data time out"},
    {104, 2028, "Endorser ADF Cover Open"},
    {103, 2029, "Endorser Paper Jam"},
    {253, 2033, "Occur skew"},
    {154, 2036, "Ultrasonic error"},
    {154, 2037, "AFE R/W test error"},
    {190, 3001, "Flatbed Home Sensor Error"},
    {191, 3002, "ADF Home Sensor Error"},
    {192, 3003, "Flatbed DRAM Error"},
    {193, 3004, "ADF DRAM Error"},
    {194, 3005, "Flatbed Lamp Error"},
    {195, 3006, "ADF Lamp Error"},
    {195, 3010, "ADF Rear Lamp Error"},
    {196, 196, "Flatbed cover open"},
    {187, 3101, "Multiple feed"},
    {7, 3201, "Manual Calibration Fail"},
    {7, 3202, "Manual Cali. Fail-Lead Edge"},
    {7, 3203, "Manual Cali. Fail-Side Edge"},
    {7, 3204, "Manual Cali. Fail-Shading"},
    {103, 3205, "Paper Jam 2"},
    {103, 3206, "Paper Jam 3"},
    {103, 3207, "Paper Jam 4"},
    {8, 3208, "Pick Up Roller"},
    {103, 3211, "Next page miss feed"},
    {103, 3212, "Next page too close"},
    {197, 3500, "IP format incorrect"},
    {198, 3501, "Invalid IP getway"},
    {199, 3502, "Invalid IP mask"},
    {200, 3503, "Invalid IP"},
    {201, 3504, "Discontinuous mask"},
    {153, 64001, "Start of page"},
    {153, 64002, "Multiple SOP and EOP"},
    {153, 64003, "Multiple EOP"},
    {0xFFFF, 0xFFFF, ""},
};
// One is taken off for the end row, so a search for 0xFFFF finds no row and gives 123.
const unsigned KZObj::ErrorTableRows = sizeof ErrorTable / sizeof ErrorTable[0] - 1;

namespace {

// The first match ends the search: 3004 gives the row with short code 5, and the later row with
// 193 is not reached. Callers must handle null.
const ErrorTableRow *FindRow(uint32_t longCode) {
  for (unsigned i = 0; i < KZObj::ErrorTableRows; ++i)
    if (KZObj::ErrorTable[i].dwLong == longCode) return &KZObj::ErrorTable[i];
  return nullptr;
}

// The base itself is outside the range: 3301 to 3399 are jams, while 3300 goes to the table like
// other codes.
bool NumberedJam(uint32_t longCode) {
  return longCode >= KZ_L_NUMBERED_JAM_BASE + 1 && longCode <= KZ_L_NUMBERED_JAM_LAST;
}

}  // namespace

// The jam test has to come first, because a code such as 3305 has no row and would otherwise give
// 123 instead of 103.
uint32_t KZObj::GetStatus() const {
  if (NumberedJam(m_dwStatus)) return KZ_S_PAPER_JAM;
  const ErrorTableRow *r = FindRow(m_dwStatus);
  return r ? r->dwShort : KZ_S_UNKNOWN;
}

const char *KZObj::GetDescription() const {
  if (NumberedJam(m_dwStatus)) return "Paper Jam";
  const ErrorTableRow *r = FindRow(m_dwStatus);
  return r ? r->szText : "Unknown";
}

// Searches the table alone, without the jam range: 3305 gives 123 here, but 103 from GetStatus.
uint32_t KZObj::GetShortStatusFromLong(uint32_t longCode) {
  const ErrorTableRow *r = FindRow(longCode);
  return r ? r->dwShort : KZ_S_UNKNOWN;
}

}  // namespace classic
