// The simulated scanner's device model: a scanner configured by a Profile
// (identity, inquiry record, NVM, the sheets in its feeder, fault injection)
// that answers its protocol on the USB wire (sim::UsbFunction).
//
// Three layers:
//   ScannerDevice  the device state: paper, sides, windows, records, sense.
//                  It knows operations (inquiry, read image block, ...),
//                  not bytes on a wire.
//   KzCodec        the KZ protocol form: 12-byte command block by vendor
//                  control transfer, data phase on bulk, 3-byte status
//                  (controller id, status byte) on bulk-in, 44-byte sense
//                  after a check condition. Another protocol form is another
//                  codec over the same ScannerDevice.
//   UsbScanner     the UsbFunction a front end talks to: descriptors from
//                  the profile, transfers routed to the codec, fault
//                  injection on the wire, the exchange record.
// Every public call of UsbScanner is thread-safe (one lock per scanner).
#ifndef SIM_SCANNERMODEL_H
#define SIM_SCANNERMODEL_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SimUsbFunction.h"

namespace sim {

// ---- page content ----------------------------------------------------------------

// The byte at (sheet, side, line, pixel) of every page the model scans:
// sheet counts from 0 over the whole feeder, side 0 is the front, 1 the
// rear, pixel is the byte index within the line. Pure: tests compute the
// expected image with it.
uint8_t PageByte(uint32_t sheet, uint32_t side, uint32_t line, uint32_t pixel);
// A smooth page for scaling checks: a triangle wave over lines and
// pixels (`pixel` counts bytes; `channels` bytes make one pixel), shifted
// on the rear side, the same on every sheet.
uint8_t SmoothPageByte(uint32_t side, uint32_t line, uint32_t pixel, uint32_t channels);

// The device's YCC forms of the smooth colour page (SmoothPageByte with 3
// channels) of `pixels` pixels a line, byte `byte` of line `line`; lines
// come in pairs A, B (a last odd line pairs with itself). Form 1, YCC
// 4:2:2 of 16 bits: a pair is four planes of `pixels` bytes, Y of A, Y of
// B, Cb, Cr, the chroma of pixel x serving both lines. Form 2, YCC 4:2:0
// of 12 bits: a pair is 6-byte groups for each 2 x 2 block, Y(A, x),
// Y(B, x), Y(A, x+1), Y(B, x+1), Cr, Cb. Luma 0.299, 0.587, 0.114; chroma
// the means of the block's (R - Y) / 1.402 + 128 and (B - Y) / 1.772 + 128.
// Pure: tests compute the expected bytes with it.
uint8_t YccPageByte(uint32_t form, uint32_t side, uint32_t line, uint32_t byte, uint32_t pixels);

// A side's raw page (lines of width x components bytes) as one baseline
// JPEG stream, quantised with the given 64-entry tables (natural order; none:
// the coder's own) and 1x1 sampling of the colour components, the
// luminance sampled lumaH x lumaV. Empty when the page cannot be coded.
std::vector<uint8_t> EncodeDeviceJpeg(const std::vector<uint8_t> &raw, uint32_t width, uint32_t lines,
                                      uint32_t components, const uint8_t *lumaTable, const uint8_t *chromaTable,
                                      uint32_t lumaH = 1, uint32_t lumaV = 1);

// The device's own quantisation block (data type 0x8B), which the driver
// reads for a JPEG request that leaves the tables to the device: the
// standard tables at about quality 90.
std::vector<uint8_t> DeviceQuantBlock();

// A side's bi-level page as the device codes it for a JBIG (window
// compression kinds 5, 6) or CCITT (7 to 10) transfer: opaque coded bytes
// that tests predict with this function. JBIG pages begin with a 20-byte
// image header whose height field is 0 (the device leaves it to the end of
// the page). Empty for other kinds. Pure.
std::vector<uint8_t> CodedPage(uint8_t compressionKind, uint32_t sheet, uint32_t side, uint32_t widthPixels,
                               uint32_t lines);

// What the device's image processing makes of a host image (data type 0
// after the 0x9A description): every byte inverted. Pure.
std::vector<uint8_t> ProcessHostImage(const std::vector<uint8_t> &image);

// How the device's JPEG of a page departs from a sound one.
enum class JpegFault {
  None,
  BadSegment,     // a marker segment whose length runs past the strip
  Truncated,      // the stream ends halfway
  WrongGeometry,  // the page information reports another width
};

// ---- profile ---------------------------------------------------------------------------

// How a side's end is reported: the sense of the check condition that
// closes the side's last read.
enum class EndCode {
  EndOfPage,   // ASC/ASCQ 0x8004
  EndOfFile,   // 0x8022
  EndOfScan,   // 0x8026 on the last sheet's sides (0x8004 before)
};

// What the data phase of the closing read carries.
enum class EndData {
  Padded,       // the whole transfer length, valid bytes then pad bytes
  ShortPacket,  // only the valid bytes: a short (or zero-length) packet ends the phase
};

struct EndOfPageForm {
  EndCode code = EndCode::EndOfPage;
  EndData data = EndData::Padded;
  // A side that ends exactly on a transfer boundary: false reports the end
  // with the last full block (info = transfer length); true delivers that
  // block with good status and reports the end on the next read with 0
  // valid bytes.
  bool endOnExtraRead = false;
  uint8_t padByte = 0x00;
};

// How the sides of a duplex sheet travel over image reads (data type 0).
enum class DuplexTransfer {
  Simplex,      // front only
  Alternating,  // reads alternate front, rear while both sides are open;
                // after one side ends, reads go to the other (modes 0, 7)
  Consecutive,  // front then rear as consecutive files, each ended by
                // its end report (mode 6, with EndCode::EndOfFile)
  Interleaved,  // one stream of chunks of deMuxLines lines, front then rear
                // (modes 1 to 3; both sides have frontLines lines). A short
                // last chunk pair: front s then rear s (modes 1, 2), or
                // front s, c - s filler bytes, rear s (mode 3).
};

enum class MultiFeed {
  None,
  InPage,   // the read whose block holds multiFeedLine reports 0x8005
  AtEnd,    // the front's closing report becomes 0x8016
};

struct Sheet {
  uint32_t frontLines = 100;
  uint32_t rearLines = 100;   // duplex only
  MultiFeed multiFeed = MultiFeed::None;
  uint32_t multiFeedLine = 0;
  int64_t jamAtLine = -1;     // >= 0: the front read reaching this line reports a paper jam
};

// Sense data the device reports with a check condition.
struct SenseReport {
  uint8_t responseCode = 0x70;  // 0x70/0x7F valid; others are not
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  uint32_t info = 0;            // bytes 9..12
};

enum class FaultKind {
  CheckCondition,  // status 2 with `sense`
  Busy,            // status 2, sense key 2, ASC/ASCQ 0x9000
  Stall,           // the endpoint of `phase` halts (EPIPE) until cleared
  Hang,            // the device stops answering in `phase` (transfers stay pending
                   // until the next command; in the command phase, the same
                   // block offered again stays pending too)
  Disconnect,      // the device is unplugged in `phase`
  WrongStatusId,   // the status carries another controller id
  WrongDataId,     // a prefixed reply carries another controller id
  BadStatusByte,   // status byte `statusByte` (neither 0 nor 2)
};

enum class Phase { Command, Data, Status };

// One injected fault: strikes the `occurrence`-th command matching opcode
// and data type, and the `repeat - 1` matching commands after it.
struct Fault {
  FaultKind kind = FaultKind::CheckCondition;
  uint8_t opcode = 0;        // 0: any command
  int32_t dataType = -1;     // -1: any (A8/AA data type, bytes 3..4)
  uint32_t occurrence = 1;
  uint32_t repeat = 1;
  Phase phase = Phase::Status;  // Stall/Hang/Disconnect; Data strikes only
                                // commands with a data phase
  SenseReport sense;
  uint8_t statusByte = 8;
};

struct Profile {
  // Identity and USB descriptors.
  uint16_t vendorId = 0x1234;
  uint16_t productId = 0x00AB;
  uint16_t bcdDevice = 0x0100;
  std::string manufacturer = "Velmora";
  std::string product = "Lustrane";
  std::string serial = "SIM0001";
  bool printerInterfaceFirst = false;  // an interface of class 7 before the scanner's
  bool interruptEndpoint = true;
  uint8_t bulkInEndpoint = 0x81;
  uint8_t bulkOutEndpoint = 0x02;
  uint8_t interruptEndpointAddress = 0x83;
  uint16_t maxPacketSize = 512;
  std::string busnum = "001";
  std::string devnum = "002";

  // The controller id the device echoes. 0: it echoes the id of each
  // command block (the normal case).
  uint16_t ctrlId = 0;

  // The inquiry reply of page 0, as sent (bytes 3..4 hold its length).
  std::vector<uint8_t> inquiry;
  // Replies of other inquiry pages (the controller id goes into bytes 0..1).
  std::map<uint8_t, std::vector<uint8_t>> inquiryPages;
  // The NVM record (data type 0x69); bytes 0..1 are the controller id.
  std::vector<uint8_t> nvm;
  // Replies to reads of other data types, by type; a read of a type with no
  // record reports an invalid field (key 5, 0x2600).
  std::map<uint16_t, std::vector<uint8_t>> records;
  // Duplex transfer mode reported by data type 0xB2 (byte 4).
  uint8_t duplexMode = 0;
  // De-multiplex line count of the duplex information (bytes 5..6).
  uint16_t deMuxLines = 0;
  // Every byte of the background raster (data type 0x9B) unless `records`
  // holds one.
  uint8_t backgroundByte = 180;

  // Feeder and image.
  std::vector<Sheet> sheets;
  DuplexTransfer duplex = DuplexTransfer::Simplex;
  EndOfPageForm endOfPage;
  uint32_t bytesPerLine = 64;  // used until a window gives bytes per line
  // 0: the page is PageByte's; 1 or 3: SmoothPageByte's with that many
  // bytes per pixel.
  uint32_t smoothChannels = 0;
  // Benchmarks: not 0, the page's lines repeat every patternRows lines,
  // copied from rows made once per side (PageByte of sheet 0), so that the
  // stand-in spends next to nothing on the pattern. 0: every byte is
  // computed as above.
  uint32_t patternRows = 0;
  // IR and UV: a window that marks infrared channels (byte 39, the high
  // byte of the image-kind word) makes every sheet two device pages: the
  // normal page (PageByte side 0), then the IR+UV page of the same lines,
  // whose pixels of three bytes are PageByte side 2 (byte 1 the IR, byte 2
  // the UV value of the pixel). A release unit after the normal page keeps
  // the sheet for its IR+UV page, which the job's end (release unit 2) or
  // a window for another page gives up.
  bool irUvPages = false;

  std::vector<Fault> faults;
  // Fault of the device JPEG of the sheets listed (by sheet index).
  JpegFault jpegFault = JpegFault::None;
  std::vector<uint32_t> jpegFaultSheets;

  // The reference profile: ids 0x1234:0x00AB, a version-2 inquiry record of
  // 1157 bytes with product text and an extended ability table.
  static Profile Reference();
  // The reference profile with the newest generation's 20-byte extended
  // ability table at 1024 (NewestExtendedTable) and internal storage
  // records: 0xD6 a 7-byte header and two 304-byte records, 0xD7 a header
  // and a 32-bit value, 0xD8 a 300-byte block.
  static Profile Newest();
};

// Builds a version-2 inquiry record of `length` bytes (at least 128): its
// length field, a product text, and, when extTableOffset is not 0, the
// extended-table flag and offset with a 7-byte table (length bytes 07 00,
// BE16 maximum resolution maxResMethod0).
std::vector<uint8_t> MakeInquiry(uint16_t length, const std::string &productText,
                                 uint16_t extTableOffset, uint16_t maxResMethod0);

// Writes an extended ability table at `offset` of an inquiry record: bit 7
// of byte 125, the position at 126..127 and the table's bytes as given
// (their first two bytes are its length).
void PutExtendedTable(std::vector<uint8_t> &inquiry, uint16_t offset, const std::vector<uint8_t> &table);
// The 20-byte table of the newest generation: length 00 14 (big-endian),
// threshold 600 at 2..3, no flatbed table (4..5), flags 0x30 (byte 6),
// storage flags 0x3F (byte 7), flags 0xA5 (byte 8), bytes 9 to 16 = 1..8.
std::vector<uint8_t> NewestExtendedTable();

// ---- exchange record -------------------------------------------------------------------

enum class Direction { None, In, Out };

// One command as the device saw it.
struct Exchange {
  uint8_t command[12] = {};
  uint8_t opcode = 0;
  uint16_t dataType = 0;     // A8/AA: bytes 3..4
  uint8_t qualifier = 0;     // E2: page; E8: mode; E3/E6/E7: byte 11; A8: control link
  uint32_t length = 0;       // the length the command block asks for
  Direction direction = Direction::None;
  uint32_t transferred = 0;  // data bytes moved in the data phase
  int status = -1;           // status byte sent; -1: none (stall, hang, unplug, aborted)
  SenseReport sense;           // with status 2
};

// ---- device state ------------------------------------------------------------------------

// Result of one device operation.
struct OpResult {
  std::vector<uint8_t> data;  // data-in phase (may be shorter than asked: short packet)
  bool check = false;         // check condition with `sense`
  SenseReport sense;
};

class ScannerDevice {
 public:
  explicit ScannerDevice(const Profile &profile);

  const Profile &GetProfile() const { return profile_; }

  OpResult Inquiry(uint8_t page, uint32_t allocation, uint16_t ctrlId);
  // The 44 bytes of sense of the last check condition; clears it.
  OpResult RequestSense(uint32_t allocation);
  OpResult SetWindow(const std::vector<uint8_t> &window);
  OpResult ReserveUnit(uint8_t arg);
  OpResult ReleaseUnit(uint8_t arg);
  OpResult MediaCheckIn(uint8_t mode, uint32_t length);
  OpResult MediaCheckOut(uint8_t mode, const std::vector<uint8_t> &data);
  OpResult Read(uint16_t type, uint32_t length, uint16_t ctrlId);
  OpResult Send(uint16_t type, const std::vector<uint8_t> &data);
  // Records the sense that RequestSense will return.
  void SetSense(const SenseReport &sense);

  // State for tests.
  uint32_t CurrentSheet() const { return sheet_; }
  bool Reserved() const { return reserved_; }
  const std::vector<uint8_t> &LastWindow() const { return window_; }
  // The last record sent with each data type.
  const std::map<uint16_t, std::vector<uint8_t>> &SentRecords() const { return sent_; }
  uint32_t BytesPerLine() const;

 private:
  OpResult ReadImageBlock(uint32_t length);
  OpResult ReadInterleavedBlock(uint32_t length);
  bool PaperPresent() const;
  // The window asks for the rear side only (scan method 5): every image
  // read delivers the rear side.
  bool RearSideOnly() const;
  // Every side the sheet delivers has ended.
  bool SheetDone() const;
  void NextSheet();
  // The window asks for IR and UV pages of a profile that scans them.
  bool IrUvWindow() const;

  Profile profile_;
  SenseReport sense_;
  std::vector<uint8_t> window_;
  std::map<uint16_t, std::vector<uint8_t>> sent_;
  bool reserved_ = false;
  // Feeder position.
  uint32_t sheet_ = 0;
  uint64_t offset_[2] = {0, 0};  // bytes delivered per side of the current sheet
  bool ended_[2] = {false, false};
  bool pendingEnd_[2] = {false, false};  // end owed on the next read (endOnExtraRead)
  bool jammed_ = false;
  bool multiFeedReported_ = false;
  uint32_t nextSide_ = 0;
  bool irUvPage_ = false;  // the sheet's IR+UV page is being read
  uint64_t endSideBytes_ = 0;  // bytes of the side that the last end report closed
  uint32_t endSideLines_ = 0;  // its lines
  uint32_t endSideWidth_ = 0;  // its pixels (0: from the window)
  // Device JPEG: the window asks for it; the coded side of the current sheet.
  bool JpegWindow(uint32_t *components) const;
  // The window's JBIG or CCITT compression kind, or 0.
  uint8_t CodedWindowKind() const;
  // The window's YCC form (1: 4:2:2, 2: 4:2:0), or 0.
  uint32_t YccWindowForm() const;
  // Byte `pixel` of line `line` of a raw or YCC side of the current sheet.
  uint8_t SideByte(uint32_t side, uint32_t line, uint32_t pixel) const;
  const std::vector<uint8_t> &JpegSide(uint32_t side);
  std::vector<uint8_t> jpegSide_[2];
  struct JpegCode {
    uint32_t bpl = 0, lines = 0;
    std::vector<uint8_t> tables;
    std::vector<uint8_t> stream;
  };
  JpegCode jpegCache_[2];
  // Host image read-back: the description, the processed image owed, the
  // bytes of it delivered.
  OpResult ReadHostImageBlock(uint32_t length);
  std::vector<uint8_t> hostInfo_;
  std::vector<uint8_t> hostImage_;
  uint64_t hostOffset_ = 0;
  bool jpegReady_[2] = {false, false};
  // The rows of profile_.patternRows, per side, for rowsBpl_ bytes per line.
  std::vector<uint8_t> rows_[2];
  uint32_t rowsBpl_ = 0;
};

// ---- KZ protocol codec ---------------------------------------------------------------------

// The wire form of one exchange. The codec holds the current command's
// phase and the bytes it still owes on bulk-in.
class KzCodec {
 public:
  explicit KzCodec(ScannerDevice &device) : device_(device) {}

  enum class Pending { None, DataOut, DataIn, Status };

  // A new 12-byte command block (ends whatever the previous one left).
  // Returns false when the block is not 12 bytes.
  bool Command(const uint8_t *block, size_t length);
  // Bytes of the data-out phase; returns the bytes taken.
  size_t DataOut(const uint8_t *data, size_t length);
  // Bytes owed on bulk-in: the data phase (DataIn), then the status.
  const std::vector<uint8_t> &InQueue() const { return in_; }
  Pending State() const { return state_; }
  // The wire side took the data-in phase (`delivered` bytes): the status
  // follows.
  void DataInDone(uint32_t delivered);
  // The wire side took the status: the exchange is complete.
  void StatusDone();

  Exchange &Current() { return current_; }
  bool HasCurrent() const { return hasCurrent_; }
  // Fault hooks of the wire side.
  void OverrideStatusId(bool on) { wrongStatusId_ = on; }
  void OverrideDataId(bool on) { wrongDataId_ = on; }
  void OverrideStatusByte(int byte) { statusByteOverride_ = byte; }
  void InjectCheck(const SenseReport &sense) { injected_ = sense; inject_ = true; }
  void ClearOverrides();

 private:
  void Execute();
  void QueueStatus();
  uint16_t EchoId() const;

  ScannerDevice &device_;
  Exchange current_;
  bool hasCurrent_ = false;
  Pending state_ = Pending::None;
  std::vector<uint8_t> out_;
  uint32_t outWanted_ = 0;
  std::vector<uint8_t> in_;
  OpResult result_;
  uint16_t cmdId_ = 0;
  bool wrongStatusId_ = false;
  bool wrongDataId_ = false;
  int statusByteOverride_ = -1;
  bool inject_ = false;
  SenseReport injected_;
};

// ---- the USB function -----------------------------------------------------------------------

class UsbScanner : public UsbFunction {
 public:
  explicit UsbScanner(const Profile &profile);
  ~UsbScanner() override;

  const UsbDescriptors &Descriptors() const override { return descriptors_; }
  int ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                 const uint8_t *data, size_t length) override;
  int ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                uint8_t *data, size_t length) override;
  int BulkOut(uint8_t endpoint, const uint8_t *data, size_t length) override;
  int BulkIn(uint8_t endpoint, uint8_t *data, size_t length) override;
  int InterruptIn(uint8_t endpoint, uint8_t *data, size_t length) override;
  bool Unplugged() const override;
  // A sheet the lost host left half read is fed out.
  void HostGone() override;

  // Every command so far, in order.
  std::vector<Exchange> Exchanges() const;
  void ClearExchanges();
  // Fault injection after construction (added to the profile's faults).
  void AddFault(const Fault &fault);
  // How many times a wire fault (stall, hang, unplug) has struck so far.
  uint32_t WireFaultsStruck() const;
  void Unplug();
  // A button report for the interrupt-in endpoint.
  void QueueInterruptReport(const std::vector<uint8_t> &report);
  // Reads of the device state under the scanner's lock.
  uint32_t CurrentSheet() const;
  std::vector<uint8_t> LastWindow() const;
  std::map<uint16_t, std::vector<uint8_t>> SentRecords() const;

 private:
  struct ActiveFault {
    Fault fault;
    uint32_t seen = 0;  // matching commands so far
  };
  struct WireFault {
    bool active = false;
    FaultKind kind = FaultKind::Stall;
    Phase phase = Phase::Status;
  };
  void ApplyFaults(const uint8_t *block);  // on a new command
  void SyncLog();
  int StrikeWire(Phase phase, bool in);

  mutable std::mutex mutex_;
  UsbDescriptors descriptors_;
  ScannerDevice device_;
  KzCodec codec_;
  std::vector<ActiveFault> faults_;
  std::vector<Exchange> log_;
  bool inLog_ = false;  // log_.back() is the codec's current exchange
  std::deque<std::vector<uint8_t>> interrupts_;
  bool unplugged_ = false;
  WireFault wire_;      // the wire fault of the current command
  uint32_t wireStruck_ = 0;
  bool haltIn_ = false;   // bulk-in halted until CLEAR_FEATURE
  bool haltOut_ = false;
  size_t inPos_ = 0;    // bytes of the codec's in-queue taken
  std::vector<uint8_t> hungCommand_;  // the block a command-phase hang ignores
};

}  // namespace sim

#endif
