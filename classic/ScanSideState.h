// The scan-side settings the application makes outside a job and the next
// job sends or uses: the imprinter set-up built by SetImprinterParameter
// and the page-setting list of the general-operation send.
#ifndef CLASSIC_SCANSIDESTATE_H
#define CLASSIC_SCANSIDESTATE_H

#include <stdint.h>

namespace classic {

// In the device's big-endian order.
extern uint32_t dwImprinterCountInitialValue;
extern uint32_t dwImprinterCountLength;
extern uint32_t dwImprinterCountYPosition;
extern uint32_t dwImprinterPrintOutYPosition;
extern uint32_t dwImprinterDateTimeYPosition;
// Blocks built for the device (null with size 0 when not in use).
extern uint8_t *pDriverParameterImprinter_SendDigitFont;
extern uint32_t dwImprinterSendDigitFontSize;
extern uint8_t *pImprinterPrintOutDataBuffer;
extern uint32_t dwImprinterPrintOutDataSize;
extern uint8_t *pDriverParameterImprinter_SendDateTimeSymbolData;
extern uint32_t dwImprinterSendDateTimeSymbolSize;
// The imprinter page settings, one byte an entry.
extern uint8_t *pDriverParameterImprinter_PageSettingParameter;
extern uint16_t wDriverParameterImprinter_PageSettingparameter_Num;

// Frees the imprinter blocks and the page-setting list (driver stop).
void FreeImprinterSettings();

}  // namespace classic

#endif
