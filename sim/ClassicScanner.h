// The simulated scanner speaking the classic protocol form: a 10-byte
// command block as one bulk-out transfer while idle, a data-out phase as
// one bulk-out transfer, a data-in phase that always delivers the whole
// length the block asks for (filler after an error), then one status byte
// (0 good, 2 check condition). REQUEST SENSE answers 22 or 32 bytes in the
// classic sense layout.
//
//   ClassicDevice  the classic device state: inquiry bytes per logical
//                  unit, NVM, lamp and calibration sequences, records by
//                  data type and qualifier, what the host sent.
//   ClassicCodec   the wire form of one exchange over that state.
//   ClassicUsbScanner  the UsbFunction a front end (the umockdev bus)
//                  talks to: descriptors, fault injection on the wire, the
//                  exchange record. Every public call is thread-safe.
#ifndef SIM_CLASSICSCANNER_H
#define SIM_CLASSICSCANNER_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "SimUsbFunction.h"

namespace sim {

// Classic opcodes.
enum : uint8_t {
  kClTestUnitReady = 0x00,
  kClRequestSense = 0x03,
  kClMediaCheck = 0x08,
  kClInquiry = 0x12,
  kClReserveUnit = 0x16,
  kClReleaseUnit = 0x17,
  kClScan = 0x1B,
  kClSetWindow = 0x24,
  kClRead = 0x28,
  kClSend = 0x2A,
  kClObjectPosition = 0x31,
};

// Classic data types the device model knows by meaning.
enum : uint8_t {
  kClDtCalibrationCommand = 0x60,
  kClDtAccessory = 0x64,
  kClDtNvm = 0x69,
  kClDtCalibrationProgress = 0x6D,
  kClDtLamp = 0xA0,
  kClDtPowerSave = 0xA2,
  kClDtDateTime = 0xA8,
  kClDtPowerOff = 0xA9,
  kClDtLearning = 0xAA,
  kClDtCalibrationFile = 0xAD,
  kClDtNvmWrite = 0x85,
  kClDtMultipleEop = 0x42,
  kClDtBackground = 0x9B,
  kClDtSkewAngle = 0xAD,  // with qualifier 4
  kClDtJpegTables = 0x8B,
};

// How the device's JPEG of a page departs from a sound one.
enum class ClassicJpegFault {
  None,
  Corrupt,        // a first strip with its own header whose first segment claims more than it holds
  Truncated,      // half the coded data, the end of page reporting the whole height
  WrongGeometry,  // the end of page reports a width 16 pixels larger than the stream's
};
constexpr uint16_t kClOemNvmQualifier = 0xF0;
constexpr uint16_t kClSkewQualifier = 4;

// Sense of a check condition, classic layout.
struct ClassicSense {
  uint8_t responseCode = 0x70;
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  uint32_t info = 0;       // bytes 3..6
  uint32_t width = 0;      // bytes 22..24
  uint32_t height = 0;     // bytes 25..27
  uint32_t byteCount = 0;  // bytes 28..31
};
// The sense bytes of a report (32 bytes).
std::vector<uint8_t> ClassicSenseBytes(const ClassicSense &s);

enum class ClassicFaultKind {
  CheckCondition,  // status 2 with `sense`
  BadStatusByte,   // status `statusByte`
  Stall,           // the endpoint of `phase` halts until cleared
  Hang,            // the device stops answering in `phase`
  Disconnect,      // the device is unplugged in `phase`
};
enum class ClassicPhase { Command, Data, Status };

// Strikes the `occurrence`-th command matching opcode and data type, and
// the `repeat - 1` matching commands after it.
struct ClassicFault {
  ClassicFaultKind kind = ClassicFaultKind::CheckCondition;
  uint8_t opcode = 0xFF;     // 0xFF: any command
  int32_t dataType = -1;     // READ/SEND data type; -1: any
  uint32_t occurrence = 1;
  uint32_t repeat = 1;
  ClassicPhase phase = ClassicPhase::Status;
  ClassicSense sense;
  uint8_t statusByte = 8;
};

struct ClassicProfile {
  uint16_t vendorId = 0x1234;
  uint16_t productId = 0x00B1;
  std::string manufacturer = "Velmora";
  std::string product = "Helvane";
  std::string serial = "CL0001";
  bool printerInterfaceFirst = false;
  bool interruptEndpoint = true;
  bool bulkInEndpoint = true;
  bool bulkOutEndpoint = true;
  uint16_t maxPacketSize = 512;
  std::string busnum = "001";
  std::string devnum = "010";

  // INQUIRY answer per logical unit (unit 0 is the device itself).
  std::map<uint8_t, std::vector<uint8_t>> inquiry;
  // The NVM record; a device made with a serial number field (bytes 46..69)
  // of zeros carries `serial` there, as a device's own NVM names it.
  std::vector<uint8_t> nvm = std::vector<uint8_t>(128, 0);
  // SEND 0x85 of 128 bytes replaces `nvm` (with qualifier 0xF0 the OEM
  // record READ 0x69 qualifier 0xF0 answers) unless the device ignores it.
  bool ignoreNvmWrites = false;
  // Lamp states READ 0xA0 answers, in turn; the last one stays.
  std::vector<uint8_t> lampStates = {1};
  // Calibration progress bytes READ 0x6D answers, in turn; the last stays.
  std::vector<uint8_t> calibrationProgress = {0};
  uint8_t paperStatus = 0x01;  // MEDIA CHECK answer
  // Other READ answers by data type and qualifier; a read of a type with
  // no record reports an invalid field (key 5, 0x26/0x00).
  std::map<std::pair<uint8_t, uint16_t>, std::vector<uint8_t>> records;
  std::vector<ClassicFault> faults;

  // Image data (READ data type 0) after a SCAN: the window's lines of its
  // bytes per line (window bytes 45..46 with 59, and 47..48 behind the
  // 8-byte header), each byte PageByte(sheet, 0, line, byte); sheets count
  // the SCAN commands from 0. Past the page: zeros.
  bool imageFromWindow = false;

  // Scan side. A sheet shorter than the window (sheetLines[sheet] lines,
  // 0 or absent: the window's) ends with a whole block, a check condition
  // and sense 0x80/0x04 whose information field holds the valid bytes.
  std::vector<uint32_t> sheetLines;
  // Sheets in the feeder: MEDIA CHECK reports paper while a SCAN is left
  // for one of them; -1: paperStatus answers.
  int feederSheets = -1;
  // The rear side alone (window byte 57 bit 3) is PageByte(sheet, 1, ...),
  // shortened by rearSheetLines.
  // Both sides (window byte 57 bit 4; the window's lines count both, each
  // side has half): with `interleave` 0 each block comes as two READs,
  // front then rear; otherwise one stream of front and rear chunks of
  // `interleave` bytes (the rear chunk first with `rearChunkFirst`), whose
  // last pair may be short: directly after each other, or with
  // `interleaveGap` the rear chunk where a whole chunk would have begun.
  // The end-of-page information of an interleaved page counts the bytes of
  // both sides in the block, not the gap. The rear side is PageByte(sheet,
  // 1, line, byte); rearSheetLines shortens it as sheetLines the front.
  uint32_t interleave = 0;
  // Continuous scanning: a sheet that ends (sheetLines) inside a READ is
  // followed in the same block by the next sheet of the feeder, without a
  // SCAN; MEDIA CHECK then tells whether that next sheet came. Each sheet
  // must be longer than a block (one end of page per block). Both sides
  // (two READs per block) end and go on in the same block; an interleaved
  // stream ends its sheet's pairs in the block and the next sheet starts
  // with the next READ.
  bool continuousSheets = false;
  // Both sides as two pages of their own (duplex mode 4): the READs of a
  // sheet deliver its whole front side (ending as `sheetLines` says), then
  // its rear side, with no SCAN between them (device JPEG sends both sides
  // so always, below).
  bool sidesAsPages = false;
  // The window's line count is that of one side (a model with feature 52),
  // not of both.
  bool windowLinesPerSide = false;
  bool rearChunkFirst = false;
  bool interleaveGap = false;
  std::vector<uint32_t> rearSheetLines;
  // READ 0x9B: every byte the plate value; -1: the record table answers.
  // With both sides in the window and `backgroundRearPlate` set, the rear
  // side has that value: the second of each two READs, or the second half
  // of one READ in an interleaved profile; a window of the rear side alone
  // reads the rear value.
  int backgroundPlate = -1;
  int backgroundRearPlate = -1;
  // A scan of the plate (a window of scan method 11, 12 or 13: window byte
  // 63 bit 6) feeds no sheet; its image READs answer the plate values as
  // READ 0x9B does (two READs of one side each, or one of both sides).
  // READ 0x42: these entries one by one (big-endian), then zeros.
  std::vector<uint32_t> multipleEopEntries;

  // Device JPEG (a window with compression type 2 or 3): the page is
  // SmoothPageByte's (side 0), coded as baseline JPEG with the tables of
  // the last SEND 0x8B (else `jpegTables`, which READ 0x8B answers), the
  // luminance sampled 2x2 for compression argument 1, 2x1 for 2, else 1x1;
  // delivered as plain coded data (with `jpegOwnHeader`, the first block
  // starts with the stream's own header) in blocks of the read length; the
  // page ends only by an end-of-page sense of 32 bytes with width, height
  // and byte count. A sheet's lines: sheetLines[sheet] when set (it may be
  // longer than the window), else the window's. Both sides (window byte 57
  // bit 4, the window's lines count both): the front page, then after its
  // end of page the rear page (SmoothPageByte's side 1, rearSheetLines),
  // read without a SCAN of its own. The fault strikes the front page of
  // jpegFaultSheets, or their rear page with jpegFaultOnRear.
  std::vector<uint8_t> jpegTables = DefaultJpegTables();
  bool jpegOwnHeader = false;
  ClassicJpegFault jpegFault = ClassicJpegFault::None;
  std::vector<uint32_t> jpegFaultSheets;
  bool jpegFaultOnRear = false;
  static std::vector<uint8_t> DefaultJpegTables();

  // The reference profile: ids 0x1234:0x00B1, a 166-byte inquiry, an NVM
  // of zeros but its serial number.
  static ClassicProfile Reference();
};

// A 166-byte classic inquiry answer: byte 4 = 161, vendor "VELMORA ",
// product text, revision "1.00", then the bytes set by offset.
std::vector<uint8_t> MakeClassicInquiry(const std::string &product,
                                        const std::map<unsigned, uint8_t> &bytes = {});

enum class ClassicDirection { None, In, Out };

// One command as the device saw it.
struct ClassicExchange {
  uint8_t command[10] = {};
  uint8_t opcode = 0;
  uint8_t dataType = 0;      // READ/SEND byte 2
  uint8_t readType = 0;      // READ byte 3
  uint16_t qualifier = 0;    // READ/SEND bytes 4..5
  uint32_t length = 0;       // READ/SEND/SET WINDOW bytes 6..8; INQUIRY, REQUEST SENSE, MEDIA CHECK byte 4
  ClassicDirection direction = ClassicDirection::None;
  uint32_t transferred = 0;  // data bytes moved
  int status = -1;           // status byte sent; -1: none
  ClassicSense sense;        // with status 2
  std::vector<uint8_t> payload;  // data-out bytes
};

class ClassicDevice {
 public:
  explicit ClassicDevice(const ClassicProfile &p);
  const ClassicProfile &Profile() const { return profile_; }

  struct Result {
    std::vector<uint8_t> data;
    bool check = false;
    ClassicSense sense;
  };
  Result Execute(const uint8_t *block, const std::vector<uint8_t> &out);
  // The last sent payload per data type and every lamp value sent.
  std::map<uint8_t, std::vector<uint8_t>> sent;
  std::vector<uint8_t> lampSent;
  std::vector<uint8_t> window;
  uint32_t Scans() const { return scans_; }
  uint32_t PlateScans() const { return plateScans_; }

 private:
  uint8_t Next(std::vector<uint8_t> &sequence, size_t &pos);
  Result ImageRead(uint32_t want);
  bool JpegWindow(uint32_t *components, uint32_t *lumaH, uint32_t *lumaV) const;
  Result JpegImageRead(uint32_t want);
  void BuildJpegPage(uint32_t side);
  // The window's lines of one side.
  uint32_t SideLinesOfWindow() const;
  std::vector<uint8_t> jpegPage_;
  std::vector<uint8_t> jpegKey_;  // what the sound page in jpegPage_ was coded from
  // The coded sound pages of the sheet's sides (a front and a rear page
  // alternate), by what they were coded from.
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> jpegCoded_;
  bool jpegReady_ = false;
  uint32_t jpegSide_ = 0;  // the side of jpegPage_
  uint32_t jpegWidth_ = 0, jpegHeight_ = 0;
  void NvmWrite(uint16_t qualifier, const std::vector<uint8_t> &out);
  bool ScanSideRead(uint8_t type, uint16_t qualifier, uint32_t want, Result *r);
  uint8_t SideByte(uint32_t sheet, uint32_t side, uint64_t at, uint32_t bpl) const;
  Result InterleavedRead(uint32_t want, uint32_t sheet, uint32_t bpl, uint64_t sideBytes);
  bool pageEndReported_ = false;
  bool rearEndReported_ = false;
  bool nextIsRear_ = false;
  bool rearPage_ = false;  // sidesAsPages: the front side of the sheet is delivered
  bool nextBackgroundIsRear_ = false;
  bool PlateWindow() const;
  Result PlateRead(uint32_t want, bool &nextIsRear);
  bool nextPlateIsRear_ = false;
  uint32_t plateScans_ = 0;
  uint32_t sheet_ = 0;           // the sheet being scanned
  uint32_t rearSheet_ = 0;       // its rear side (a continuous block of both sides switches it after the front)
  uint32_t startedSheets_ = 0;   // sheets fed so far
  bool continuousEnded_ = false; // a continuous sheet ended; continuousPaper_ answers MEDIA CHECK
  bool continuousPaper_ = false;
  ClassicProfile profile_;
  uint32_t scans_ = 0;      // SCAN commands so far
  uint64_t imageAt_ = 0;    // bytes of the current page delivered (the front side, or the stream)
  uint64_t rearAt_ = 0;     // bytes of the rear side delivered (two READs per block)
  size_t lampPos_ = 0;
  size_t progressPos_ = 0;
  size_t multipleEopPos_ = 0;
};

class ClassicCodec {
 public:
  explicit ClassicCodec(ClassicDevice &device) : device_(device) {}
  enum class Pending { None, DataOut, DataIn, Status };

  // A command block while idle; false when it is not 10 bytes.
  bool Command(const uint8_t *block, size_t length);
  size_t DataOut(const uint8_t *data, size_t length);
  const std::vector<uint8_t> &InQueue() const { return in_; }
  Pending State() const { return state_; }
  void DataInDone(uint32_t delivered);
  void StatusDone();
  ClassicExchange &Current() { return current_; }
  void Inject(const ClassicSense &s) { inject_ = true, injected_ = s; }
  void OverrideStatus(int byte) { statusOverride_ = byte; }
  void ClearOverrides() { inject_ = false, statusOverride_ = -1; }

 private:
  void Run();
  void QueueStatus();
  ClassicDevice &device_;
  ClassicExchange current_;
  Pending state_ = Pending::None;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> in_;
  ClassicDevice::Result result_;
  ClassicSense lastSense_;
  bool inject_ = false;
  ClassicSense injected_;
  int statusOverride_ = -1;
};

class ClassicUsbScanner : public UsbFunction {
 public:
  explicit ClassicUsbScanner(const ClassicProfile &profile);

  const UsbDescriptors &Descriptors() const override { return descriptors_; }
  int ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, const uint8_t *data,
                 size_t length) override;
  int ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                size_t length) override;
  int BulkOut(uint8_t endpoint, const uint8_t *data, size_t length) override;
  int BulkIn(uint8_t endpoint, uint8_t *data, size_t length) override;
  int InterruptIn(uint8_t endpoint, uint8_t *data, size_t length) override;
  bool Unplugged() const override;

  std::vector<ClassicExchange> Exchanges() const;
  void ClearExchanges();
  void AddFault(const ClassicFault &fault);
  // How many times a wire fault (stall, hang, unplug) has struck so far.
  uint32_t WireFaultsStruck() const;
  void Unplug();
  void QueueInterruptReport(const std::vector<uint8_t> &report);
  std::map<uint8_t, std::vector<uint8_t>> Sent() const;
  std::vector<uint8_t> LampSent() const;

  static constexpr uint8_t kBulkIn = 0x81;
  static constexpr uint8_t kBulkOut = 0x02;
  static constexpr uint8_t kInterruptIn = 0x83;

 private:
  struct ActiveFault {
    ClassicFault fault;
    uint32_t seen = 0;
  };
  void ApplyFaults(const uint8_t *block);
  int StrikeWire(ClassicPhase phase, bool in);
  void SyncLog();

  mutable std::mutex mutex_;
  UsbDescriptors descriptors_;
  ClassicDevice device_;
  ClassicCodec codec_;
  std::vector<ActiveFault> faults_;
  std::vector<ClassicExchange> log_;
  bool inLog_ = false;
  std::deque<std::vector<uint8_t>> interrupts_;
  bool unplugged_ = false;
  bool wireActive_ = false;
  uint32_t wireStruck_ = 0;
  ClassicFaultKind wireKind_ = ClassicFaultKind::Stall;
  ClassicPhase wirePhase_ = ClassicPhase::Status;
  bool haltIn_ = false;
  bool haltOut_ = false;
  size_t inPos_ = 0;
  std::vector<uint8_t> hungCommand_;
};

}  // namespace sim

#endif
