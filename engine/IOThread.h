// The device read thread: talks to the scanner during a job, sheet after
// sheet, and writes what it reads as packets into the device input pipe.
// Everything it reports travels in the packets.
#ifndef KZ_IOTHREAD_H
#define KZ_IOTHREAD_H

#include <stdint.h>

#include "engine/PipePacket.h"

namespace kz {

class CExtPipe;
struct CScannerManagerScannerItem;

// Thread entry; the argument is the device item.
void *IOThread(void *item);

// Writes one packet (header, then dwSize payload bytes) into a pipe. False
// when the pipe was aborted.
bool WritePipePacket(CExtPipe *pipe, const PIPEPACKET_HEADER &header, const void *payload);
// A header with only the type and the given fields set.
PIPEPACKET_HEADER MakePipePacket(uint32_t type, int32_t status = 0, int32_t message = 0, uint8_t jobFinished = 0);

}  // namespace kz

#endif
