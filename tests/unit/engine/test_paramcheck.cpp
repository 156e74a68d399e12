/*
 * Checks which scan parameters the engine accepts for a given device, and with which message it
 * refuses the others. Each table row starts from a default inquiry profile and a plain grey page,
 * then applies small edit functions to both, so a row states only what differs from that base. The
 * edited profile and the row's feature list go into a fresh scanner model, and the message and
 * status functions are both run on the same parameters. Rows are grouped in the order of the
 * rules, since the first rule that fails decides the message. A second test checks that a refusal
 * changes neither the scanner nor the caller's parameters.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "../models/ModelTestSupport.h"
#include "engine/ScanParameterCheck.h"
#include "models/CScanner.h"

using namespace kz;
using kztest::InquiryProfile;
using kztest::Param;

namespace {

// Lets a test build a scanner from nothing but a feature list. The list ends with a 0 entry, which
// the caller has to supply.
struct Model : CScanner {
  explicit Model(const Device_Features *f) : CScanner(f) {}
};

// Edits are stored in the table and run later, once per row, on that row's own profile and
// parameters.
typedef std::function<void(InquiryProfile &)> InqEdit;
typedef std::function<void(SCANPARAMETER_UNION &)> ParEdit;

// features is written without the closing 0, which the loop adds. message has to match the
// engine's text exactly.
struct Row {
  const char *name;
  InqEdit inq;
  std::vector<Device_Features> features;
  ParEdit par;
  const char *message;  // null: accepted
};

void NoInq(InquiryProfile &) {}

// Captures by value, because the arguments are gone by the time the loop runs the edit. The rows
// combine a variant in the top byte with a kind in the low byte, and the pair has to fit:
// 0x4000004 is accepted as JPEG colour, while 0x4000002, the same variant on the grey kind, is an
// unknown mode.
ParEdit Mode(uint32_t mode, uint8_t bits) {
  return [=](SCANPARAMETER_UNION &p) {
    p.ScanMode = mode;
    p.BitsPerPixel = bits;
  };
}
// The second edit runs last, so it wins where both set the same field.
ParEdit Then(ParEdit a, ParEdit b) {
  return [=](SCANPARAMETER_UNION &p) {
    a(p);
    b(p);
  };
}
// The second argument is a mask and may take away several bits at once. Grey needs just one bit of
// 0x38 in byte 53: clearing 0x30 leaves 0x08 and passes, while clearing 0x38 is refused.
InqEdit Clear(size_t off, uint8_t bits) {
  return [=](InquiryProfile &q) { q.Clear(off, bits); };
}
InqEdit Or(size_t off, uint8_t bits) {
  return [=](InquiryProfile &q) { q.Or(off, bits); };
}
InqEdit Both(InqEdit a, InqEdit b) {
  return [=](InquiryProfile &q) {
    a(q);
    b(q);
  };
}
// The JPEG rows sit on the edges of the accepted values: 4 passes and 5 fails, 0x80 fails and 0x81
// passes, 0x85 fails.
ParEdit Comp(uint16_t c) {
  return [=](SCANPARAMETER_UNION &p) { p.Compression = c; };
}
// Each axis is judged by itself: 600 by 601 is above the maximum through Y alone. The extended
// table lifts only X, so with it method 0 takes 1200 by 600 but not 1200 by 1200. At the low end,
// a minimum of 100 from the inquiry refuses 80, feature 67 lets 80 through, and 300 by 60 fails
// even with that feature.
ParEdit Res(uint16_t x, uint16_t y) {
  return [=](SCANPARAMETER_UNION &p) {
    p.XRes = x;
    p.YRes = y;
  };
}
// The rows write the method bits as a 16-bit value at offset 54. Method 0 passes with 0x0020 alone
// and method 4 with 0x0004 alone; 0x00F4 lacks 0x08, so method 2 fails, and 0x00F8 lacks 0x04, so
// method 5 fails.
ParEdit Method(uint16_t m) {
  return [=](SCANPARAMETER_UNION &p) { p.ScanMethod = m; };
}
// The width must be a multiple of the unit for the mode's kind and depth: with unit 8, 1000 is 125
// * 8 and passes, 1001 leaves 1 and fails. A unit of 0 acts as 1. Feature 28 replaces the
// inquiry's units: line art must then divide by 8, and 8-bit grey takes 1001 even though the
// inquiry says 8.
ParEdit Pixels(uint32_t n) {
  return [=](SCANPARAMETER_UNION &p) { p.PixelNum = n; };
}
// For method 4, 0x80000000 and 0xFFFFFFFE are too large, but 0xFFFFFFFF means open length and
// passes. Method 1 takes 0x80000000.
ParEdit Lines(uint32_t n) {
  return [=](SCANPARAMETER_UNION &p) { p.LineNum = n; };
}
// In the rows, direction d needs bit d - 1 of byte 92: 3 needs 0x04 and 7 needs 0x40. 0x33 is
// still judged as direction 3, and direction 0 passes even when the byte is 0.
ParEdit Eject(uint32_t d) {
  return [=](SCANPARAMETER_UNION &p) { p.ExtParam0 = d; };
}

// These texts are compared letter for letter, so a change here has to go together with the
// engine's message.
const char *const kMax = "Resolution exceed device's Maxmum resolution";
const char *const kMin = "Resolution exceed device's Minimum resolution";
const char *const kMethod = "Device does not support this scan method";
const char *const kPixel = "Pixel boundary is error";

// Extended table with a method-0 resolution of 1200.
void Eat1200(InquiryProfile &q) {
  // Without this bit the table is ignored: the "table not present" row fills the same bytes and is
  // still refused.
  q.Or(125, 0x80);
  // Bytes 2 and 3 hold the resolution, high byte first: 0x04B0 is 1200.
  q.eat = {7, 0, 0x04, 0xB0, 0, 0, 0};
}

}  // namespace

// To add a case, make sure that no earlier rule refuses it, or its message will hide the one under
// test: "first failing rule wins" breaks both the grey rule and the method rule and gets only the
// grey message.
TEST(ScanParameterCheck, AcceptAndRefuseByRule) {
  const Row rows[] = {
      // 1. scan mode
      {"grey", NoInq, {}, Mode(2, 8), nullptr},
      {"line art", NoInq, {}, Mode(0, 1), nullptr},
      {"line art missing", Clear(53, 0x01), {}, Mode(0, 1), "Not support Lineart (threshold control)"},
      {"halftone missing", Clear(53, 0x02), {}, Mode(1, 1), "Not support Halftone"},
      {"grey missing", Clear(53, 0x38), {}, Mode(2, 8), "Not support Gray"},
      {"grey with one grey bit", Clear(53, 0x30), {}, Mode(2, 8), nullptr},
      {"dynamic line art missing", Clear(52, 0x08), {}, Mode(3, 1), "Not support Lineart (Dynamic threshold)"},
      {"colour", NoInq, {}, Mode(4, 24), nullptr},
      {"colour missing", Both(Clear(52, 0x03), Clear(53, 0x80)), {}, Mode(4, 24), "Not support color"},
      {"colour from byte 53 bit 7", Clear(52, 0x03), {}, Mode(4, 24), nullptr},
      {"error diffusion missing", Clear(53, 0x04), {}, Mode(5, 1), "Not support Error Diffusion"},
      {"IR missing", NoInq, {}, Mode(6, 8), "Not support IR"},
      {"IR", Or(56, 0x10), {}, Mode(6, 8), nullptr},
      {"UV missing", Or(56, 0x10), {}, Mode(7, 8), "Not support UV"},
      {"UV", Or(56, 0x20), {}, Mode(7, 8), nullptr},
      {"YCC missing", NoInq, {}, Mode(0x1000004, 16), "Not support YCC"},
      {"YCC 422 missing", NoInq, {1}, Mode(0x1000004, 16), "Not support YCC422"},
      {"YCC 422", Or(93, 0x40), {7}, Mode(0x1000004, 16), nullptr},
      {"YCC 422 via byte 52", Both(Or(52, 0x04), Or(93, 0x40)), {}, Mode(0x1000004, 16), nullptr},
      {"YCC 422 compression", Or(93, 0x40), {3}, Then(Mode(0x1000004, 16), Comp(1)),
       "Not support YCC compression argument"},
      {"YCC 420 via byte 93", Or(93, 0x80), {}, Mode(0x2000004, 12), nullptr},
      {"YCC 420 missing", Or(93, 0x40), {2}, Mode(0x2000004, 12), "Not support YCC420"},
      {"JPEG with feature 65", NoInq, {65}, Mode(0x4000004, 24), "Not supported JPEG"},
      {"JPEG colour 24 bits", NoInq, {}, Mode(0x4000004, 24), nullptr},
      {"JPEG colour 8 bits", NoInq, {}, Mode(0x3000004, 8), "Not supported JPEG(Color mode)"},
      {"JPEG colour 8 bits, hardware bit", Or(52, 0x10), {}, Mode(0x5000004, 8), nullptr},
      {"JPEG grey 8 bits", NoInq, {}, Mode(0x6000002, 8), nullptr},
      {"JPEG grey 4 bits", NoInq, {}, Mode(0x6000002, 4), "Not supported JPEG(Gray mode)"},
      {"JPEG grey 4 bits, hardware bit", Or(51, 0x01), {}, Mode(0x6000002, 4), nullptr},
      {"JPEG compression 4", NoInq, {}, Then(Mode(0x4000004, 24), Comp(4)), nullptr},
      {"JPEG compression 5", NoInq, {}, Then(Mode(0x4000004, 24), Comp(5)), "Not support Jpeg compression argument"},
      {"JPEG compression 0x80", NoInq, {}, Then(Mode(0x4000004, 24), Comp(0x80)),
       "Not support Jpeg compression argument"},
      {"JPEG compression 0x81", NoInq, {}, Then(Mode(0x4000004, 24), Comp(0x81)), nullptr},
      {"JPEG compression 0x85", NoInq, {}, Then(Mode(0x6000002, 8), Comp(0x85)), "Not support Jpeg compression argument"},
      {"JBIG line art missing", NoInq, {}, Mode(0x7000003, 1), "Not support JBIG Lineart"},
      {"JBIG line art", Or(52, 0x20), {}, Mode(0x7000000, 1), nullptr},
      {"JBIG halftone missing", Or(52, 0x20), {}, Mode(0x7000001, 1), "Not support JBIG Halftone"},
      {"JBIG ED missing", Or(52, 0x40), {}, Mode(0x7000005, 1), "Not support JBIG ErrorDiffusion"},
      {"JBIG ED", Or(52, 0x80), {}, Mode(0x7000005, 1), nullptr},
      {"grey with IR", Or(56, 0x10), {}, Mode(0x8000002, 8), nullptr},
      {"grey with IR missing", Or(56, 0x20), {}, Mode(0x8000002, 8), "Not support with IR"},
      {"grey with IR, no grey", Both(Or(56, 0x10), Clear(53, 0x38)), {}, Mode(0x8000002, 8), "Not support Gray"},
      {"colour with UV missing", Or(56, 0x10), {}, Mode(0x9000004, 24), "Not support with UV"},
      {"colour with UV, no colour", Both(Or(56, 0x20), Both(Clear(52, 0x03), Clear(53, 0x80))), {},
       Mode(0x9000004, 24), "Not support color"},
      {"UV with IR needs both", Or(56, 0x10), {}, Mode(0x8000007, 8), "Not support with IR+UV"},
      {"IR and UV", Or(56, 0x30), {}, Mode(0x9000006, 8), nullptr},
      {"colour with IR and UV", Or(56, 0x30), {}, Mode(0xA000004, 24), nullptr},
      {"grey with IR and UV missing UV", Or(56, 0x10), {}, Mode(0xA000002, 8), "Not support with IR+UV"},
      {"G3 line art missing", NoInq, {}, Mode(0xC000003, 1), "Not support CCITT Group 3 Lineart"},
      {"G3 line art", Or(51, 0x02), {}, Mode(0xB000000, 1), nullptr},
      {"G3 halftone missing", Or(51, 0x02), {}, Mode(0xC000001, 1), "Not support CCITT Group 3 Halftone"},
      {"G3 ED missing", Or(51, 0x04), {}, Mode(0xB000005, 1), "Not support CCITT Group 3 ErrorDiffusion"},
      {"G4 line art missing", Or(51, 0x08), {}, Mode(0xD000003, 1), "Not support CCITT Group 4 Lineart"},
      {"G4 halftone", Or(51, 0x20), {}, Mode(0xD000001, 1), nullptr},
      {"G4 ED missing", Or(51, 0x20), {}, Mode(0xD000005, 1), "Not support CCITT Group 4 ErrorDiffusion"},
      {"unknown kind", NoInq, {}, Mode(8, 8), "Unknown scan mode"},
      {"unknown variant", NoInq, {}, Mode(0xE000000, 1), "Unknown scan mode"},
      {"JPEG variant on grey kind", NoInq, {}, Mode(0x4000002, 8), "Unknown scan mode"},
      {"first failing rule wins", Clear(53, 0x38), {}, Then(Mode(2, 8), Method(9)), "Not support Gray"},
      // 2. scan method
      {"method 6", NoInq, {}, Method(6), kMethod},
      {"method 0 by 0x20", [](InquiryProfile &q) { q.Be16(54, 0x0020); }, {}, Method(0), nullptr},
      {"method 1 on flatbed only", [](InquiryProfile &q) { q.Be16(54, 0x0080); }, {}, Method(1), kMethod},
      {"method 2 needs 0x08", [](InquiryProfile &q) { q.Be16(54, 0x00F4); }, {}, Method(2), kMethod},
      {"method 5 needs 0x04", [](InquiryProfile &q) { q.Be16(54, 0x00F8); }, {}, Method(5), kMethod},
      {"method 4", [](InquiryProfile &q) { q.Be16(54, 0x0004); }, {}, Method(4), nullptr},
      // 3. maximum resolution
      {"method 1 above max", NoInq, {}, Res(700, 700), kMax},
      {"method 1 above max Y", NoInq, {}, Res(600, 601), kMax},
      {"method 1 above max, feature 70", NoInq, {70}, Res(1200, 1200), nullptr},
      {"method 0 above max", NoInq, {}, Then(Method(0), Res(1200, 600)), kMax},
      {"method 0 extended table", Eat1200, {}, Then(Method(0), Res(1200, 600)), nullptr},
      {"method 0 extended table, Y limit", Eat1200, {}, Then(Method(0), Res(1200, 1200)), kMax},
      {"method 0 extended table without 0x20", Both(Eat1200, [](InquiryProfile &q) { q.Be16(54, 0x00DC); }), {},
       Then(Method(0), Res(1200, 600)), kMax},
      {"method 0 table not present", [](InquiryProfile &q) { q.eat = {7, 0, 0x04, 0xB0, 0, 0, 0}; }, {},
       Then(Method(0), Res(1200, 600)), kMax},
      {"method 0 table resolution 0", [](InquiryProfile &q) { q.Or(125, 0x80); }, {},
       Then(Method(0), Res(700, 600)), kMax},
      {"method 1 ignores the table", Eat1200, {}, Res(1200, 600), kMax},
      // 4. minimum resolution
      {"below minimum", NoInq, {}, Res(50, 50), kMin},
      {"feature 67 allows 75", [](InquiryProfile &q) { q.Be16(94, 100); }, {67}, Res(80, 80), nullptr},
      {"minimum from inquiry", [](InquiryProfile &q) { q.Be16(94, 100); }, {}, Res(80, 80), kMin},
      {"feature 67 below 75", NoInq, {67}, Res(300, 60), kMin},
      // 5. X and Y differ
      {"X/Y differ", Clear(88, 0x04), {}, Res(300, 600), "Device does not support X/Y resolution different"},
      {"X/Y differ allowed", NoInq, {}, Res(300, 600), nullptr},
      // 6. pixel boundary
      {"grey unit 8", [](InquiryProfile &q) { q.Set(71, 8); }, {}, Pixels(1001), kPixel},
      {"grey unit 8 multiple", [](InquiryProfile &q) { q.Set(71, 8); }, {}, Pixels(1000), nullptr},
      {"JPEG grey uses the grey unit", [](InquiryProfile &q) { q.Set(71, 8); }, {},
       Then(Mode(0x6000002, 8), Pixels(1001)), kPixel},
      {"grey 4 unit", [](InquiryProfile &q) { q.Set(75, 4); }, {}, Then(Mode(2, 4), Pixels(1002)), kPixel},
      {"IR grey 4 unit", [](InquiryProfile &q) { q.Set(75, 4).Or(56, 0x10); }, {}, Then(Mode(6, 4), Pixels(1002)),
       kPixel},
      {"colour unit", [](InquiryProfile &q) { q.Set(72, 4); }, {}, Then(Mode(0x4000004, 24), Pixels(1002)), kPixel},
      {"G4 line art unit", [](InquiryProfile &q) { q.Set(70, 8).Or(51, 0x10); }, {},
       Then(Mode(0xD000000, 1), Pixels(1004)), kPixel},
      {"unit 0 counts as 1", [](InquiryProfile &q) { q.Set(72, 0); }, {}, Then(Mode(4, 24), Pixels(1001)), nullptr},
      {"feature 28 line art 8", NoInq, {28}, Then(Mode(0, 1), Pixels(1001)), kPixel},
      {"feature 28 ED 8", NoInq, {28}, Then(Mode(5, 1), Pixels(1008)), nullptr},
      {"feature 28 grey none", [](InquiryProfile &q) { q.Set(71, 8); }, {28}, Pixels(1001), nullptr},
      {"feature 28 grey 4 bits", NoInq, {28}, Then(Mode(2, 4), Pixels(1001)), kPixel},
      {"feature 28 colour none", [](InquiryProfile &q) { q.Set(72, 8); }, {28}, Then(Mode(4, 24), Pixels(1001)),
       nullptr},
      {"YCC has no unit", [](InquiryProfile &q) { q.Set(72, 8).Or(93, 0x40); }, {1},
       Then(Mode(0x1000004, 16), Pixels(1001)), nullptr},
      // 7. line count
      {"method 4 line count too large", NoInq, {}, Then(Method(4), Lines(0x80000000u)), "Line count is too large"},
      {"method 4 line count 0xFFFFFFFE", NoInq, {}, Then(Method(4), Lines(0xFFFFFFFEu)), "Line count is too large"},
      {"method 4 open length", NoInq, {}, Then(Method(4), Lines(0xFFFFFFFFu)), nullptr},
      {"method 1 large line count", NoInq, {}, Lines(0x80000000u), nullptr},
      // 8. eject direction
      {"eject 0 never tested", [](InquiryProfile &q) { q.Set(92, 0); }, {}, Eject(0), nullptr},
      {"eject 3 missing", [](InquiryProfile &q) { q.Set(92, 0x03); }, {}, Eject(3), "FW not support this direction of paper eject"},
      {"eject 3", [](InquiryProfile &q) { q.Set(92, 0x04); }, {}, Eject(3 | 0x30), nullptr},
      {"eject 7", [](InquiryProfile &q) { q.Set(92, 0x40); }, {}, Eject(7), nullptr},
  };
  for (const Row &r : rows) {
    // A new profile for each row keeps one row's edits out of the next.
    InquiryProfile q;
    q.Clear(52, 0x04);  // no YCC unless a row asks for it
    // Has to follow the clearing above, so that "YCC 422 via byte 52" can set the bit again.
    r.inq(q);
    std::vector<Device_Features> f = r.features;
    // Closes the feature list. f is declared before m, so the list outlives the model that was
    // given its pointer.
    f.push_back(0);
    Model m(f.data());
    ASSERT_TRUE(m.SetInquiryData(q.b.data(), q.eat.data())) << r.name;
    // The base page is 8-bit grey, 300 by 300, with 1000 pixels and 1000 lines. Rows without a
    // Mode edit are therefore judged as grey.
    SCANPARAMETER_UNION p = Param(2, 8, 300, 300, 1000, 1000);
    r.par(p);
    const char *got = ScanParameterCheckMessage(&m, &p);
    // A null message equals only null here, so an empty string would not count as accepted.
    EXPECT_STREQ(got, r.message) << r.name;
    // Every refusal has the same status, -2005; only the message tells the rules apart.
    EXPECT_EQ(CheckScanParameter(&m, &p), r.message ? -2005 : 0) << r.name;
  }
}

TEST(ScanParameterCheck, HasNoSideEffects) {
  const Device_Features f[] = {8, 28, 0};
  Model m(f);
  InquiryProfile q;
  ASSERT_TRUE(m.SetInquiryData(q.b.data(), q.eat.data()));
  // Valid settings that differ from the bad ones below, so overwriting them during the check would
  // show.
  SCANPARAMETER_UNION stored = Param(4, 24, 300, 300, 1000, 1000);
  m.SetAPScanParameter(&stored);
  KZ_InquiryData_UNION inqBefore;
  m.GetInquiryData(&inqBefore);
  // Kind 8 is unknown, so the check takes its refusal path.
  SCANPARAMETER_UNION bad = Param(8, 8, 300, 300, 1001, 1000);
  SCANPARAMETER_UNION badCopy = bad;
  EXPECT_EQ(CheckScanParameter(&m, &bad), -2005);
  SCANPARAMETER_UNION after;
  m.GetAPScanParameter(&after);
  EXPECT_EQ(memcmp(&after, &stored, sizeof after), 0);
  EXPECT_EQ(memcmp(&bad, &badCopy, sizeof bad), 0);
  KZ_InquiryData_UNION inqAfter;
  m.GetInquiryData(&inqAfter);
  EXPECT_EQ(memcmp(&inqAfter, &inqBefore, sizeof inqAfter), 0);
  // The refusal is reported through the return value alone; the scanner's last status stays 0.
  EXPECT_EQ(m.lLastStatus, 0);
  // A null on either side is refused with the same status as a bad parameter.
  EXPECT_EQ(CheckScanParameter(&m, nullptr), -2005);
  EXPECT_EQ(CheckScanParameter(nullptr, &stored), -2005);
}
