// The libusb-0.1 generation's reading of the virtual-scanner service's
// device file (the transports' reader with JsonLookup) over files in the
// forms a service may write, and bad files: a file that does not load is
// skipped with the reader's failure position in the driver log.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "QnlService.h"
#include "device/QNIOLinux_DirectLink.h"
#include "log/DbgPrint.h"

namespace {

// One case of the table: the text goes into the device file, and the reader's result must equal
// reads. The name becomes the suffix of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct FileRow {
  const char *name;
  std::string text;
  bool reads;
  const char *product;  // when it reads
  const char *log;      // in the driver log; null: not checked
};

// Carries the same VID and PID as kTail, because the test compares each file that reads with
// 0x1234 and 0x00AB.
std::string Standard() {
  sim::QnlDeviceFile f;
  f.vid = 0x1234;
  f.pid = 0x00AB;
  f.vendorName = "Velmora";
  f.productName = "Lustrane";
  f.serialNo = "SIM0001";
  f.port = 4242;
  return sim::QnlDeviceFileText(f);
}

// Closes the object and starts with a name, so the text put before it must open the object and end
// with a comma.
const char kTail[] = "\"SerialNo\":\"S1\",\"VID\":\"1234\",\"PID\":\"00AB\",\"IpAddr\":\"127.0.0.1\",\"ScSiPort\":\"4242\"}";

// The arrays sit inside the root object, so Deep(40) reaches 41 levels against the 32 of the
// expected message.
std::string Deep(int levels) {
  std::string s = "{\"VendorName\":\"V\",\"ProductName\":\"P\",\"x\":";
  for (int i = 0; i < levels; ++i) s += "[";
  for (int i = 0; i < levels; ++i) s += "]";
  return s + "," + kTail;
}

// In the malformed row the brace is at 0, the quoted name fills 1 to 12 and the space is at 13, so
// index 14 is the quote met where a colon was due.
const FileRow kFiles[] = {
    {"service_form_crlf", Standard(), true, "Lustrane", nullptr},
    {"single_quoted_names", std::string("{'VendorName':'V','ProductName':'P2',") + kTail, true, "P2", nullptr},
    {"unquoted_names_and_tabs", std::string("{\tVendorName :\t\"V\", ProductName:\"P3\",") + kTail, true, "P3",
     nullptr},
    {"escaped_quotes_in_a_value", std::string("{\"VendorName\":\"V\",\"ProductName\":\"\\\"Sim\\\"\",") + kTail, true,
     "\"Sim\"", nullptr},
    {"malformed", std::string("{\"VendorName\" \"V\",") + kTail, false, nullptr,
     " jsonParser Load fail , error index = 14"},
    {"too_deep", Deep(40), false, nullptr, "nested deeper than 32 levels"},
    {"missing_key", "{\"VendorName\":\"V\"}", false, nullptr, " jsonParser Error Get - ProductName"},
    {"oversized", "{\"VendorName\":\"" + std::string(70000, 'x') + "\"}", false, nullptr,
     " json file larger than 65536 bytes"},
};

class DeviceFile01 : public ::testing::TestWithParam<FileRow> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kz-df01-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    // The test writes its file below this directory, so HOME must point here before the reader
    // runs.
    setenv("HOME", home_.c_str(), 1);
    mkdir((home_ + "/Documents").c_str(), 0700);
    mkdir((home_ + "/Documents/QNL").c_str(), 0700);
    log_ = home_ + "/log.txt";
    snprintf(kz::szLogFile, sizeof kz::szLogFile, "%s", log_.c_str());
    kz::gdwDebugLevel = 2;
  }
  void TearDown() override {
    // The log level and path are globals of the driver; they are reset before the directory that
    // holds the log is removed.
    kz::gdwDebugLevel = 0;
    kz::szLogFile[0] = 0;
    std::string cmd = "rm -rf '" + home_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  std::string Log() {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string home_, log_;
};

TEST_P(DeviceFile01, ReadOrSkipped) {
  const FileRow &row = GetParam();
  {
    // The inner block closes the stream, so the whole text is on disk before the reader opens it.
    // Binary mode keeps the row's line ends as they are.
    std::ofstream out(home_ + "/Documents/QNL/QNL.json", std::ios::binary);
    out << row.text;
  }
  kz::QnlDeviceFileEntry e;
  testing::internal::CaptureStdout();
  bool ok = kz::ReadQnlDeviceFile(&e);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(ok, row.reads) << Log();
  if (row.reads) {
    EXPECT_STREQ(e.szProductName, row.product);
    // The file holds the text 1234, which is read as hexadecimal: 0x1234 is 4660 in decimal.
    EXPECT_EQ(e.wVid, 0x1234);
    EXPECT_EQ(e.wPid, 0x00AB);
  }
  if (row.log) {
    EXPECT_NE(Log().find(row.log), std::string::npos) << Log();
  }
}

INSTANTIATE_TEST_SUITE_P(Generation01, DeviceFile01, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<FileRow> &i) { return std::string(i.param.name); });

}  // namespace
