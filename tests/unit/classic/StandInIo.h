// A stand-in transport for the classic command layer: records every command
// block with its data-out bytes and answers from a script (data, status
// byte, sense), running the command layer's own sense request after a
// check condition as the USB transport does.
#ifndef KZ_TESTS_UNIT_CLASSIC_STANDINIO_H
#define KZ_TESTS_UNIT_CLASSIC_STANDINIO_H

#include <string.h>

#include <deque>
#include <vector>

#include "IoObject.h"

namespace classictest {

struct Answer {
  std::vector<uint8_t> data;   // data-in bytes (padded with zeros)
  uint8_t status = 0;          // 0 good, 2 check condition
  std::vector<uint8_t> sense;  // with status 2
};

struct Sent {
  std::vector<uint8_t> block;
  std::vector<uint8_t> out;
  uint32_t in = 0;
};

// Sense bytes in the classic layout.
inline std::vector<uint8_t> Sense(uint8_t key, uint8_t asc, uint8_t ascq, uint32_t info = 0, uint8_t response = 0x70) {
  std::vector<uint8_t> s(32, 0);
  s[0] = response;
  s[2] = key;
  s[3] = uint8_t(info >> 24), s[4] = uint8_t(info >> 16), s[5] = uint8_t(info >> 8), s[6] = uint8_t(info);
  s[12] = asc;
  s[13] = ascq;
  return s;
}

class StandInIo : public classic::IoObject {
 public:
  std::deque<Answer> script;  // one answer per command (REQUEST SENSE takes the pending sense)
  std::vector<Sent> sent;
  uint8_t endorser = 0;
  uint8_t imprinter = 0;
  std::vector<uint8_t> endorserInquiry = std::vector<uint8_t>(96, 0);

  bool DoIo(uint8_t *command, uint8_t *buffer, uint32_t inLen, uint32_t outLen) override {
    Sent s;
    s.block.assign(command, command + classic::kCommandBlockSize);
    s.in = inLen;
    if (outLen) s.out.assign(buffer, buffer + outLen);
    sent.push_back(s);
    if (command[0] == classic::CMD_REQUEST_SENSE) {
      std::vector<uint8_t> sense = pendingSense_;
      sense.resize(inLen, 0);
      memcpy(buffer, sense.data(), inLen);
      return true;
    }
    Answer a;
    if (!script.empty()) {
      a = script.front();
      script.pop_front();
    }
    if (inLen) {
      a.data.resize(inLen, 0);
      memcpy(buffer, a.data.data(), inLen);
    }
    if (a.status == 0) return true;
    if (a.status != 2) {
      SetStatus(classic::KZ_L_SYSTEM);
      return false;
    }
    pendingSense_ = a.sense;
    return RequestSense();
  }
  bool GetButtonStatus(uint8_t *) override { return true; }
  uint8_t GetEndorserStatus() override { return endorser; }
  uint8_t GetImprinterStatus() override { return imprinter; }
  bool EndorserInquiry(uint8_t *buffer, uint32_t length) override {
    memcpy(buffer, endorserInquiry.data(), length < 96 ? length : 96);
    return true;
  }
  std::vector<std::vector<uint8_t>> endorserBlocks;
  bool EndoserDoIo(uint8_t *command, uint8_t *buffer, uint32_t inLen, uint32_t) override {
    endorserBlocks.emplace_back(command, command + classic::kCommandBlockSize);
    if (buffer && inLen) memset(buffer, 0, inLen);
    return true;
  }
  // Sets the marks as a window of `length` bytes with these bytes would.
  void Window(uint32_t length, uint8_t byte40, uint8_t byte65) {
    std::vector<uint8_t> w(length, 0);
    if (length > 40) w[40] = byte40;
    if (length > 65) w[65] = byte65;
    script.push_back(Answer());
    SetWindow(w.data(), length);
  }

 private:
  std::vector<uint8_t> pendingSense_;
};

}  // namespace classictest

#endif
