// The build generation of the KZ driver a library is: what differs between
// the generations at run time in the code they share. A library selects its
// generation once, while it loads (a small source file of its own target);
// the shared folders ask CurrentGeneration() and build the reference
// generation unless told otherwise.
#ifndef KZ_KZGENERATION_H
#define KZ_KZGENERATION_H

#include <stdint.h>

namespace kz {

struct KzGeneration {
  const char *szName;
  // Bytes of the inquiry's extended ability table the inquiry copies and the
  // model keeps (at most KZ_EXTENDED_TABLE_MAX).
  uint16_t wExtendedTableSize;
  // The table's length word: big-endian, or low byte first.
  bool blExtendedLengthBigEndian;
  // The table counts only when it lies whole within the bytes received
  // (otherwise it is copied as far as it was received).
  bool blExtendedTableWhole;
  // General-operation tag 0x401B stores a scale-up request for the next job.
  bool blScaleUpRequest;
  // The log start takes the settings record's save folder.
  bool blLogFolderFromSettings;
  // The inquiry hands out the extended ability table the record names; a
  // generation without it leaves the caller's table as it is.
  bool blReadsExtendedTable;
};

constexpr uint16_t KZ_EXTENDED_TABLE_MAX = 20;

extern const KzGeneration kReferenceGeneration;
extern const KzGeneration kNewestGeneration;
// The libusb-0.1 generation: the reference one without the extended table.
extern const KzGeneration kGeneration01;

const KzGeneration &CurrentGeneration();
// Called while a library loads (and by unit tests).
void SelectGeneration(const KzGeneration &generation);

}  // namespace kz

#endif
