// JFIF and EXIF markers of the own codec: the encoder's stream header
// (jpgWriteJFIFHeader) and its assembly (jpgWriteJFIFInfo), the EXIF APP1
// block (jpgWriteEXIFAPP1), EXIF insertion and reading
// (PVJPGWriteEXIFImageInfo, PVJPGReadEXIFImageInfo) and the marker walker
// (jpgReadJpegTagSize). Declared with the codec's interface in JPGCommon.h.
#ifndef PICTOVA_JPGINFOSETTINGS_H
#define PICTOVA_JPGINFOSETTINGS_H
#include "JPGCommon.h"
#endif
