// The image pipeline framework: building, failure clean-up, buffers and the
// kind and name tables.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "device/KzStatus.h"
#include "engine/CImageProcess.h"

using namespace kz;

TEST(ImageProcess, EmptyPipelinePassesInputThrough) {
  CImageProcess ip;
  ASSERT_TRUE(ip.Initialize(0, nullptr));
  uint8_t data[5] = {1, 2, 3, 4, 5};
  const uint8_t *out = nullptr;
  uint32_t n = 0;
  ASSERT_TRUE(ip.Process(data, 5, out, n));
  // With no stages the result is the caller's own buffer, not a copy, so it lives just as long as
  // the input does.
  EXPECT_EQ(out, data);
  EXPECT_EQ(n, 5u);
  // Both outputs start with non-empty values, so the failed call must clear them itself.
  uint32_t len = 7;
  const uint8_t *p = data;
  EXPECT_FALSE(ip.GetStageResult(0, len, p));
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(p, nullptr);
}

TEST(ImageProcess, KindsWithoutARowAreRefusedCleanly) {
  CImageProcess_Parameter_Pixel px{4};
  // A good stage first: its Init must not have run (nothing to release).
  for (uint32_t kind : {0x18u, 0x01u, 0x1Bu, 0x30u, 0xFFFFu}) {
    CImageProcess ip;
    // The bad kind comes second, so the whole list has to be looked up before the first Init. The
    // kinds include 0xFFFF, the function table's end mark, which must not count as a match.
    CImageProcess_InitializeParameter list[2] = {{IMAGEPROCESS_G8ToErrorDiffusion, &px}, {kind, &px}};
    EXPECT_FALSE(ip.Initialize(2, list)) << kind;
    EXPECT_EQ(ip.GetLastError(), KZ_PARAMETER_ERROR);
    const uint8_t *o;
    uint32_t n;
    uint8_t b[4] = {};
    // A pipeline whose build failed must refuse data.
    EXPECT_FALSE(ip.Process(b, 4, o, n));
  }  // destructors run here under ASan
}

TEST(ImageProcess, FailingInitStopsTheBuildAndLaterStagesStayUntouched) {
  // The second stage's Init fails (impossible geometry); the first was
  // initialised and is released by the destructor, the third never runs.
  CImageProcess_Parameter_Pixel ed{16};
  // A line of 4 pixels cannot lose 3 on the left and 3 on the right.
  CImageProcess_Parameter_CutImage badCut{0, 1, {}, 4, 3, 3, 2};  // cuts exceed the line
  CImageProcess_Parameter_Scale sc{};
  CImageProcess_InitializeParameter list[3] = {
      {IMAGEPROCESS_G8ToErrorDiffusion, &ed}, {IMAGEPROCESS_CutImage, &badCut}, {IMAGEPROCESS_NearestScale, &sc}};
  CImageProcess ip;
  EXPECT_FALSE(ip.Initialize(3, list));
  EXPECT_EQ(ip.GetLastError(), KZ_PARAMETER_ERROR);
  // Reset is refused too, since the failed build left no usable pipeline.
  EXPECT_FALSE(ip.Reset());
}

TEST(ImageProcess, ParametersAreCopiedAtInitialize) {
  // Eight pixels with a threshold of 100.
  CImageProcess_Parameter_G8ToLineart p{8, 100, {}};
  CImageProcess_InitializeParameter e{IMAGEPROCESS_G8ToLineart, &p};
  CImageProcess ip;
  ASSERT_TRUE(ip.Initialize(1, &e));
  p.bThreshold = 0;  // the caller's block may change afterwards
  uint8_t in[8] = {50, 50, 50, 50, 150, 150, 150, 150};
  const uint8_t *o;
  uint32_t n;
  ASSERT_TRUE(ip.Process(in, 8, o, n));
  ASSERT_EQ(n, 1u);
  // The four values of 50 lie below 100 and set their bits, with the first pixel in the highest
  // bit: 11110000. Had the changed threshold of 0 been used, no bit would be set.
  EXPECT_EQ(o[0], 0xF0);
}

TEST(ImageProcess, StageBuffersAreAlignedAndOnlyGrow) {
  CImageProcess_StageInformation s{};
  ASSERT_TRUE(CImageProcess::ResizeStageBuffer(&s, 100));
  // The request plus 32: up to 15 bytes go to moving the output to a 16-byte boundary, and 16
  // remain as slack behind the data.
  EXPECT_EQ(s.dwOutputBufferSize, 132u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s.pOutput) % 16, 0u);
  EXPECT_GE(s.pOutput, s.pOutputBuffer);
  EXPECT_LE(s.pOutput + 116, s.pOutputBuffer + s.dwOutputBufferSize);  // 16 bytes of slack
  uint8_t *kept = s.pOutput;
  ASSERT_TRUE(CImageProcess::ResizeStageBuffer(&s, 100));  // capacity >= length + 32: same buffer
  ASSERT_TRUE(CImageProcess::ResizeStageBuffer(&s, 10));
  EXPECT_EQ(s.pOutput, kept);
  EXPECT_EQ(s.dwOutputBufferSize, 132u);
  // 101 + 32 = 133 exceeds the capacity of 132 by one, the smallest request that must enlarge the
  // buffer.
  ASSERT_TRUE(CImageProcess::ResizeStageBuffer(&s, 101));
  EXPECT_EQ(s.dwOutputBufferSize, 133u);
  // The length is passed as 64 bits, so 2^32 arrives intact and can be refused instead of wrapping
  // to 0.
  EXPECT_FALSE(CImageProcess::ResizeStageBuffer(&s, uint64_t(1) << 32));  // impossible size
  EXPECT_EQ(s.lError, KZ_PARAMETER_ERROR);
  // This stage record belongs to no pipeline, so the test frees the allocation. It must pass
  // pOutputBuffer, because pOutput may have been moved forward for alignment.
  free(s.pOutputBuffer);
}

TEST(ImageProcess, StageResultsOfIntermediateStages) {
  CImageProcess_Parameter_Pixel px{2};
  CImageProcess_Parameter_HorizontalMirror m{4, 1};
  // The first stage doubles each byte, 1 2 to 1 1 2 2, and the mirror stage turns that into 2 2 1
  // 1.
  CImageProcess_InitializeParameter list[2] = {{IMAGEPROCESS_G8ToG16, &px}, {IMAGEPROCESS_HorizontalMirror, &m}};
  CImageProcess ip;
  ASSERT_TRUE(ip.Initialize(2, list));
  uint8_t in[2] = {1, 2};
  const uint8_t *o;
  uint32_t n;
  ASSERT_TRUE(ip.Process(in, 2, o, n));
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(std::vector<uint8_t>(o, o + 4), (std::vector<uint8_t>{2, 2, 1, 1}));
  uint32_t len;
  const uint8_t *d;
  // The first stage's output must still be readable after the second has run, so stages cannot
  // share one buffer.
  ASSERT_TRUE(ip.GetStageResult(0, len, d));
  EXPECT_EQ(std::vector<uint8_t>(d, d + len), (std::vector<uint8_t>{1, 1, 2, 2}));
  // Index 2 is one past the last stage.
  EXPECT_FALSE(ip.GetStageResult(2, len, d));
  EXPECT_EQ(len, 0u);
}

TEST(ImageProcess, KindAndNameTables) {
  // Every row of the kind table has its operations and a name; the
  // parameter lengths are the blocks' sizes.
  const std::pair<uint32_t, uint32_t> lengths[] = {
      {0x04, 4},    {0x05, 40},  {0x06, 40},  {0x0C, 4},  {0x0D, 8},   {0x0E, 72},  {0x0F, 4},
      {0x10, 1064}, {0x11, 32},  {0x12, 4},   {0x13, 32}, {0x14, 32},  {0x15, 32},  {0x16, 20},
      {0x17, 16},   {0x1A, 4},   {0x1C, 776}, {0x1D, 1064}, {0x1E, 264}, {0x1F, 28}, {0x20, 32},
      {0x21, 8},    {0x22, 16},  {0x23, 12},  {0xFFFE, 4}};
  size_t rows = 0;
  for (const CImageProcess_Function *f = CImageProcess_FunctionTable; f->dwImageProcessType != 0xFFFF; ++f, ++rows) {
    // Asserted before the entry is used, so a longer function table stops the test instead of
    // reading past the array.
    ASSERT_LT(rows, std::size(lengths));
    EXPECT_EQ(f->dwImageProcessType, lengths[rows].first);
    EXPECT_EQ(f->dwParameterLength, lengths[rows].second) << std::hex << f->dwImageProcessType;
    // Init, Reset and Do are required for each kind; Terminate is optional and is checked
    // separately below.
    EXPECT_TRUE(f->Init && f->Reset && f->Do);
    EXPECT_NE(CImageProcess_GetStageName(f->dwImageProcessType), nullptr);
  }
  EXPECT_EQ(rows, std::size(lengths));
  std::set<uint32_t> withTerminate;
  for (const CImageProcess_Function *f = CImageProcess_FunctionTable; f->dwImageProcessType != 0xFFFF; ++f)
    if (f->Terminate) withTerminate.insert(f->dwImageProcessType);
  // The kinds that need a release step when the pipeline goes away.
  EXPECT_EQ(withTerminate, (std::set<uint32_t>{0x0F, 0x13, 0x14, 0x16, 0x17}));
  // A name does not imply an implementation: 0x18 is named here, yet Initialize refuses it.
  EXPECT_STREQ(CImageProcess_GetStageName(0x18), "Kestobi Duplex to Face Down");
  EXPECT_STREQ(CImageProcess_GetStageName(0xFFFE), "No Processing");
  EXPECT_EQ(CImageProcess_GetStageName(0x24), nullptr);
  EXPECT_EQ(CImageProcess_HalftoneTable[0][0], 127);
  EXPECT_EQ(CImageProcess_HalftoneTable[15][63], 82);
}

// The stage dump's parameter lines: each field of the kind's block in its
// order, " -> name : value", doubles with three decimals; the tables and
// reserved bytes are not listed; a kind without a block lists nothing.
std::vector<std::string> ParameterLinesOf(uint32_t kind, const void *block) {
  std::vector<std::string> lines;
  // The lambda captures nothing, so it can serve as a plain function pointer; the vector travels
  // through the untyped context argument. Each line is copied into a string during the call.
  ImageProcessParameterLines(kind, block,
                             [](void *c, const char *l) { static_cast<std::vector<std::string> *>(c)->push_back(l); },
                             &lines);
  return lines;
}

TEST(StageDump, ParameterLinesByKind) {
  CImageProcess_Parameter_CutImage cut{};
  cut.blColor = 1;
  cut.Pixel = 320;
  cut.dwCutLeft = 4;
  cut.dwCutRight = 8;
  cut.dwCutTop = 2;
  // Fields left at zero are listed too. The reserved bytes between the flags and Pixel produce no
  // line.
  EXPECT_EQ(ParameterLinesOf(0x16, &cut),
            (std::vector<std::string>{" -> blColor : 1", " -> blDelayCutTop : 0", " -> Pixel : 320", " -> dwCutLeft : 4",
                                      " -> dwCutRight : 8", " -> dwCutTop : 2"}));
  CImageProcess_Parameter_ColorToGray grey{};
  grey.Pixel = 100;
  grey.CofficientR = 0.212671;
  grey.CofficientG = 0.71516;
  grey.CofficientB = 0.072169;
  // Values are rounded, not cut off: 0.212671 prints as 0.213.
  EXPECT_EQ(ParameterLinesOf(0x05, &grey),
            (std::vector<std::string>{" -> Pixel : 100", " -> CofficientR : 0.213", " -> CofficientG : 0.715",
                                      " -> CofficientB : 0.072", " -> ColorFilter : 0"}));
  CImageProcess_Parameter_Scale scale{};
  scale.dwSrcWidth = 640;
  scale.dwYRateFraction[0] = 3;
  scale.dwYRateFraction[1] = 4;
  scale.dwBitsPerPixel = 24;
  const std::vector<std::string> s = ParameterLinesOf(0x13, &scale);
  ASSERT_EQ(s.size(), 8u);
  EXPECT_EQ(s[0], " -> dwSrcWidth : 640");
  EXPECT_EQ(s[4], " -> dwYRateFraction[0] : 3");
  EXPECT_EQ(s[5], " -> dwYRateFraction[1] : 4");
  EXPECT_EQ(s[6], " -> dwBitsPerPixel : 24");
  CImageProcess_Parameter_Pixel pixel{77};
  EXPECT_EQ(ParameterLinesOf(0xFFFE, &pixel), (std::vector<std::string>{" -> Pixel : 77"}));
  EXPECT_TRUE(ParameterLinesOf(0x01, &pixel).empty());
  // A known kind without a block lists nothing, so the block pointer must be tested before its
  // fields are read.
  EXPECT_TRUE(ParameterLinesOf(0x16, nullptr).empty());
}
