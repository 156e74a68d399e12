// JPEG marker codes (the byte after 0xFF) used by the parsers, writers and
// the strip joiner of the imaging library.
#ifndef PICTOVA_JPGMARKERS_H
#define PICTOVA_JPGMARKERS_H

namespace pictova {

constexpr int kMarkerPrefix = 0xFF;
constexpr int kMarkerStuff = 0x00;  // 0xFF 0x00: a stuffed data byte
constexpr int kMarkerTEM = 0x01;
constexpr int kMarkerSOF0 = 0xC0;   // baseline
constexpr int kMarkerSOF1 = 0xC1;   // extended sequential
constexpr int kMarkerSOF2 = 0xC2;   // progressive
constexpr int kMarkerSOF3 = 0xC3;   // lossless
constexpr int kMarkerDHT = 0xC4;
constexpr int kMarkerSOF5 = 0xC5;   // C5..C7, C9..CB, CD..CF: hierarchical and arithmetic frames
constexpr int kMarkerSOF6 = 0xC6;
constexpr int kMarkerSOF7 = 0xC7;
constexpr int kMarkerJPG = 0xC8;    // reserved
constexpr int kMarkerSOF9 = 0xC9;
constexpr int kMarkerSOF10 = 0xCA;
constexpr int kMarkerSOF11 = 0xCB;
constexpr int kMarkerDAC = 0xCC;    // arithmetic conditioning
constexpr int kMarkerSOF13 = 0xCD;
constexpr int kMarkerSOF14 = 0xCE;
constexpr int kMarkerSOF15 = 0xCF;
constexpr int kMarkerRST0 = 0xD0;
constexpr int kMarkerRST7 = 0xD7;
constexpr int kMarkerSOI = 0xD8;
constexpr int kMarkerEOI = 0xD9;
constexpr int kMarkerSOS = 0xDA;
constexpr int kMarkerDQT = 0xDB;
constexpr int kMarkerDNL = 0xDC;
constexpr int kMarkerDRI = 0xDD;
constexpr int kMarkerAPP0 = 0xE0;   // JFIF
constexpr int kMarkerAPP1 = 0xE1;   // EXIF
constexpr int kMarkerAPP14 = 0xEE;  // Adobe
constexpr int kMarkerCOM = 0xFE;

constexpr int kRestartCycle = 8;    // RST0..RST7, then RST0 again

inline bool jpgIsRestartMarker(int code) { return code >= kMarkerRST0 && code <= kMarkerRST7; }

}  // namespace pictova

#endif
