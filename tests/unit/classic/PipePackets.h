// Hand-made packet sequences for the classic worker threads' pipe tables:
// written into a thread's input pipe, and read from its output up to the
// packet that ends the job.
#ifndef KZ_TESTS_UNIT_CLASSIC_PIPEPACKETS_H
#define KZ_TESTS_UNIT_CLASSIC_PIPEPACKETS_H

#include <gtest/gtest.h>

#include <vector>

#include "ClassicPipePacket.h"
#include "engine/CExtPipe.h"

namespace pipetable {

struct Packet {
  classic::ClassicPipePacket h;
  std::vector<uint8_t> payload;
};

inline void WritePackets(kz::CExtPipe &pipe, const std::vector<Packet> &packets) {
  for (const Packet &p : packets) {
    EXPECT_TRUE(pipe.Write(classic::kPacketHeaderSize, &p.h));
    if (!p.payload.empty()) {
      EXPECT_TRUE(pipe.Write(uint32_t(p.payload.size()), p.payload.data()));
    }
    if (p.h.type == classic::PACKET_END_OF_PAGE) pipe.IncreasePageCount();
  }
}

inline std::vector<Packet> ReadToJobEnd(kz::CExtPipe &pipe) {
  std::vector<Packet> out;
  for (;;) {
    Packet p;
    if (!pipe.Read(classic::kPacketHeaderSize, &p.h)) break;
    p.payload.resize(p.h.dwSize);
    if (p.h.dwSize && !pipe.Read(p.h.dwSize, p.payload.data())) break;
    out.push_back(p);
    if (p.h.type == classic::PACKET_END_OF_PAGE_HANDLING && p.h.blEndOfJob) break;
  }
  return out;
}

}  // namespace pipetable

#endif
