/*
 * Configures CColourTransferFamily with a feature list, one static transfer-type record for the
 * whole class, and the Ormelin rules, set once the base is constructed.
 */
#include "COrmelin.h"

namespace classic {

const Device_Features OrmelinFeatures[] = {9, 10, 11, 13, 30, 17, 31, 20, 37, 38, 40, 0};

ColourTransferTypes COrmelin::TransferTypes = {0, 0, 0};

COrmelin::COrmelin() : COrmelin(OrmelinFeatures) {}

COrmelin::COrmelin(const Device_Features *features) : CColourTransferFamily(features, TransferTypes) {
  eRules = ColourTransferRules::Ormelin;
}

CScanner *COrmelin::Create() { return new COrmelin; }

}  // namespace classic
