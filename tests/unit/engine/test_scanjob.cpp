// The running job's object: made by the job start, freed by the job end
// and by the item's deletion (a leak or a double free shows under the
// address sanitizer), with what it owns; the job-state helpers between
// jobs; the page-mode start signal's counters living in the job.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "engine/CExtPipe.h"
#include "engine/ScanInitial.h"
#include "engine/ScanJobState.h"
#include "models/CScannerManager.h"

namespace {

using namespace kz;

// A transport that never talks to a device; counts the hand-back calls.
class FakeIo : public IoObject {
 public:
  int finished = 0;
  bool GetButtonStatus(uint8_t *) override { return false; }
  bool FinishReadImage() override {
    ++finished;
    return true;
  }

 protected:
  int TransportCommandOut(const uint8_t *, uint32_t, uint32_t) override { return KZ_IO_FAILED; }
  int TransportDataIn(uint8_t *, uint32_t, uint32_t) override { return KZ_IO_FAILED; }
  int TransportDataOut(const uint8_t *, uint32_t, uint32_t) override { return KZ_IO_FAILED; }
};

class ScanJobObject : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CScannerManager::InternalInitializeItem(&item)); }
  void TearDown() override { CScannerManager::InternalDeleteItem(&item); }

  // A job that owns what a job start gives it: a pipe, buffers.
  ScanJob &JobWithPipeAndBuffers() {
    ScanJob &job = NewJob(&item);
    job.pPipeFrontIO = new CExtPipe(uint32_t(2), int64_t(0x8000000), int64_t(4096), int64_t(8192));
    job.ppPipeList[0] = job.pPipeFrontIO;
    job.pAllocBuffer = static_cast<uint8_t *>(malloc(64));
    job.pAPBuffer = static_cast<uint8_t *>(malloc(64));
    return job;
  }

  CScannerManagerScannerItem item;
};

TEST_F(ScanJobObject, TheItemHasNoJobBetweenJobs) {
  EXPECT_EQ(Job(&item), nullptr);
  // The helpers answer for "no job" without one.
  EXPECT_TRUE(IsIOThreadDone(&item));
  EXPECT_FALSE(IsCallbackThread(&item));
  EXPECT_FALSE(IsCancelRequested(&item));
  EXPECT_EQ(ApBufferCapacity(&item), 0u);
  PageModeRequestStart(&item);
  PageModeRequestCancel(&item);
  SetCallbackThread(&item, GetCurrentKzThreadId());
  EXPECT_FALSE(IsCallbackThread(&item));
  StopAPReadThread(&item);
  EXPECT_FALSE(StartAPReadThread(&item));
}

TEST_F(ScanJobObject, ANewJobStartsFromItsStartValues) {
  ScanJob &first = NewJob(&item);
  first.blCancelFlag = 1;
  first.dwPageStarts = 3;
  first.blAPReadStop = true;
  first.blIODone = false;
  first.qwCallbackThread = GetCurrentKzThreadId();
  EXPECT_TRUE(IsCallbackThread(&item));
  EXPECT_TRUE(IsCancelRequested(&item));
  // The next job replaces it (the first is freed).
  ScanJob &second = JobWithPipeAndBuffers();
  EXPECT_EQ(Job(&item), &second);
  EXPECT_EQ(second.blCancelFlag, 0);
  EXPECT_EQ(second.dwPageStarts, 0u);
  EXPECT_FALSE(second.blAPReadStop);
  EXPECT_TRUE(second.blIODone);
  EXPECT_FALSE(IsCallbackThread(&item));
  EXPECT_FALSE(IsCancelRequested(&item));
}

TEST_F(ScanJobObject, TheJobEndFreesTheJobAndHandsTheReadBack) {
  FakeIo io;
  item.pIoObject = &io;
  JobWithPipeAndBuffers();
  item.blJobRunning = 1;
  item.dwPageCount = 2;
  EXPECT_TRUE(EndJob(&item));
  EXPECT_EQ(Job(&item), nullptr);
  EXPECT_EQ(item.blJobRunning, 0u);
  EXPECT_EQ(item.dwPageCount, 0u);
  EXPECT_EQ(io.finished, 1);
  // A page end without a job ends nothing and says so.
  item.blJobRunning = 1;
  EXPECT_TRUE(EndPage(&item));
  EXPECT_EQ(item.blJobRunning, 0u);
  item.pIoObject = nullptr;
}

TEST_F(ScanJobObject, TheItemsDeletionFreesAJobThatNeverEnded) {
  JobWithPipeAndBuffers();
  CScannerManager::InternalDeleteItem(&item);
  EXPECT_EQ(Job(&item), nullptr);
  ASSERT_TRUE(CScannerManager::InternalInitializeItem(&item));
}

TEST_F(ScanJobObject, PageModeStartsAreCountedInTheJob) {
  ScanJob &job = NewJob(&item);
  // A start requested before the wait is not lost; each start is taken once.
  PageModeRequestStart(&item);
  PageModeRequestStart(&item);
  EXPECT_TRUE(PageModeWaitForStart(&item));
  EXPECT_TRUE(PageModeWaitForStart(&item));
  EXPECT_EQ(job.dwPageStartsTaken, 2u);
  EXPECT_EQ(job.blPageModeWoken, 1);
  // A cancel ends the wait without a start.
  PageModeRequestCancel(&item);
  EXPECT_FALSE(PageModeWaitForStart(&item));
  PageModeReset(&item);
  EXPECT_FALSE(job.blPageCancel);
  EXPECT_EQ(job.dwPageStarts, 0u);
}

}  // namespace
